/*
 * Reads, writes, copies, moves, lists and removes files through POSIX calls, and reports failures
 * as errors that carry the error number and the path. What has to appear whole is first built
 * under a unique temporary name in the destination's directory and then renamed into place:
 * writeFileAtomically does so for new contents, copyIntoPlace for copies, and moveItem falls back
 * on the latter when a rename would cross file systems. Leftovers of interrupted writes are known
 * by the shape of their names and removed once old enough. The one state shared between calls is
 * the rename function moveItem uses, which can be swapped.
 */
#include "pf/Files.h"

#include "pf/Strings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <random>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pf::files {

namespace {

constexpr const char *kDestinationFilePathKey = "NSDestinationFilePath";
constexpr std::size_t kUniqueStringBytes = 16;
// As many links as the kernel follows in one path before giving up.
constexpr int kMaximumLinkHops = 40;

// Takes the code as an argument because errno may change with the next system call; callers that
// have to clean up first save it before they do.
Error fileError(int code, const char *action, const std::string &path)
{
    return Error::posix(code, str::format("%s \"%s\"", action, path.c_str()))
        .withUserInfoValue(kFilePathErrorKey, path);
}

// Works on the text alone: "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result
// is not empty. A trailing slash counts as a separator, "a/b/" gives "a/b", which is why
// createDirectory strips such slashes first.
std::string parentDirectory(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string lastComponent(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutTrailingSlashes(std::string path)
{
    // The size check keeps the root "/" from becoming an empty path.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// For "/etc/app.conf" this is ".app.conf.tmp-". Writing and cleaning up must both build the prefix
// here, or leftovers would no longer be found.
std::string temporaryPrefix(const std::string &path)
{
    return "." + lastComponent(path) + ".tmp-";
}

// Must match what uniqueString makes: 16 bytes become 32 upper-case hex digits. With the prefix
// ".a.tmp-" of 7 characters only a name of 39 passes, so a file somebody called ".a.tmp-old" is
// left alone.
bool isTemporaryName(std::string_view name, std::string_view prefix)
{
    if (name.size() != prefix.size() + 2 * kUniqueStringBytes || !name.starts_with(prefix))
        return false;
    return std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// The path a write to `path` replaces.
std::string writtenPath(const std::string &path, FollowLinks followLinks)
{
    if (followLinks == FollowLinks::No)
        return path;
    // Where the links cannot be followed to a usable end, as in a loop, the path itself is the
    // target.
    return endOfLinks(path).value_or(path);
}

// rename(2) that refuses to replace an existing target, also on file
// systems that do not know the no-replace flag.
int renameNoReplace(const char *from, const char *to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two codes mean that the flag or the call is not supported. Others are real
    // answers and go back with errno untouched; moveItem depends on seeing EXDEV.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    struct stat st;
    // lstat, so that a link whose target is missing still counts as an existing item.
    if (::lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}

// Only moveItem calls through this pointer. copyIntoPlace uses renameNoReplace directly, so a
// replacement that fails with EXDEV still lets the fallback copy finish.
std::atomic<RenameFunction> g_rename {&renameNoReplace};

// write may take fewer bytes than it is given: if 4096 of 65536 are taken, the next round starts
// at byte 4096 with 61440 left. On false, errno still holds the reason.
bool writeAll(int fd, const char *bytes, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Flushes a directory so that a rename inside it survives a power cut.
void syncDirectory(const std::string &directory)
{
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the rename has already taken effect, so a failure here is not reported.
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

OptError copyTree(const std::string &from, const std::string &to);

OptError copyRegularFile(const std::string &from, const std::string &to, const struct stat &st)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fileError(errno, "Could not open", from);
    // O_EXCL refuses to write into anything that already has the name, a link included. Mode 0600
    // keeps the contents to the owner until the source's mode is set at the end.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        // Saved first, since close may change errno.
        const int code = errno;
        ::close(in);
        return fileError(code, "Could not create", to);
    }
    OptError failure;
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = fileError(errno, "Could not read", from);
            break;
        }
        if (n == 0)
            break;
        if (!writeAll(out, buffer.data(), static_cast<std::size_t>(n))) {
            failure = fileError(errno, "Could not write", to);
            break;
        }
    }
    if (!failure) {
        // Set after the last write, which would otherwise move the modification time to now.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        // The mask drops the file type and keeps the set-ID and sticky bits along with the
        // ordinary permissions.
        if (::fchmod(out, st.st_mode & 07777) != 0 || ::fsync(out) != 0)
            failure = fileError(errno, "Could not write", to);
    }
    ::close(in);
    // close can be the first to report a failed write. An earlier failure takes precedence, as it
    // is closer to the cause.
    if (::close(out) != 0 && !failure)
        failure = fileError(errno, "Could not write", to);
    return failure;
}

OptError copyDirectory(const std::string &from, const std::string &to, const struct stat &st)
{
    OptError error;
    auto entries = contentsOfDirectory(from, &error);
    if (!entries)
        return error;
    // Private and writable while it is filled: with a source mode such as 0555 the entries could
    // not be created. The source's mode follows once they are all in.
    if (::mkdir(to.c_str(), 0700) != 0)
        return fileError(errno, "Could not create the directory", to);
    for (const std::string &name : *entries) {
        if (auto failure = copyTree(from + "/" + name, to + "/" + name))
            return failure;
    }
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0)
        return fileError(errno, "Could not set the permissions of", to);
    return std::nullopt;
}

OptError copyTree(const std::string &from, const std::string &to)
{
    struct stat st;
    // lstat, so that a link is copied as a link and not as what it points to.
    if (::lstat(from.c_str(), &st) != 0)
        return fileError(errno, "Could not read", from);
    if (S_ISREG(st.st_mode))
        return copyRegularFile(from, to, st);
    if (S_ISDIR(st.st_mode))
        return copyDirectory(from, to, st);
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0)
            return fileError(errno, "Could not read the link", from);
        // readlink adds no terminating zero but returns the length, to which the text is cut.
        target.resize(static_cast<std::size_t>(n));
        if (::symlink(target.c_str(), to.c_str()) != 0)
            return fileError(errno, "Could not create the link", to);
        return std::nullopt;
    }
    // FIFOs, sockets and devices end up here. Opening a FIFO to read its contents could wait for a
    // writer without end.
    return fileError(ENOTSUP, "Cannot copy the special file", from);
}

// Copies `from` under a temporary name next to `to` and renames it into
// place, so that `to` shows up complete or not at all.
OptError copyIntoPlace(const std::string &from, const std::string &to)
{
    struct stat st;
    // Saves a long copy that could not be put in place. The rename below still has to refuse a
    // target that shows up during the copy.
    if (::lstat(to.c_str(), &st) == 0)
        return fileError(EEXIST, "Could not copy to", to);
    // In the destination's own directory, so that the final rename stays within one file system.
    // The ".copy-" in the name keeps it apart from the ".tmp-" files that
    // removeStaleTemporaryFiles looks for.
    const std::string staging
        = uniqueTemporaryPath(parentDirectory(to), "." + lastComponent(to) + ".copy-");
    if (auto failure = copyTree(from, staging)) {
        // The result is ignored, so that the caller hears why the copy failed and not how the
        // clean-up went.
        removeItem(staging);
        return failure;
    }
    if (renameNoReplace(staging.c_str(), to.c_str()) != 0) {
        // Built before removeItem, whose own calls change errno.
        const Error failure = fileError(errno, "Could not copy to", to);
        removeItem(staging);
        return failure;
    }
    syncDirectory(parentDirectory(to));
    return std::nullopt;
}

// Reads the open file to its end and closes it; EFBIG past `maximumLength`.
std::optional<Data> readOpenFile(int fd, std::size_t maximumLength, const std::string &path,
                                 OptError *error)
{
    Data data;
    std::array<std::uint8_t, 65536> buffer;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            if (error)
                *error = fileError(code, "Could not read", path);
            return std::nullopt;
        }
        if (n == 0)
            break;
        // Subtracting cannot overflow, as data.size() stays within the limit, whereas a sum could
        // when the limit is the largest size_t. With a limit of 100 and 90 bytes read, 10 more
        // pass and 11 fail.
        if (std::size_t(n) > maximumLength - data.size()) {
            ::close(fd);
            if (error)
                *error = fileError(EFBIG, "Could not read", path);
            return std::nullopt;
        }
        data.insert(data.end(), buffer.begin(), buffer.begin() + n);
    }
    ::close(fd);
    return data;
}

