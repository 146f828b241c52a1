#pragma once

#include "pf/Operation.h"

#include <memory>
#include <optional>
#include <string>

struct gzFile_s;
class FLTFileManager;
class FLTInternalReport;
class TRLMultipartMimeStreamEncoder;

// Turns a processed report directory into one upload file in the store's
// prepared directory: a multipart document named "<boundary>.multipartmime"
// with the API key, the report identifier and every file of the report
// gzip-compressed (a file that will not compress goes as text/plain).
//
// The package is written under a name starting with "." (which the store
// never lists) and renamed into place only when encoding succeeded; after a
// failure or a cancellation it is removed and finalPath stays absent.
class FLTPackageReportOperation : public pf::Operation
{
public:
    FLTPackageReportOperation(std::shared_ptr<FLTInternalReport> report,
                              std::shared_ptr<FLTFileManager> fileManager);

    const std::optional<std::string> &finalPath() const { return m_finalPath; }
    std::string reportPath() const;
    std::string destinationDirectory() const;
    std::string packagedPathWithName(const std::string &name) const;

    void encode(TRLMultipartMimeStreamEncoder &encoder, const std::string &data,
                const std::string &path);
    static bool compressData(const std::string &data, const std::string &path);
    static bool writeBytes(const void *bytes, size_t length, gzFile_s *file);

protected:
    void main() override;

private:
    std::shared_ptr<FLTInternalReport> m_report;
    std::shared_ptr<FLTFileManager> m_fileManager;
    std::optional<std::string> m_finalPath;
};
