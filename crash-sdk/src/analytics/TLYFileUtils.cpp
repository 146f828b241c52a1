/*
 * Lists the files in a directory and reads a file's size, age, stem and extension. Listing by
 * extension builds on the plain listing, and the name functions share one rule for what counts as
 * an extension. Nothing is cached, so a file can be gone by the time a returned path is used.
 * Failures come back as an empty set, zero or the caller's fallback.
 */
#include "Tally/TLYFileUtils.h"

#include "Tally/TLYLogger.h"

#include "pf/Files.h"

#include <fcntl.h>
#include <sys/stat.h>

std::set<std::string> TLYFileUtils::allFilesInDirectory(const std::string &directory)
{
    pf::OptError error;
    const auto names = pf::files::contentsOfDirectory(directory, &error);
    if (!names) {
        TLYLogger::sharedLogger().log("Unable to read contents of %s: %s", directory.c_str(),
                                      error ? error->localizedDescription().c_str()
                                            : "unknown error");
        return {};
    }
    std::set<std::string> paths;
    for (const std::string &name : *names)
        paths.insert(directory + "/" + name);
    return paths;
}

std::set<std::string> TLYFileUtils::filesWithExtension(const std::string &extension,
                                                       const std::string &directory)
{
    std::set<std::string> matching;
    for (const std::string &path : allFilesInDirectory(directory))
        if (TLYFileUtils::extension(path) == extension)
            matching.insert(path);
    return matching;
}

std::uint64_t TLYFileUtils::fileSizeAtURL(const std::string &path)
{
    struct stat status
    { };
    if (::stat(path.c_str(), &status) != 0)
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

double TLYFileUtils::fileCreatedDateAtURL(const std::string &path, double fallback)
{
    struct statx status
    { };
    // The creation time is asked for together with the modification time, because not every file
    // system records a creation time. The returned mask tells whether it did; otherwise the
    // modification time stands in.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &status) != 0)
        return fallback;
    const struct statx_timestamp &time
        = (status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime;
    return static_cast<double>(time.tv_sec) + time.tv_nsec / 1e9;
}

std::string TLYFileUtils::extension(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot counts only inside the last path component and not as its first character: "/a.b/log"
    // and "/a/.log" have no extension, while "/a/x.tar.gz" has "gz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)
        || dot == (slash == std::string::npos ? 0 : slash + 1))
        return {};
    return path.substr(dot + 1);
}

std::string TLYFileUtils::stem(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string ext = extension(name);
    // The extra 1 removes the dot: "a.log" has 5 characters, and 5 - 3 - 1 leaves "a".
    return ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
}

std::string TLYFileUtils::replacingExtension(const std::string &path,
                                             const std::string &newExtension)
{
    const std::string ext = extension(path);
    const std::string base = ext.empty() ? path : path.substr(0, path.size() - ext.size() - 1);
    return base + "." + newExtension;
}