// 0 when the descriptor is a regular file, then made blocking again;
// otherwise the error number to report.
int blockingRegularFileError(int fd)
{
    struct stat st;
    // Asks the open descriptor, not the path, so the answer is about the very file that will be
    // read.
    if (::fstat(fd, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
    // The present flags are read first, so that only O_NONBLOCK is taken away.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return errno;
    return 0;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    // Inode numbers repeat between file systems, so the device has to match as well.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isOldFileOfOurs(const struct stat &status, std::time_t writtenBefore)
{
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid()
        && status.st_mtim.tv_sec < writtenBefore;
}

} // namespace

std::optional<std::string> endOfLinks(const std::string &path)
{
    std::string current = path;
    // Round 0 looks at the path itself, so after 40 links there is still a round left to look at
    // the end. If that is yet another link, the path is given up.
    for (int hop = 0; hop <= kMaximumLinkHops; ++hop) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0) {
            // A missing end is a valid result as long as its directory exists, since a write can
            // create the file there.
            if (errno == ENOENT && isDirectory(parentDirectory(current)))
                return current;
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode))
            return current;
        std::array<char, PATH_MAX> target;
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        // A completely filled buffer may hold a cut-off target, so it counts as a failure.
        if (n <= 0 || std::size_t(n) == target.size())
            return std::nullopt;
        const std::string next(target.data(), std::size_t(n));
        // A relative target starts from the link's directory, not the working directory: "/a/link"
        // pointing to "../b/f" becomes "/a/../b/f".
        current = next.front() == '/' ? next : parentDirectory(current) + "/" + next;
    }
    return std::nullopt;
}

