#pragma once

#include <pf/Data.h>

#include <cstdint>
#include <optional>
#include <string>

namespace pfui {

// Tiles kept on disk between runs, one file per tile under a directory of
// the tile server's URL template, so that tiles of another server are never
// mixed in. A tile once stored is served however old it is: map imagery
// changes rarely and the cache is only bounded by size. Beyond the bound the
// least recently used files under the root go first (a read counts as a
// use), whatever wrote them. Files are replaced atomically, so another
// process reading the same cache never sees half a tile.
class MapTileDiskCache
{
public:
    MapTileDiskCache(std::string root, std::uint64_t maxBytes);

    std::optional<pf::Data> read(const std::string &urlTemplate, int z, int x, int y) const;
    void store(const std::string &urlTemplate, int z, int x, int y, const pf::Data &bytes);

    const std::string &root() const { return m_root; }
    std::string pathForTile(const std::string &urlTemplate, int z, int x, int y) const;

private:
    std::uint64_t bytesOnDisk() const;
    void trim();

    std::string m_root;
    std::uint64_t m_maxBytes;
    // Counted from the directory at the first store, then kept up to date
    // by our own stores and trims (another process's writes are seen at the
    // next trim).
    std::optional<std::uint64_t> m_bytes;
};

} // namespace pfui
