#pragma once

#include <cstdint>
#include <set>
#include <string>

// Helpers over the events directory. Paths are plain file paths.
class TLYFileUtils
{
public:
    // Every entry of the directory (one level); empty, with a line, when it
    // cannot be read.
    static std::set<std::string> allFilesInDirectory(const std::string &directory);
    static std::set<std::string> filesWithExtension(const std::string &extension,
                                                    const std::string &directory);
    // 0 when the file cannot be examined.
    static std::uint64_t fileSizeAtURL(const std::string &path);
    // Seconds since 1970: the birth time where the file system keeps one,
    // else the modification time; `fallback` when the file cannot be
    // examined.
    static double fileCreatedDateAtURL(const std::string &path, double fallback);

    // The last component's extension ("log"), or empty.
    static std::string extension(const std::string &path);
    // The last component without its extension.
    static std::string stem(const std::string &path);
    // `path` with its extension replaced.
    static std::string replacingExtension(const std::string &path, const std::string &extension);
};