// Follows links, so a link with a missing target does not exist here, while the lstat checks for a
// move or copy do count it as there.
bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<Data> readFile(const std::string &path, OptError *error)
{
    return readFile(path, std::numeric_limits<std::size_t>::max(), error);
}

std::optional<Data> readFile(const std::string &path, std::size_t maximumLength, OptError *error)
{
    // A FIFO makes this open wait for a writer; readRegularFile refuses one instead.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = fileError(errno, "Could not open", path);
        return std::nullopt;
    }
    return readOpenFile(fd, maximumLength, path, error);
}

// The caller owns the returned descriptor and must close it; -1 means failure. With
// FollowLinks::No only a link in the last component is refused, while links among the directories
// before it are still followed.
int openRegularFile(const std::string &path, OptError *error, FollowLinks followLinks)
{
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int flags
        = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks == FollowLinks::Yes ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        if (error)
            *error = fileError(errno, "Could not open", path);
        return -1;
    }
    // open also accepts directories and FIFOs for reading, so the type is checked afterwards.
    const int code = blockingRegularFileError(fd);
    if (code == 0)
        return fd;
    ::close(fd);
    if (error)
        *error = fileError(code, "Could not open", path);
    return -1;
}

std::optional<Data> readRegularFile(const std::string &path, std::size_t maximumLength,
                                    OptError *error, FollowLinks followLinks)
{
    const int fd = openRegularFile(path, error, followLinks);
    if (fd < 0)
        return std::nullopt;
    // readOpenFile closes the descriptor, on failure too.
    return readOpenFile(fd, maximumLength, path, error);
}

