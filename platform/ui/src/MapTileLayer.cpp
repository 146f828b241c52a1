#include "MapTileLayer.h"
#include "PngDecoding.h"

#include <pf/DispatchQueue.h>
#include <pf/HTTPURLResponse.h>
#include <pf/Log.h>
#include <pf/StandardPaths.h>
#include <pf/URLSession.h>
#include <pf/URLSessionConfiguration.h>
#include <pf/URLSessionDataTask.h>

#include <QCoreApplication>

#include <mutex>

namespace pfui {

namespace {
const std::uint64_t kDiskCacheBytes = 100ULL * 1024 * 1024;
const double kTransferTimeoutSeconds = 15.0;
// A tile server's reply is a small picture: one that is longer, or that has
// not arrived in this time, is none, and must not hold a request's place.
const std::int64_t kLongestTileReply = 4 * 1024 * 1024;
const double kLongestTileTransferSeconds = 30.0;
// Tiles of high-density servers are twice the size; a picture larger than
// this is no tile, and would cost its size in memory for as long as it is
// kept.
const int kLargestTilePixels = 4 * MapTileLayer::TileSize;

// The tile in the bytes, at most TileSize pixels square (the layer draws it
// at that size anyway), or a null image.
QImage tileFromBytes(const unsigned char *bytes, std::size_t size)
{
    // Every tile server sends PNGs; a huge one is refused before decoding.
    if (const std::optional<QSize> announced = pngSize(bytes, size); announced
        && (announced->width() > kLargestTilePixels || announced->height() > kLargestTilePixels))
        return QImage();
    QImage image = decodeImage(bytes, size);
    if (image.isNull() || image.width() > kLargestTilePixels || image.height() > kLargestTilePixels)
        return QImage();
    if (image.width() > MapTileLayer::TileSize || image.height() > MapTileLayer::TileSize)
        image = image.scaled(MapTileLayer::TileSize, MapTileLayer::TileSize, Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    return image;
}

void replaceAll(std::string &text, const std::string &from, const std::string &to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string userAgent()
{
    std::string name = QCoreApplication::applicationName().toStdString();
    if (name.empty())
        name = "Corvane";
    const std::string version = QCoreApplication::applicationVersion().toStdString();
    return name + (version.empty() ? "" : "/" + version) + " (Linux; map view)";
}

// The tile in a server's reply, or why there is none.
struct Reply
{
    QImage image;
    std::string failure;
    bool keep = false; // worth a place in the disk cache
};

Reply readReply(const std::optional<pf::Data> &data,
                const std::shared_ptr<const pf::URLResponse> &response, const pf::OptError &error)
{
    if (error)
        return {QImage(), error->localizedDescription()};
    const auto *http = dynamic_cast<const pf::HTTPURLResponse *>(response.get());
    if (http && http->statusCode() >= 400)
        return {QImage(),
                "HTTP " + std::to_string(http->statusCode()) + " ("
                    + pf::HTTPURLResponse::localizedStringForStatusCode(http->statusCode()) + ")"};
    QImage image = data ? tileFromBytes(data->data(), data->size()) : QImage();
    if (image.isNull())
        return {QImage(), "not an image of a map tile's size"};
    const std::string cacheControl
        = http ? http->valueForHTTPHeaderField("Cache-Control").value_or("") : "";
    return {image, {}, cacheControl.find("no-store") == std::string::npos};
}
} // namespace

// What the layer's requests share with it across threads. A transfer ends
// on the session's thread and reports on the main thread; once the layer
// stops its fetches (it goes, or its template changes) neither touches the
// layer or its disk cache again. A transfer holds the mutex while it reads
// its reply, so stopping waits for one that is already at it.
struct MapTileLayer::Fetches
{
    std::mutex mutex;
    bool stopped = false;
    MapTileLayer *layer; // null once stopped; off the main thread only under the mutex
    std::string urlTemplate;

    Fetches(MapTileLayer *owner, std::string tileTemplate)
        : layer(owner), urlTemplate(std::move(tileTemplate))
    { }

    // On the main thread, unless the layer stopped these fetches by then.
    static void report(const std::shared_ptr<Fetches> &fetches, const TileKey &key, QImage image,
                       std::string failure)
    {
        pf::DispatchQueue::main()->async(
            [fetches, key, image = std::move(image), failure = std::move(failure)] {
                if (fetches->layer)
                    fetches->layer->finished(key, image, failure);
            });
    }
};

MapTileLayer::MapTileLayer(std::function<void()> tileArrived)
    : m_tileArrived(std::move(tileArrived))
    , m_diskCache(pf::paths::cacheHome() + "/corvane/map-tiles", kDiskCacheBytes)
{ }

MapTileLayer::~MapTileLayer()
{
    stopFetching();
}

void MapTileLayer::setURLTemplate(const std::string &urlTemplate)
{
    if (urlTemplate == m_template)
        return;
    stopFetching();
    m_template = urlTemplate;
    m_tiles.clear();
    m_recent.clear();
    m_failed.clear();
    m_pending.clear();
}

void MapTileLayer::stopFetching()
{
    if (m_fetches) {
        std::lock_guard lock(m_fetches->mutex);
        m_fetches->stopped = true;
        m_fetches->layer = nullptr;
    }
    m_fetches.reset();
    if (m_session)
        m_session->invalidateAndCancel();
    m_session.reset();
}

std::string MapTileLayer::urlForTile(int z, int x, int y) const
{
    std::string url = m_template;
    replaceAll(url, "{z}", std::to_string(z));
    replaceAll(url, "{x}", std::to_string(x));
    replaceAll(url, "{y}", std::to_string(y));
    return url;
}

QImage MapTileLayer::tile(int z, int x, int y)
{
    if (!isActive())
        return QImage();
    const TileKey key {z, x, y};
    if (auto it = m_tiles.find(key); it != m_tiles.end()) {
        m_recent.splice(m_recent.begin(), m_recent, it->second.second);
        return it->second.first;
    }
    if (!m_pending.count(key) && !m_failed.count(key)
        && static_cast<int>(m_pending.size()) < MaxRequestsInFlight)
        request(key);
    return QImage();
}

void MapTileLayer::request(const TileKey &key)
{
    if (!m_fetches)
        m_fetches = std::make_shared<Fetches>(this, m_template);
    m_pending.insert(key);
    // The disk is read after the paint that asked, not during it.
    pf::DispatchQueue::main()->async([fetches = m_fetches, key] {
        MapTileLayer *layer = fetches->layer;
        if (!layer)
            return;
        const auto [z, x, y] = key;
        if (auto bytes = layer->m_diskCache.read(fetches->urlTemplate, z, x, y)) {
            if (QImage image = tileFromBytes(bytes->data(), bytes->size()); !image.isNull()) {
                layer->finished(key, image, {});
                return;
            }
        }
        layer->fetch(key);
    });
}

void MapTileLayer::fetch(const TileKey &key)
{
    const auto [z, x, y] = key;
    const std::string url = urlForTile(z, x, y);
    const auto parsed = pf::URL::fromString(url);
    if (!parsed || parsed->isRelative()) {
        finished(key, QImage(), "not a valid URL");
        return;
    }
    if (!m_session) {
        auto configuration = pf::URLSessionConfiguration::ephemeralSessionConfiguration();
        configuration->setMaximumResponseLength(kLongestTileReply);
        configuration->setTimeoutIntervalForResource(kLongestTileTransferSeconds);
        m_session = pf::URLSession::create(configuration);
    }
    pf::URLRequest request(parsed);
    request.setValue(userAgent(), "User-Agent");
    request.setTimeoutInterval(kTransferTimeoutSeconds);
    auto task = m_session->dataTask(
        request,
        [fetches = m_fetches, key](std::optional<pf::Data> data,
                                   const std::shared_ptr<const pf::URLResponse> &response,
                                   const pf::OptError &error) {
            std::lock_guard lock(fetches->mutex);
            if (fetches->stopped)
                return;
            Reply reply = readReply(data, response, error);
            if (reply.keep) {
                const auto [z, x, y] = key;
                fetches->layer->m_diskCache.store(fetches->urlTemplate, z, x, y, *data);
            }
            Fetches::report(fetches, key, std::move(reply.image), std::move(reply.failure));
        });
    if (!task) {
        finished(key, QImage(), "the session is gone");
        return;
    }
    ++m_requestsSent;
    task->resume();
}

void MapTileLayer::finished(const TileKey &key, const QImage &image, const std::string &failure)
{
    m_pending.erase(key);
    if (image.isNull()) {
        // Not asked again for this template: a broken server is not hammered.
        m_failed.insert(key);
        const auto [z, x, y] = key;
        pf::log::warning("MapView", "map tile %s: %s", urlForTile(z, x, y).c_str(),
                         failure.c_str());
        return;
    }
    remember(key, image);
    if (m_tileArrived)
        m_tileArrived();
}

void MapTileLayer::remember(const TileKey &key, const QImage &image)
{
    m_recent.push_front(key);
    m_tiles[key] = {image, m_recent.begin()};
    while (m_tiles.size() > MemoryTiles) {
        m_tiles.erase(m_recent.back());
        m_recent.pop_back();
    }
}

} // namespace pfui
