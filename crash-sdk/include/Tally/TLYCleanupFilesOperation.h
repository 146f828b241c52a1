#pragma once

#include "pf/Operation.h"

#include <functional>
#include <set>
#include <string>

// Tidies the events directory at start and hands what is left to the
// pipeline: logs, compressed logs and packages, each set by path.
//
// Deleted: entries of any other extension (half-written temporary files
// included); a compressed log whose log is also there (it is compressed
// anew); packages whose stem is no upper-case UUID (the stem is sent as a
// header); the oldest packages beyond the maximum. A log that another
// process holds locked is its current log: skipped, not handed on.
class TLYCleanupFilesOperation : public pf::Operation
{
public:
    using Paths = std::set<std::string>;
    using SuccessBlock = std::function<void(const Paths &logs, const Paths &compressedLogs,
                                            const Paths &packages)>;

    TLYCleanupFilesOperation(std::string directoryUrl, std::uint64_t maximumPendingMultipartFiles);

    void setSuccessBlock(SuccessBlock block) { m_successBlock = std::move(block); }
    const std::string &directoryUrl() const { return m_directoryUrl; }
    std::uint64_t maximumPendingMultipartFiles() const { return m_maximumPendingMultipartFiles; }

    // Keeps the newest `maximum` by creation date and deletes the rest.
    static Paths URLsByRemovingOldFiles(const Paths &paths, std::uint64_t maximum);
    static bool isUpperCaseUUID(const std::string &text);

protected:
    void main() override;

private:
    std::string m_directoryUrl;
    std::uint64_t m_maximumPendingMultipartFiles;
    SuccessBlock m_successBlock;
};
