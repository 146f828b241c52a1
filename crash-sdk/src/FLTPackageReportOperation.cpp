/*
 * Packs a report directory into one multipart file ready for upload. main writes the API key and
 * report identifier as values, then adds each file of the report as a gzip part, or as plain bytes
 * if compression fails. All of this goes to a hidden working file inside the report, which is
 * renamed into the prepared directory only when it is complete. m_finalPath is set after that
 * rename, so it has a value only if the last run succeeded.
 */
#include "Faultline/FLTPackageReportOperation.h"

#include "Faultline/FLTFile.h"
#include "Faultline/FLTFileManager.h"
#include "Faultline/FLTInternalReport.h"
#include "Faultline/FLTSDKLog.h"

#include "Trellis/TRLMultipartMimeStreamEncoder.h"

#include "Faultline/FLTUtilities.h"

#include "pf/Files.h"
#include "pf/OutputStream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// The zlib file being written by the write loop below.
thread_local gzFile t_gzFile = nullptr;

// Fits gzwrite to the signature of the shared write loop; the descriptor is not used. The result
// counts the uncompressed bytes taken, so the loop can advance through its input by it, and a
// failure is reported as 0.
ssize_t writeCompressed(int, const void *bytes, size_t length)
{
    const int written = gzwrite(t_gzFile, bytes, static_cast<unsigned>(length));
    if (written <= 0) {
        int number = 0;
        const char *text = gzerror(t_gzFile, &number);
        FLTSDKLogError("Error: failed to write compressed bytes %d, %s, %s ", number,
                       text ? text : "", strerror(errno));
        return 0;
    }
    return written;
}

} // namespace

FLTPackageReportOperation::FLTPackageReportOperation(std::shared_ptr<FLTInternalReport> report,
                                                     std::shared_ptr<FLTFileManager> fileManager)
    : m_report(std::move(report)), m_fileManager(std::move(fileManager))
{ }

std::string FLTPackageReportOperation::reportPath() const
{
    return m_report->path();
}

std::string FLTPackageReportOperation::destinationDirectory() const
{
    return m_fileManager->preparedPath();
}

std::string FLTPackageReportOperation::packagedPathWithName(const std::string &name) const
{
    return destinationDirectory() + "/" + name + ".multipartmime";
}

// The write function has no parameter for the gzip handle, so it travels in t_gzFile. Being
// thread-local, it keeps operations on different threads apart, and it is cleared so that no
// closed handle stays behind. The -1 fills the unused descriptor.
bool FLTPackageReportOperation::writeBytes(const void *bytes, size_t length, gzFile_s *file)
{
    t_gzFile = file;
    const bool ok = FLTFileLoopWithWriteBlock(bytes, length, writeCompressed, -1);
    t_gzFile = nullptr;
    return ok;
}

bool FLTPackageReportOperation::compressData(const std::string &data, const std::string &path)
{
    // A fresh file: whatever stood at the path, a link to a file outside
    // the report included, is neither followed nor written through.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        FLTSDKLogError("Error: unable to open file for compression %s", strerror(errno));
        return false;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    gzFile file = fd >= 0 ? gzdopen(fd, "w") : nullptr;
    if (!file) {
        FLTSDKLogError("Error: unable to open file for compression %s", strerror(errno));
        // gzdopen takes over the descriptor only when it succeeds; after a failure it still has to
        // be closed here.
        if (fd >= 0)
            close(fd);
        return false;
    }
    // Empty data counts as a failure, so no part is made from an empty archive.
    const bool ok = !data.empty() && writeBytes(data.data(), data.size(), file);
    // gzclose stands first so that it runs even after a failed write, since it also frees the
    // handle and closes the descriptor. It flushes the remaining output, so a full disk may show
    // up only here.
    return gzclose(file) == Z_OK && ok;
}

void FLTPackageReportOperation::encode(TRLMultipartMimeStreamEncoder &encoder,
                                       const std::string &data, const std::string &path)
{
    if (path.empty()) {
        FLTSDKLogError("Error: path is invalid");
        return;
    }
    const std::string name = FLTLastPathComponent(path);
    const std::string gzipPath = path + ".gz";
    if (compressData(data, gzipPath)) {
        encoder.addFile(gzipPath, name + ".gz", "application/x-gzip", name);
    } else {
        FLTSDKLogError("Error: compression failed for %s", FLTLastPathComponent(gzipPath).c_str());
        // The bytes already read: the path is not opened a second time.
        encoder.addFileData(pf::dataFromString(data), name + ".gz", "text/plain", name);
    }
}

void FLTPackageReportOperation::main()
{
    // Dropped first, so a run that fails doesn't leave the path of an earlier package.
    m_finalPath.reset();
    const std::string boundary = TRLMultipartMimeStreamEncoder::generateBoundary();
    const std::string packagePath = packagedPathWithName(boundary);
    // Written inside the report, which goes once it is packaged (or, after
    // a process ended part way, once a later start has packaged it anew),
    // and renamed into place complete.
    const std::string workingPath = reportPath() + "/." + boundary + ".multipartmime";
    const std::string identifier = m_report->identifier();
    const std::optional<std::string> apiKey = m_report->APIKey();

    auto encoder = TRLMultipartMimeStreamEncoder::encoderWithStream(
        pf::OutputStream::toFile(workingPath, false), boundary);
    if (!encoder)
        return;
    const bool encoded = encoder->encode([&] {
        if (apiKey)
            encoder->addValue(pf::Value(*apiKey), "api_key");
        if (!identifier.empty())
            encoder->addValue(pf::Value(identifier), "report_id");
        m_fileManager->enumerateFilesInDirectory(
            reportPath(), [&](const std::string &path, const std::string &extension) {
                // encode puts its .gz files into the very directory being walked, so they are
                // skipped, as are those left by an earlier run; otherwise they would be packed a
                // second time. Cancelling makes the remaining files pass by quickly.
                if (isCancelled() || extension == "gz")
                    return;
                // Only the report's own files: no link to one elsewhere, no
                // pipe to wait on.
                const auto data = pf::files::readRegularFile(path, FLTFileMaximumPackagedLength);
                // One unreadable or empty file is logged and left out; the rest of the report is
                // still packed.
                if (!data || data->empty()) {
                    FLTSDKLogError("Error: unable to read data for compression: %s",
                                   FLTLastPathComponent(path).c_str());
                    return;
                }
                encode(*encoder, std::string(data->begin(), data->end()), path);
            });
    });
    // The tests run left to right, so the rename is tried only for a complete package that wasn't
    // cancelled. A rename can't cross file systems, so the report and the prepared directory have
    // to share one. In every failing case the working file is removed.
    if (!encoded || isCancelled() || rename(workingPath.c_str(), packagePath.c_str()) != 0) {
        m_fileManager->removeItemAtPath(workingPath);
        return;
    }
    m_finalPath = packagePath;
}
