#pragma once

#include "pf/Operation.h"

#include <memory>
#include <string>

class TRLFileLock;

// Compresses a log into a gzip file beside it (S.log to S.gz), streaming
// in 64 KiB pieces. The output is written under a temporary name and
// renamed when complete, so a gzip file under its own name is always
// whole. On any failure the partial output goes and the log stays. An
// existing output is taken as the result and left untouched.
//
// Both files are locked (TRLFileLock) while the work goes on: the log from
// the start of the work, unless its rotation handed its lock over (a log
// another instance holds is not compressed), and the gzip from the moment
// its partial file is made. A chain that passes the files on keeps the
// locks after main() until it lets them go.
class TLYCompressLogOperation : public pf::Operation
{
public:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    TLYCompressLogOperation(std::string uncompressedLogURL, std::string compressedLogURL);

    static std::string compressedURLForUncompressedURL(const std::string &path);
    const std::string &uncompressedLogURL() const { return m_uncompressedLogURL; }
    const std::string &compressedLogURL() const { return m_compressedLogURL; }
    // After main(): whether the gzip file stands complete.
    bool succeeded() const { return m_succeeded; }
    // The lock of the log taken at its rotation.
    void setInputLock(std::shared_ptr<TRLFileLock> lock) { m_inputLock = std::move(lock); }
    // Both locks outlast main().
    void setKeepsLocks(bool keeps) { m_keepsLocks = keeps; }
    void releaseInputLock() { m_inputLock.reset(); }
    // After a success, the gzip file's lock.
    std::shared_ptr<TRLFileLock> takeOutputLock() { return std::move(m_outputLock); }

protected:
    void main() override;

private:
    void compressLog();
    bool compress(int input, int output);
    bool takeExistingOutput();

    std::string m_uncompressedLogURL;
    std::string m_compressedLogURL;
    bool m_succeeded = false;
    bool m_keepsLocks = false;
    std::shared_ptr<TRLFileLock> m_inputLock;
    std::shared_ptr<TRLFileLock> m_outputLock;
};
