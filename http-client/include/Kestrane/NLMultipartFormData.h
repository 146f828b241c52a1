#pragma once

#include <Kestrane/KestraneExport.h>

#include <pf/Data.h>
#include <pf/Error.h>
#include <pf/InputStream.h>
#include <pf/URL.h>
#include <pf/Value.h>

#include <cstdint>
#include <memory>
#include <string>

// Bytes per read and pause after each part read suggested for slow mobile
// links; nothing here passes them by itself.
KESTRANE_EXPORT extern const unsigned long kNLUploadStream3GSuggestedPacketSize;
KESTRANE_EXPORT extern const double kNLUploadStream3GSuggestedDelay;

// What the construction block of a multipart request appends its parts to.
// Field and file names are escaped ('"', CR and LF as %22, %0D, %0A), so no
// name can add a header or a part of its own.
class KESTRANE_EXPORT NLMultipartFormData
{
public:
    virtual ~NLMultipartFormData() = default;

    // A file part named by the URL's last path component, typed from its
    // extension. False with *error, appending nothing, when the URL is no
    // file URL, the file is missing or its size cannot be read.
    virtual bool appendPartWithFileURL(const pf::URL &fileURL, const std::string &name,
                                       pf::OptError *error)
        = 0;
    virtual bool appendPartWithFileURL(const pf::URL &fileURL, const std::string &name,
                                       const std::string &fileName, const std::string &mimeType,
                                       pf::OptError *error)
        = 0;
    // The stream must give exactly `length` bytes; fewer fail the upload.
    virtual void appendPartWithInputStream(std::shared_ptr<pf::InputStream> inputStream,
                                           const std::string &name, const std::string &fileName,
                                           std::uint64_t length, const std::string &mimeType)
        = 0;
    virtual void appendPartWithFileData(const pf::Data &data, const std::string &name,
                                        const std::string &fileName, const std::string &mimeType)
        = 0;
    virtual void appendPartWithFormData(const pf::Data &data, const std::string &name) = 0;
    // The caller's headers are sent as given.
    virtual void appendPartWithHeaders(const pf::Dictionary &headers, const pf::Data &body) = 0;
    virtual void throttleBandwidthWithPacketSize(unsigned long numberOfBytes, double delay) = 0;
};