OptError writeFileAtomically(const std::string &path, std::string_view bytes,
                             std::optional<unsigned> permissions, FollowLinks followLinks)
{
    const std::string target = writtenPath(path, followLinks);
    struct stat st;
    // Without given permissions the replaced file's mode is carried over. If there is no such
    // file, the new one keeps 0666 less the umask from open. Explicit permissions go through
    // fchmod, which the umask does not affect.
    if (!permissions && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        permissions = st.st_mode & 07777;

    const std::string directory = parentDirectory(target);
    std::string temporary;
    int fd = -1;
    // The name was free when it was picked, but only O_EXCL claims it. If another process takes it
    // in between, open fails with EEXIST and a new name is tried; any other error ends the
    // attempts at once.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = uniqueTemporaryPath(directory, temporaryPrefix(target));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return fileError(errno, "Could not create a temporary file for", path);
    }
    if (fd < 0)
        return fileError(EEXIST, "Could not create a temporary file for", path);

    // The code arrives by value, so the errno of the failed step outlives close and unlink.
    auto abandon = [&](int code, const char *action) -> OptError {
        ::close(fd);
        ::unlink(temporary.c_str());
        return fileError(code, action, path);
    };
    if (permissions && ::fchmod(fd, *permissions) != 0)
        return abandon(errno, "Could not set the permissions of");
    if (!writeAll(fd, bytes.data(), bytes.size()))
        return abandon(errno, "Could not write");
    // Must come before the rename. Otherwise a power cut could leave the target's name on a file
    // whose contents had not reached the disk.
    if (::fsync(fd) != 0)
        return abandon(errno, "Could not write");
    // Not left to abandon, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return fileError(code, "Could not write", path);
    }
    // Plain rename, because here an existing target is meant to be replaced. That happens in one
    // step: a reader opening the path gets either the old file or the new one.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return fileError(code, "Could not replace", path);
    }
    syncDirectory(directory);
    return std::nullopt;
}

OptError writeFileAtomically(const std::string &path, const Data &bytes,
                             std::optional<unsigned> permissions, FollowLinks followLinks)
{
    return writeFileAtomically(
        path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()),
        permissions, followLinks);
}

void removeStaleTemporaryFiles(const std::string &path, std::chrono::seconds age,
                               FollowLinks followLinks)
{
    // Resolved as for the write, because the temporary files lie beside the end of the links. Pass
    // the same followLinks as when writing.
    const std::string target = writtenPath(path, followLinks);
    const std::string directory = parentDirectory(target);
    const std::string prefix = temporaryPrefix(target);
    const auto names = contentsOfDirectory(directory);
    if (!names)
        return;
    const std::time_t now = std::time(nullptr);
    for (const std::string &name : *names) {
        if (!isTemporaryName(name, prefix))
            continue;
        const std::string candidate = directory + "/" + name;
        struct stat st;
        // The age spares a write that is still going on in another process: with an age of 3600
        // seconds, a file last written 3599 seconds ago stays.
        if (::lstat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)
            && now - st.st_mtime >= age.count())
            ::unlink(candidate.c_str());
    }
}

