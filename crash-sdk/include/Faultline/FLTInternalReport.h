#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The kit's handle on one report directory (current, pending or being
// processed): its identifier, the metadata read on first use, and whether
// it holds a crash or anything worth sending. Missing files and keys give
// nullopt, never an error.
class FLTInternalReport
{
public:
    // Always a report: when the metadata cannot be read (a run that died
    // before writing it), the directory's name, which is the execution
    // identifier, serves as identifier.
    static std::shared_ptr<FLTInternalReport> reportWithPath(const std::string &path);
    // Null when either is empty.
    static std::shared_ptr<FLTInternalReport> create(const std::string &path,
                                                     const std::string &executionIdentifier);
    // The parsed lines of a record file; nullopt when it is missing or holds
    // no parsable line.
    static std::optional<std::vector<nlohmann::json>> readFLTFileAtPath(const std::string &path);
    static const std::vector<std::string> &crashFilenames();

    FLTInternalReport(std::string path, std::string identifier);

    std::string directoryName() const;
    std::string pathForContentFile(const std::string &name) const;
    std::string metadataPath() const;
    std::string binaryImagePath() const;
    bool needsToBeSubmitted() const;
    bool isCrash() const;
    bool checkExistenceOfAtLeastOnceFileInArray(const std::vector<std::string> &names) const;
    // Every crash file's full path, whether it exists or not.
    void enumerateSymbolicatableFilesInContent(
        const std::function<void(const std::string &)> &block) const;
    const std::vector<nlohmann::json> &metadataSections() const;

    std::optional<std::string> APIKey() const;
    std::optional<std::string> bundleVersion() const;
    std::optional<std::string> bundleShortVersionString() const;
    // Seconds since 1970.
    std::optional<double> dateCreated() const;
    std::optional<double> crashedOnDate() const;
    std::optional<double> timeFromCrashContentFile(const std::string &file,
                                                   const std::string &section) const;
    std::optional<std::string> OSVersion() const;
    std::optional<std::string> OSBuildVersion() const;

    const std::string &path() const { return m_path; }
    void setPath(std::string path) { m_path = std::move(path); }
    const std::string &identifier() const { return m_identifier; }

private:
    std::optional<nlohmann::json> metadataValue(size_t line, const char *section,
                                                const char *key) const;
    std::optional<std::string> metadataString(size_t line, const char *section,
                                              const char *key) const;

    std::string m_path;
    std::string m_identifier;
    mutable std::optional<std::vector<nlohmann::json>> m_metadata;
};
