/*
 * Stores map tiles as files and keeps their total size near a bound. A read refreshes the file's
 * modification time, which trim later uses as the order of removal. A store writes the file, adds
 * its size to the running count and trims once the count passes the bound.
 */
#include "MapTileDiskCache.h"

#include <pf/Files.h>
#include <pf/Log.h>

#include <QCryptographicHash>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace pfui {

namespace fs = std::filesystem;

namespace {
// A trim goes below the bound by a tenth, so that the stores after it do not
// each walk the whole directory again.
constexpr std::uint64_t kTrimHeadroomDivisor = 10;

struct CachedFile
{
    fs::file_time_type lastUse;
    std::uint64_t size;
    fs::path path;
};

// Works through error codes rather than exceptions: a root that does not exist yet gives an empty
// list, and an error on the way ends the walk with the files found so far.
std::vector<CachedFile> filesUnder(const std::string &root)
{
    std::vector<CachedFile> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code statError;
        if (!it->is_regular_file(statError))
            continue;
        const auto size = it->file_size(statError);
        const auto lastUse = it->last_write_time(statError);
        if (!statError)
            files.push_back({lastUse, size, it->path()});
    }
    return files;
}
} // namespace

MapTileDiskCache::MapTileDiskCache(std::string root, std::uint64_t maxBytes)
    : m_root(std::move(root)), m_maxBytes(maxBytes)
{ }

// The directory is the first 16 hex digits of the template's SHA-1, so the template's own slashes
// and braces never reach the file system. Tile z 3, x 4, y 5 becomes 3-4-5.tile in it.
std::string MapTileDiskCache::pathForTile(const std::string &urlTemplate, int z, int x, int y) const
{
    const QByteArray server
        = QCryptographicHash::hash(QByteArray::fromStdString(urlTemplate), QCryptographicHash::Sha1)
              .toHex()
              .left(16);
    return m_root + "/" + server.toStdString() + "/" + std::to_string(z) + "-" + std::to_string(x)
        + "-" + std::to_string(y) + ".tile";
}

std::optional<pf::Data> MapTileDiskCache::read(const std::string &urlTemplate, int z, int x,
                                               int y) const
{
    const std::string path = pathForTile(urlTemplate, z, x, y);
    auto bytes = pf::files::readFile(path);
    if (bytes) {
        // Marks the tile as used, so that a trim removes tiles nobody looks at.
        std::error_code ignored;
        fs::last_write_time(path, fs::file_time_type::clock::now(), ignored);
    }
    return bytes;
}

void MapTileDiskCache::store(const std::string &urlTemplate, int z, int x, int y,
                             const pf::Data &bytes)
{
    const std::string path = pathForTile(urlTemplate, z, x, y);
    const std::string directory = fs::path(path).parent_path().string();
    // Taken before the write: the first count walks the directory and would otherwise include the
    // new file, whose size is added again below.
    const std::uint64_t before = bytesOnDisk();
    if (auto error = pf::files::createDirectory(directory)) {
        pf::log::warning("MapView", "map tile cache: %s", error->localizedDescription().c_str());
        return;
    }
    if (auto error = pf::files::writeFileAtomically(path, bytes)) {
        pf::log::warning("MapView", "map tile cache: %s", error->localizedDescription().c_str());
        return;
    }
    m_bytes = before + bytes.size();
    if (*m_bytes > m_maxBytes)
        trim();
}

// Does not keep what it counts; store sets m_bytes once its write has succeeded, so until then
// each call walks the directory.
std::uint64_t MapTileDiskCache::bytesOnDisk() const
{
    if (m_bytes)
        return *m_bytes;
    std::uint64_t total = 0;
    for (const CachedFile &file : filesUnder(m_root))
        total += file.size;
    return total;
}

void MapTileDiskCache::trim()
{
    // Counts afresh from the disk instead of trusting m_bytes, which brings in files written by
    // others.
    std::vector<CachedFile> files = filesUnder(m_root);
    std::sort(files.begin(), files.end(),
              [](const CachedFile &a, const CachedFile &b) { return a.lastUse < b.lastUse; });
    std::uint64_t total = 0;
    for (const CachedFile &file : files)
        total += file.size;
    // With a bound of 1000 bytes the target is 1000 - 100 = 900, and the oldest files go until the
    // total is at or below it.
    const std::uint64_t target = m_maxBytes - m_maxBytes / kTrimHeadroomDivisor;
    for (const CachedFile &file : files) {
        if (total <= target)
            break;
        std::error_code error;
        // A file that could not be removed still counts towards the total, so the loop goes on to
        // the next oldest.
        if (fs::remove(file.path, error))
            total -= file.size;
    }
    m_bytes = total;
}

} // namespace pfui
