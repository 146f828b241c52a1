#pragma once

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
    // damaged; nullopt when it exists but cannot be read at all.
    std::optional<Dictionary> read();

    // Reads the file, hands its dictionary to `change` and writes the
    // result when it differs. A damaged file is moved aside first, never
    // overwritten; a file that cannot be read is left alone. Returns what
    // the file holds afterwards, or nullopt when nothing could be written.
    std::optional<Dictionary> update(const std::function<Dictionary(const Dictionary &)> &change);

private:
    enum class State { Missing, Read, Damaged, Unreadable };

    State load(Dictionary *content);
    bool moveAside();
    bool write(const Dictionary &content);

    std::string m_directory;
    std::string m_path;
    bool m_reportedUnreadable = false;
};

} // namespace pf
