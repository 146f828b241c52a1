#include "pf/StandardPaths.h"

#include "pf/Files.h"

#include <cstdlib>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pf::paths {

namespace {

// A few lines in practice; no sane one comes near.
constexpr std::size_t kMaximumUserDirsLength = 64 * 1024;

// The variable's value when it is an absolute path; the base-directory
// rules say relative values are to be ignored.
std::string absoluteFromEnvironment(const char *name)
{
    const char *value = std::getenv(name);
    if (value && value[0] == '/')
        return value;
    return {};
}

std::string fromEnvironmentOrHome(const char *name, const char *underHome)
{
    std::string path = absoluteFromEnvironment(name);
    if (!path.empty())
        return path;
    std::string home = homeDirectory();
    // Avoids a doubled slash: "/home/u/" with ".config" gives "/home/u/.config", and a home of "/"
    // gives "/.config".
    if (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return (home == "/" ? std::string() : home) + "/" + underHome;
}

// lstat does not follow a link, so a symbolic link fails here even when it points to a directory
// the user owns.
bool isOwnDirectory(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

} // namespace

std::string homeDirectory()
{
    std::string home = absoluteFromEnvironment("HOME");
    if (!home.empty())
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit, hence a size of our own.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry;
    struct passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found
        && found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return "/";
}

std::string configHome()
{
    return fromEnvironmentOrHome("XDG_CONFIG_HOME", ".config");
}

std::string dataHome()
{
    return fromEnvironmentOrHome("XDG_DATA_HOME", ".local/share");
}

std::string stateHome()
{
    return fromEnvironmentOrHome("XDG_STATE_HOME", ".local/state");
}

std::string cacheHome()
{
    return fromEnvironmentOrHome("XDG_CACHE_HOME", ".cache");
}

std::string runtimeDirectory()
{
    std::string path = absoluteFromEnvironment("XDG_RUNTIME_DIR");
    if (!path.empty())
        return path;
    const std::string uid = std::to_string(::getuid());
    path = "/run/user/" + uid;
    if (isOwnDirectory(path))
        return path;
    // A private stand-in in the temporary directory, as the rules suggest
    // when the session provides none.
    path = temporaryDirectory();
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    path += "/runtime-" + uid;
    // mkdir also fails when the directory is left from an earlier call; its mode is then set back
    // to owner-only, but only if it is a real directory of this user.
    if (::mkdir(path.c_str(), 0700) != 0 && isOwnDirectory(path))
        ::chmod(path.c_str(), 0700);
    return path;
}

std::string temporaryDirectory()
{
    std::string path = absoluteFromEnvironment("TMPDIR");
    return path.empty() ? "/tmp" : path;
}

// Takes the text of the file rather than its path. With home "/home/u", the line
// XDG_DOCUMENTS_DIR="$HOME/Docs" gives "/home/u/Docs". The result is empty when no line assigns an
// absolute path to the name.
std::string userDirectoryFromUserDirs(const std::string &text, const std::string &name,
                                      const std::string &home)
{
    std::istringstream lines(text);
    std::string line;
    std::string found;
    while (std::getline(lines, line)) {
        // The name must start the line and be followed directly by "=", so commented and indented
        // lines are passed over.
        if (line.rfind(name + "=", 0) != 0)
            continue;
        std::string value = line.substr(name.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
        // A relative or empty value is skipped and does not undo an earlier valid one.
        if (!value.empty() && value.front() == '/')
            found = value; // the last assignment wins, as in the shell
    }
    return found;
}

std::string documentsDirectory()
{
    std::string path = absoluteFromEnvironment("XDG_DOCUMENTS_DIR");
    if (!path.empty())
        return path;
    const std::string home = homeDirectory();
    // Often a link into a dotfiles checkout.
    const std::optional<Data> userDirs = files::readRegularFile(
        configHome() + "/user-dirs.dirs", kMaximumUserDirsLength, nullptr, files::FollowLinks::Yes);
    if (userDirs) {
        path = userDirectoryFromUserDirs(stringFromData(*userDirs), "XDG_DOCUMENTS_DIR", home);
        if (!path.empty())
            return path;
    }
    const std::string documents = (home == "/" ? std::string() : home) + "/Documents";
    struct stat st;
    // stat follows links, so a Documents link to a directory elsewhere counts.
    if (::stat(documents.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return documents;
    return home;
}

} // namespace pf::paths
