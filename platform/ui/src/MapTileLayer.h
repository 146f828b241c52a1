#pragma once

#include "MapTileDiskCache.h"

#include <QImage>

#include <pf/Data.h>
#include <pf/Error.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

namespace pf {
class URLResponse;
class URLSession;
} // namespace pf

namespace pfui {

// Raster map tiles (256 pixels, Web Mercator, z/x/y) fetched from a tile
// server named by a URL template with {z}, {x} and {y}, kept in memory
// (least recently used first out) and in a disk cache under the user's
// cache directory. Requests carry a User-Agent naming the program. With an
// empty template the layer is off and fetches nothing. Main thread only;
// tiles arrive there, and nothing of a request outlives the layer or a
// change of its template.
class MapTileLayer
{
public:
    using TileKey = std::tuple<int, int, int>; // z, x, y
    static constexpr int TileSize = 256;
    static constexpr std::size_t MemoryTiles = 256;
    static constexpr int MaxRequestsInFlight = 8;

    explicit MapTileLayer(std::function<void()> tileArrived);
    ~MapTileLayer();
    MapTileLayer(const MapTileLayer &) = delete;
    MapTileLayer &operator=(const MapTileLayer &) = delete;

    const std::string &urlTemplate() const { return m_template; }
    void setURLTemplate(const std::string &urlTemplate);
    bool isActive() const { return !m_template.empty(); }

    // The tile when it is at hand; otherwise asks for it (once) and
    // returns a null image.
    QImage tile(int z, int x, int y);
    // The URL of a tile as the template gives it.
    std::string urlForTile(int z, int x, int y) const;
    // Tiles asked of the server (not those the disk cache had).
    std::size_t requestsSent() const { return m_requestsSent; }

    struct Fetches;

private:
    void request(const TileKey &key);
    void fetch(const TileKey &key);
    void finished(const TileKey &key, const QImage &image, const std::string &failure);
    void remember(const TileKey &key, const QImage &image);
    void stopFetching();

    std::string m_template;
    std::function<void()> m_tileArrived;
    MapTileDiskCache m_diskCache;
    std::shared_ptr<pf::URLSession> m_session;
    std::shared_ptr<Fetches> m_fetches;
    std::map<TileKey, std::pair<QImage, std::list<TileKey>::iterator>> m_tiles;
    std::list<TileKey> m_recent;
    std::set<TileKey> m_pending;
    std::set<TileKey> m_failed;
    std::size_t m_requestsSent = 0;
};

} // namespace pfui
