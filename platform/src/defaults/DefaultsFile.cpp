/*
 * Loads one domain's settings from a property-list file and rewrites that file as a whole. An
 * update locks the directory, loads the current content, lets the caller derive a new dictionary
 * and, when that differs, moves a damaged or pruned file aside and writes, all before the lock is
 * released. Plain reading takes no lock. Failures reach the caller as an empty optional.
 */
#include "DefaultsFile.h"

#include "pf/Log.h"

#include "pf/Files.h"
#include "pf/PropertyList.h"
#include "pf/SerializationErrors.h"
#include "pf/SettingsFile.h"
#include "pf/Strings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
    // flock() belongs to the open file description, and each object opens its own, so two threads
    // of one process exclude each other just as two processes do. O_CLOEXEC keeps a program
    // started by exec from inheriting the descriptor and with it the lock.
    explicit DirectoryLock(const std::string &directory)
        : m_fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd < 0) {
            m_error = errno;
            return;
        }
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                // Saved before close(), which may change errno.
                m_error = errno;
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
    // Why it is not locked.
    int error() const { return m_error; }

private:
    int m_fd;
    int m_error = 0;
};

} // namespace

// m_directory is declared first, so it is ready when m_path is built from it; the parameter has
// been moved from by then. Directory "/d" and domain "a/b" give "/d/a_b.plist".
DefaultsFile::DefaultsFile(std::string directory, const std::string &domain)
    : m_directory(std::move(directory))
    // A domain names one file; a slash in it must not lead elsewhere.
    , m_path(m_directory + "/" + str::replaceAll(domain, "/", "_") + ".plist")
{ }

std::optional<Dictionary> DefaultsFile::read()
{
    Dictionary content;
    if (load(&content) == settingsfile::State::Unreadable)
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
        logLine("Cannot lock " + m_directory + " to write " + m_path + ": "
                + std::strerror(lock.error()));
        return std::nullopt;
    }
    Dictionary base;
    const settingsfile::State state = load(&base);
    if (state == settingsfile::State::Unreadable)
        return std::nullopt;
    // Runs with the directory locked, so `change` must not update a file in the same directory:
    // that second lock would wait for this one forever.
    Dictionary next = change(base);
    // Nothing new to store: a damaged file stays where it is as well.
    if (next == base)
        return next;
    if ((state == settingsfile::State::Damaged || state == settingsfile::State::Pruned)
        && !settingsfile::moveAside(m_path, state, logLine))
        return std::nullopt;
    if (!write(next))
        return std::nullopt;
    return next;
}

settingsfile::State DefaultsFile::load(Dictionary *content)
{
    settingsfile::Contents contents = settingsfile::read(m_path, logLine);
    if (contents.state == settingsfile::State::Unreadable) {
        // Logs once per run of failures: three unreadable loads in a row give one line, and a load
        // that succeeds in between allows the next.
        if (!m_reportedUnreadable)
            logLine(contents.error->localizedDescription()
                    + "; the file is left alone and changes are not written to it.");
        m_reportedUnreadable = true;
    } else {
        m_reportedUnreadable = false;
    }
    *content = std::move(contents.values);
    return contents.state;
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
    if (auto failure = settingsfile::write(m_path, *data, permissions)) {
        logLine(failure->localizedDescription());
        return false;
    }
    return true;
}

} // namespace pf
