#pragma once

#include "pf/Operation.h"

#include <string>

// Compresses a log into a gzip file beside it (S.log to S.gz), streaming
// in 64 KiB pieces. The output is written under a temporary name and
// renamed when complete, so a gzip file under its own name is always
// whole. On any failure the partial output goes and the log stays. An
// existing output is taken as the result and left untouched.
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

protected:
    void main() override;

private:
    bool compress(int input, int output);

    std::string m_uncompressedLogURL;
    std::string m_compressedLogURL;
    bool m_succeeded = false;
};
