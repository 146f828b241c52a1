/*
 * Wraps a compressed log in a multipart MIME file ready for upload. The input is locked first, so
 * that two instances don't package the same log. The output is then built under a temporary name
 * and renamed once complete. Both locks are released at the end unless the owner asked to keep
 * them.
 */
#include "Tally/TLYPackageLogOperation.h"

#include "Tally/TLYLogger.h"

#include "Trellis/TRLFileLock.h"
#include "Trellis/TRLMultipartMimeStreamEncoder.h"

#include "pf/Files.h"
#include "pf/OutputStream.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

TLYPackageLogOperation::TLYPackageLogOperation(std::string compressedLogURL,
                                               std::string packagedLogURL,
                                               std::string multipartMimeBoundary)
    : m_compressedLogURL(std::move(compressedLogURL))
    , m_packagedLogURL(std::move(packagedLogURL))
    , m_multipartMimeBoundary(std::move(multipartMimeBoundary))
{ }

std::string
TLYPackageLogOperation::multipartURLForCompressedURL(const std::string &compressedLogURL,
                                                     const std::string &boundary)
{
    // The package lies beside its source: "/logs/a.gz" with boundary "B" gives
    // "/logs/B.multipartmime". A bare file name gives "./B.multipartmime".
    const std::size_t slash = compressedLogURL.rfind('/');
    const std::string directory
        = slash == std::string::npos ? std::string(".") : compressedLogURL.substr(0, slash);
    return directory + "/" + boundary + ".multipartmime";
}

void TLYPackageLogOperation::main()
{
    package();
    // Kept locks stay with this object, so the files remain claimed after the operation has ended.
    if (m_keepsLocks)
        return;
    m_inputLock.reset();
    m_outputLock.reset();
}

void TLYPackageLogOperation::package()
{
    TLYLogger &logger = TLYLogger::sharedLogger();
    // Starts as Taken so that an input lock already held from before does not look busy when the
    // attempt below is skipped.
    TRLFileLock::Outcome outcome = TRLFileLock::Outcome::Taken;
    if (!m_inputLock && pf::files::isRegularFile(m_compressedLogURL))
        m_inputLock = TRLFileLock::tryLock(m_compressedLogURL, &outcome);
    if (outcome == TRLFileLock::Outcome::Busy) {
        logger.log("Another instance is packaging %s, skipping", m_compressedLogURL.c_str());
        return;
    }
    // The file is checked again now that the lock is held, since another instance may have
    // finished with it and removed it in between.
    if (!m_inputLock || !pf::files::isRegularFile(m_compressedLogURL)) {
        logger.log("Error: attempting to package nonexistent file: %s", m_compressedLogURL.c_str());
        return;
    }
    const std::string partial = m_packagedLogURL + "-partial";
    // Made and locked before the encoder writes into it.
    (void)::unlink(partial.c_str());
    std::shared_ptr<TRLFileLock> outputLock
        = TRLFileLock::adopt(TRLFileLock::createLocked(partial, O_WRONLY));
    bool encoded = false;
    if (outputLock) {
        // The encoder lives only inside this block, so it is destroyed before the rename gives the
        // file its final name.
        TRLMultipartMimeStreamEncoder encoder(pf::OutputStream::toFile(partial, false),
                                              m_multipartMimeBoundary);
        const std::size_t slash = m_compressedLogURL.rfind('/');
        const std::string name = slash == std::string::npos ? m_compressedLogURL
                                                            : m_compressedLogURL.substr(slash + 1);
        encoded = encoder.encode(
            [&] { encoder.addFile(m_compressedLogURL, name, std::string(kMimeType), name); });
    }
    // Readers find either no new package or a complete one. The lock belongs to the open file and
    // not to its name, so it carries over to the renamed file.
    if (encoded && ::rename(partial.c_str(), m_packagedLogURL.c_str()) == 0) {
        m_outputLock = std::move(outputLock);
        m_succeeded = true;
        return;
    }
    (void)pf::files::removeItem(partial);
    logger.log("Failed to package %s", m_compressedLogURL.c_str());
}
