#include "Tally/TLYPackageLogOperation.h"

#include "Tally/TLYLogger.h"

#include "Trellis/TRLMultipartMimeStreamEncoder.h"

#include "pf/Files.h"
#include "pf/OutputStream.h"

#include <cstdio>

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
    const std::size_t slash = compressedLogURL.rfind('/');
    const std::string directory
        = slash == std::string::npos ? std::string(".") : compressedLogURL.substr(0, slash);
    return directory + "/" + boundary + ".multipartmime";
}

void TLYPackageLogOperation::main()
{
    TLYLogger &logger = TLYLogger::sharedLogger();
    if (!pf::files::isRegularFile(m_compressedLogURL)) {
        logger.log("Error: attempting to package nonexistent file: %s", m_compressedLogURL.c_str());
        return;
    }
    const std::string partial = m_packagedLogURL + "-partial";
    TRLMultipartMimeStreamEncoder encoder(pf::OutputStream::toFile(partial, false),
                                          m_multipartMimeBoundary);
    const std::size_t slash = m_compressedLogURL.rfind('/');
    const std::string name
        = slash == std::string::npos ? m_compressedLogURL : m_compressedLogURL.substr(slash + 1);
    const bool encoded = encoder.encode(
        [&] { encoder.addFile(m_compressedLogURL, name, std::string(kMimeType), name); });
    if (encoded && ::rename(partial.c_str(), m_packagedLogURL.c_str()) == 0) {
        m_succeeded = true;
        return;
    }
    (void)pf::files::removeItem(partial);
    logger.log("Failed to package %s", m_compressedLogURL.c_str());
}
