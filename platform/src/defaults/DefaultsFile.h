#pragma once

#include "pf/SettingsFile.h"
#include "pf/Value.h"

#include <functional>
#include <optional>
#include <string>

namespace pf {

// The property-list file of one defaults domain. Whole-file updates run
// under an exclusive lock on the storage directory, so that threads and
// processes updating the same file take turns.
class DefaultsFile
{
public:
    DefaultsFile(std::string directory, const std::string &domain);

    const std::string &path() const { return m_path; }

    // The dictionary in the file; empty when there is no file or it is
    // damaged; nullopt when it exists but cannot be read at all. Values
    // that could not be written back (a date beyond what the format holds,
    // a string with a NUL character) are left out, so that they never
    // block a later write.
    std::optional<Dictionary> read();

    // Reads the file, hands its dictionary to `change` and writes the
    // result when it differs. A damaged file, or one with values that were
    // left out, is moved aside first, never overwritten; a file that cannot be read is left alone.
    // Returns what the file holds afterwards, or nullopt when nothing could be written.
    std::optional<Dictionary> update(const std::function<Dictionary(const Dictionary &)> &change);

private:
    settingsfile::State load(Dictionary *content);
    bool write(const Dictionary &content);

    std::string m_directory;
    std::string m_path;
    bool m_reportedUnreadable = false;
};

} // namespace pf