bool removeIfAbandoned(int directoryFd, const std::string &name, std::chrono::seconds minimumAge)
{
    const std::time_t writtenBefore = std::time(nullptr) - std::time_t(minimumAge.count());
    struct stat named
    { };
    // Looked at before opening, so that links, devices and other users' files are not opened at
    // all.
    if (::fstatat(directoryFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || !isOldFileOfOurs(named, writtenBefore))
        return false;
    const int fd
        = ::openat(directoryFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened
    { };
    // The name may have passed to another file between the look and the open, so the opened file
    // is compared and checked again. The lock is tried without waiting: if someone else holds one,
    // the file is in use and stays.
    bool remove = ::fstat(fd, &opened) == 0 && sameFile(opened, named)
        && isOldFileOfOurs(opened, writtenBefore) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Nothing took the locked file's place under the name meanwhile.
    remove = remove && ::fstatat(directoryFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && sameFile(opened, named) && ::unlinkat(directoryFd, name.c_str(), 0) == 0;
    ::close(fd);
    // False covers both a file that was spared and one that could not be removed.
    return remove;
}

OptError createDirectory(const std::string &rawPath, bool withIntermediates, unsigned permissions)
{
    const std::string path = withoutTrailingSlashes(rawPath);
    if (withIntermediates) {
        if (isDirectory(path))
            return std::nullopt;
        // With only "a" there, "a/b/c" first makes "a/b" through the recursion and then itself.
        // The recursion stops at an existing directory, or at "/" and ".", which are their own
        // parents.
        const std::string parent = parentDirectory(path);
        if (parent != path && !isDirectory(parent)) {
            if (auto failure = createDirectory(parent, true, permissions))
                return failure;
        }
    }
    if (::mkdir(path.c_str(), permissions) == 0)
        return std::nullopt;
    // Without intermediates, a directory that is already there is an error; with them it is a
    // success.
    const int code = errno;
    // Another process may have made it in the meantime.
    if (withIntermediates && code == EEXIST && isDirectory(path))
        return std::nullopt;
    return fileError(code, "Could not create the directory", path);
}

OptError removeItem(const std::string &path)
{
    struct stat st;
    // lstat, so that a link to a directory is itself removed and the directory behind it keeps its
    // contents.
    if (::lstat(path.c_str(), &st) != 0)
        return fileError(errno, "Could not remove", path);
    if (S_ISDIR(st.st_mode)) {
        OptError error;
        auto entries = contentsOfDirectory(path, &error);
        if (!entries)
            return error;
        // rmdir takes only empty directories, so the entries go first. The first failure ends the
        // work, and what was removed by then stays removed.
        for (const std::string &name : *entries) {
            if (auto failure = removeItem(path + "/" + name))
                return failure;
        }
        if (::rmdir(path.c_str()) != 0)
            return fileError(errno, "Could not remove", path);
        return std::nullopt;
    }
    if (::unlink(path.c_str()) != 0)
        return fileError(errno, "Could not remove", path);
    return std::nullopt;
}

OptError moveItem(const std::string &from, const std::string &to)
{
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return fileError(errno, "Could not move", from);
    // An existing destination is not replaced: renameNoReplace fails with EEXIST, which is
    // reported below.
    if (g_rename.load()(from.c_str(), to.c_str()) == 0) {
        syncDirectory(parentDirectory(to));
        return std::nullopt;
    }
    // A function put in by setRenameFunctionForTesting must set errno as rename does, since the
    // choice between copying and failing rests on it.
    if (errno != EXDEV)
        return fileError(errno, "Could not move", from)
            .withUserInfoValue(kDestinationFilePathKey, to);

    if (auto failure = copyIntoPlace(from, to))
        return failure->withUserInfoValue(kDestinationFilePathKey, to);
    // The data is safe at the destination now; a source that cannot be
    // removed is reported but leaves both copies.
    if (auto failure = removeItem(from))
        return failure->withUserInfoValue(kDestinationFilePathKey, to);
    return std::nullopt;
}

OptError copyItem(const std::string &from, const std::string &to)
{
    struct stat st;
    // Checked first, so that a missing source is reported as such even when the destination is
    // taken as well.
    if (::lstat(from.c_str(), &st) != 0)
        return fileError(errno, "Could not copy", from);
    return copyIntoPlace(from, to);
}

std::optional<std::vector<std::string>> contentsOfDirectory(const std::string &path,
                                                            OptError *error)
{
    DIR *dir = ::opendir(path.c_str());
    if (!dir) {
        if (error)
            *error = fileError(errno, "Could not list the directory", path);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    // readdir gives no particular order; sorting makes listings, and the order in which trees are
    // copied and removed, repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string uniqueString()
{
    std::array<std::uint8_t, kUniqueStringBytes> bytes {};
    // A short result counts as a failure too, and then every byte is drawn anew from
    // random_device.
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        std::random_device device;
        for (auto &byte : bytes)
            byte = static_cast<std::uint8_t>(device());
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (const auto byte : bytes) {
        // The high four bits come first, so the byte 0x3F becomes "3F".
        text += hex[byte >> 4];
        text += hex[byte & 0xF];
    }
    return text;
}

std::string uniqueTemporaryPath(const std::string &directory, std::string_view prefix,
                                std::string_view suffix)
{
    std::string base = withoutTrailingSlashes(directory);
    // "/tmp" and "/tmp//" both become "/tmp/", while "/" already ends in its slash and gets no
    // second one.
    if (base.empty() || base.back() != '/')
        base += '/';
    std::string path;
    do {
        // Free only at the moment of the check: whoever creates the file must do so exclusively,
        // as writeFileAtomically does with O_EXCL.
        path = base + std::string(prefix) + uniqueString() + std::string(suffix);
    } while (::access(path.c_str(), F_OK) == 0);
    return path;
}

RenameFunction setRenameFunctionForTesting(RenameFunction rename)
{
    // Returns the function used until now, so that a test can put it back; null brings back
    // renameNoReplace.
    return g_rename.exchange(rename ? rename : &renameNoReplace);
}

} // namespace pf::files
