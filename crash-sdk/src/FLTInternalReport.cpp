#include "Faultline/FLTInternalReport.h"

#include "Faultline/FLTFile.h"
#include "Faultline/FLTRecordNames.h"

#include "Faultline/FLTUtilities.h"

#include "pf/Files.h"
#include "pf/Log.h"

#include <unistd.h>

namespace {

// Integers and floating-point numbers are both accepted; a number stored as a string, such as
// "12.5", is not converted.
std::optional<double> timeOf(const nlohmann::json &value)
{
    if (value.is_number())
        return value.get<double>();
    return std::nullopt;
}

} // namespace

// Takes the identifier from the session_id in the first metadata line. If the file is unreadable
// or the value is missing, empty or not a string, the directory name stands in, so the result is
// not null.
std::shared_ptr<FLTInternalReport> FLTInternalReport::reportWithPath(const std::string &path)
{
    std::string identifier;
    if (const auto lines = readFLTFileAtPath(path + "/" + FLTMetadataFile)) {
        const nlohmann::json &first = lines->front();
        // The is_object test must come first, because value() throws on JSON that is not an
        // object.
        if (first.contains(FLTSectionIdentity) && first[FLTSectionIdentity].is_object()) {
            const nlohmann::json &session
                = first[FLTSectionIdentity].value("session_id", nlohmann::json());
            if (session.is_string())
                identifier = session.get<std::string>();
        }
    }
    if (identifier.empty()) {
        pf::log::warning("Faultline:Crash", "Unable to read identifier at path %s", path.c_str());
        identifier = FLTLastPathComponent(path);
    }
    return std::make_shared<FLTInternalReport>(path, identifier);
}

// Trusts the given identifier without reading the disk, and returns null if either argument is
// empty.
std::shared_ptr<FLTInternalReport> FLTInternalReport::create(const std::string &path,
                                                             const std::string &executionIdentifier)
{
    if (path.empty() || executionIdentifier.empty())
        return nullptr;
    return std::make_shared<FLTInternalReport>(path, executionIdentifier);
}

// A file without sections is treated like an unreadable one, so callers may use front() on a
// result without checking for emptiness.
std::optional<std::vector<nlohmann::json>>
FLTInternalReport::readFLTFileAtPath(const std::string &path)
{
    auto lines = FLTFileReadSections(path.c_str(), false);
    if (!lines || lines->empty())
        return std::nullopt;
    return lines;
}

// The list is built on first use and lives until the program ends, so the returned reference stays
// valid.
const std::vector<std::string> &FLTInternalReport::crashFilenames()
{
    static const std::vector<std::string> names
        = {FLTExceptionFile, FLTMachExceptionFile, FLTSignalFile};
    return names;
}

FLTInternalReport::FLTInternalReport(std::string path, std::string identifier)
    : m_path(std::move(path)), m_identifier(std::move(identifier))
{ }

std::string FLTInternalReport::directoryName() const
{
    return FLTLastPathComponent(m_path);
}

std::string FLTInternalReport::pathForContentFile(const std::string &name) const
{
    return m_path + "/" + name;
}

std::string FLTInternalReport::metadataPath() const
{
    return pathForContentFile(FLTMetadataFile);
}

std::string FLTInternalReport::binaryImagePath() const
{
    return pathForContentFile(FLTBinaryImagesFile);
}

// Tests existence alone: an empty or unreadable file still counts.
bool FLTInternalReport::checkExistenceOfAtLeastOnceFileInArray(
    const std::vector<std::string> &names) const
{
    for (const std::string &name : names)
        if (access(pathForContentFile(name).c_str(), F_OK) == 0)
            return true;
    return false;
}

bool FLTInternalReport::isCrash() const
{
    return checkExistenceOfAtLeastOnceFileInArray(crashFilenames());
}

// Wider than isCrash(): custom exceptions and recorded errors also make a report worth sending,
// though they do not make it a crash.
bool FLTInternalReport::needsToBeSubmitted() const
{
    return checkExistenceOfAtLeastOnceFileInArray(
        {FLTExceptionFile, FLTSignalFile, FLTCustomExceptionAFile, FLTCustomExceptionBFile,
         FLTMachExceptionFile, FLTErrorsAFile, FLTErrorsBFile});
}

// Passes the path of each crash file whether or not it exists, so the block must cope with missing
// files.
void FLTInternalReport::enumerateSymbolicatableFilesInContent(
    const std::function<void(const std::string &)> &block) const
{
    for (const std::string &name : crashFilenames())
        block(pathForContentFile(name));
}

// A failed read is cached as an empty list, so metadata written after the first call is not seen
// by this object.
const std::vector<nlohmann::json> &FLTInternalReport::metadataSections() const
{
    if (!m_metadata)
        m_metadata = readFLTFileAtPath(metadataPath()).value_or(std::vector<nlohmann::json> {});
    return *m_metadata;
}

std::optional<nlohmann::json> FLTInternalReport::metadataValue(size_t line, const char *section,
                                                               const char *key) const
{
    const auto &lines = metadataSections();
    // Each test protects the next: indexing a const JSON object with a key it lacks is undefined
    // behaviour in nlohmann::json, so contains() has to come before the brackets.
    if (line >= lines.size() || !lines[line].contains(section) || !lines[line][section].is_object())
        return std::nullopt;
    const nlohmann::json &object = lines[line][section];
    if (!object.contains(key) || object[key].is_null())
        return std::nullopt;
    return object[key];
}

// Values of another type are not converted: a build_version stored as the number 42 gives nullopt,
// not "42".
std::optional<std::string> FLTInternalReport::metadataString(size_t line, const char *section,
                                                             const char *key) const
{
    const auto value = metadataValue(line, section, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::string> FLTInternalReport::APIKey() const
{
    return metadataString(0, FLTSectionIdentity, "api_key");
}

std::optional<std::string> FLTInternalReport::bundleVersion() const
{
    return metadataString(2, FLTSectionApplication, "build_version");
}

std::optional<std::string> FLTInternalReport::bundleShortVersionString() const
{
    return metadataString(2, FLTSectionApplication, "display_version");
}

std::optional<double> FLTInternalReport::dateCreated() const
{
    const auto value = metadataValue(0, FLTSectionIdentity, "started_at");
    return value ? timeOf(*value) : std::nullopt;
}

std::optional<std::string> FLTInternalReport::OSVersion() const
{
    return metadataString(1, FLTSectionHost, "os_display_version");
}

std::optional<std::string> FLTInternalReport::OSBuildVersion() const
{
    return metadataString(1, FLTSectionHost, "os_build_version");
}

// Looks at the first section line alone and reads the file afresh on each call, unlike the
// metadata.
std::optional<double> FLTInternalReport::timeFromCrashContentFile(const std::string &file,
                                                                  const std::string &section) const
{
    const auto lines = readFLTFileAtPath(pathForContentFile(file));
    if (!lines || !lines->front().contains(section) || !lines->front()[section].is_object())
        return std::nullopt;
    const nlohmann::json &object = lines->front()[section];
    return object.contains("time") ? timeOf(object["time"]) : std::nullopt;
}

std::optional<double> FLTInternalReport::crashedOnDate() const
{
    if (!isCrash())
        return std::nullopt;
    // The Mach exception's time is preferred; the signal file is consulted if that file is missing
    // or holds no numeric time.
    if (auto time = timeFromCrashContentFile(FLTMachExceptionFile, FLTSectionMachException))
        return time;
    return timeFromCrashContentFile(FLTSignalFile, FLTSectionSignal);
}
