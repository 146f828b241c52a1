#include "DefaultsFile.h"

#include "pf/Log.h"

#include "pf/Files.h"
#include "pf/PropertyList.h"
#include "pf/SerializationErrors.h"
#include "pf/Strings.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace pf {

namespace {

void logLine(const std::string &text)
{
    log::warning("UserDefaults", "%s", text.c_str());
}

// An exclusive advisory lock on a directory, held while the object lives.
class DirectoryLock
{
public:
    explicit DirectoryLock(const std::string &directory)
        : m_fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd < 0)
            return;
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~DirectoryLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DirectoryLock(const DirectoryLock &) = delete;
    DirectoryLock &operator=(const DirectoryLock &) = delete;

    bool locked() const { return m_fd >= 0; }

private:
    int m_fd;
};

} // namespace

DefaultsFile::DefaultsFile(std::string directory, const std::string &domain)
    : m_directory(std::move(directory))
    // A domain names one file; a slash in it must not lead elsewhere.
    , m_path(m_directory + "/" + str::replaceAll(domain, "/", "_") + ".plist")
{ }

std::optional<Dictionary> DefaultsFile::read()
{
    Dictionary content;
    if (load(&content) == State::Unreadable)
        return std::nullopt;
    return content;
}

std::optional<Dictionary>
DefaultsFile::update(const std::function<Dictionary(const Dictionary &)> &change)
{
    if (auto failure = files::createDirectory(m_directory)) {
        logLine("Cannot create " + m_directory + ": " + failure->localizedDescription());
        return std::nullopt;
    }
    const DirectoryLock lock(m_directory);
    if (!lock.locked()) {
        logLine("Cannot lock " + m_directory + " to write " + m_path);
        return std::nullopt;
    }
    Dictionary base;
    const State state = load(&base);
    if (state == State::Unreadable)
        return std::nullopt;
    Dictionary next = change(base);
    // Nothing new to store: a damaged file stays where it is as well.
    if (next == base)
        return next;
    if ((state == State::Damaged || state == State::Pruned) && !moveAside(state))
        return std::nullopt;
    if (!write(next))
        return std::nullopt;
    return next;
}

DefaultsFile::State DefaultsFile::load(Dictionary *content)
{
    content->clear();
    OptError error;
    const std::optional<Data> data = files::readFile(m_path, &error);
    if (!data) {
        if (error->code() == ENOENT || error->code() == ENOTDIR)
            return State::Missing;
        if (error->code() == EISDIR)
            return State::Damaged;
        if (!m_reportedUnreadable)
            logLine(error->localizedDescription()
                    + "; the file is left alone and changes are not written to it.");
        m_reportedUnreadable = true;
        return State::Unreadable;
    }
    m_reportedUnreadable = false;
    // An empty file holds nothing that could be lost.
    if (data->empty())
        return State::Missing;
    std::optional<Value> value = plist::parse(*data);
    if (!value || !value->isDictionary())
        return State::Damaged;
    *content = std::move(*value->dictionaryIf());
    return pruneUnwritable(content) ? State::Pruned : State::Read;
}

// Another writer may have stored what this one cannot write back. Merged
// into every later write, such a value would make each of them fail; left
// out, it costs only itself, and the original file is kept aside.
bool DefaultsFile::pruneUnwritable(Dictionary *content) const
{
    std::vector<std::string> unwritable;
    for (const auto &[key, value] : *content) {
        if (auto problem = plist::validate(Dictionary {{key, value}})) {
            logLine("The setting \"" + key + "\" in " + m_path
                    + " cannot be written back and is ignored: "
                    + problem->userInfo().get(kDebugDescriptionErrorKey).toString());
            unwritable.push_back(key);
        }
    }
    for (const std::string &key : unwritable)
        content->remove(key);
    return !unwritable.empty();
}

bool DefaultsFile::moveAside(State state)
{
    const std::string why = state == State::Damaged
        ? " could not be read as a property list; it was moved to "
        : " held settings that cannot be written back; it was moved to ";
    const std::string outcome = state == State::Damaged ? " and the settings start empty."
                                                        : " and the other settings are kept.";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string aside
            = m_path + ".corrupt" + (attempt == 0 ? std::string() : "." + std::to_string(attempt));
        const OptError failure = files::moveItem(m_path, aside);
        if (!failure) {
            logLine(m_path + why + aside + outcome);
            return true;
        }
        if (failure->code() != EEXIST) {
            logLine("Cannot move the damaged " + m_path
                    + " aside: " + failure->localizedDescription() + "; it is not overwritten.");
            return false;
        }
    }
    logLine("Cannot find a free name to move the damaged " + m_path
            + " aside; it is not overwritten.");
    return false;
}

bool DefaultsFile::write(const Dictionary &content)
{
    OptError error;
    const std::optional<Data> data = plist::serialize(Value(content), plist::Format::Xml, &error);
    if (!data) {
        logLine("Cannot encode the settings of " + m_path + ": "
                + error->userInfo().get(kDebugDescriptionErrorKey).toString());
        return false;
    }
    // Settings may hold what the user typed; new files are private.
    const std::optional<unsigned> permissions
        = files::exists(m_path) ? std::nullopt : std::optional<unsigned>(0600);
    if (auto failure = files::writeFileAtomically(m_path, *data, permissions)) {
        logLine(failure->localizedDescription());
        return false;
    }
    return true;
}

} // namespace pf
