#pragma once

#include "pf/Operation.h"

#include <memory>
#include <string>

class TRLFileLock;

// Wraps a gzip log as the one part of a multipart package (B.multipartmime,
// B the boundary), written under a temporary name and renamed when the
// encoder wrote every byte; a failed package leaves nothing behind.
//
// As with compression, the gzip is locked from the start of the work
// (unless the compression handed its lock over; one another instance holds
// is not packaged) and the package from the moment its partial file is
// made; a chain that passes the files on keeps the locks after main().
class TLYPackageLogOperation : public pf::Operation
{
public:
    static constexpr const char *kMimeType = "application/vnd.faultline.mac.events";

    TLYPackageLogOperation(std::string compressedLogURL, std::string packagedLogURL,
                           std::string multipartMimeBoundary);

    static std::string multipartURLForCompressedURL(const std::string &compressedLogURL,
                                                    const std::string &boundary);
    const std::string &compressedLogURL() const { return m_compressedLogURL; }
    const std::string &packagedLogURL() const { return m_packagedLogURL; }
    const std::string &multipartMimeBoundary() const { return m_multipartMimeBoundary; }
    bool succeeded() const { return m_succeeded; }
    void setInputLock(std::shared_ptr<TRLFileLock> lock) { m_inputLock = std::move(lock); }
    void setKeepsLocks(bool keeps) { m_keepsLocks = keeps; }
    void releaseInputLock() { m_inputLock.reset(); }
    // After a success, the package's lock.
    std::shared_ptr<TRLFileLock> takeOutputLock() { return std::move(m_outputLock); }

protected:
    void main() override;

private:
    void package();

    std::string m_compressedLogURL;
    std::string m_packagedLogURL;
    std::string m_multipartMimeBoundary;
    bool m_succeeded = false;
    bool m_keepsLocks = false;
    std::shared_ptr<TRLFileLock> m_inputLock;
    std::shared_ptr<TRLFileLock> m_outputLock;
};
