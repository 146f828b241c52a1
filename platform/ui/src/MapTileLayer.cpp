#include "MapTileLayer.h"

#include <pf/Log.h>
#include <pf/StandardPaths.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace pfui {

namespace {
const qint64 kDiskCacheBytes = 100LL * 1024 * 1024;
const int kTransferTimeoutMs = 15000;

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
} // namespace

MapTileLayer::MapTileLayer(std::function<void()> tileArrived)
    : m_tileArrived(std::move(tileArrived))
{ }

MapTileLayer::~MapTileLayer() = default;

void MapTileLayer::setURLTemplate(const std::string &urlTemplate)
{
    if (urlTemplate == m_template)
        return;
    m_template = urlTemplate;
    m_tiles.clear();
    m_recent.clear();
    m_failed.clear();
    m_pending.clear();
    m_network.reset();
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
    if (!m_network) {
        m_network = std::make_unique<QNetworkAccessManager>();
        auto *cache = new QNetworkDiskCache(m_network.get());
        cache->setCacheDirectory(
            QString::fromStdString(pf::paths::cacheHome() + "/corvane/map-tiles"));
        cache->setMaximumCacheSize(kDiskCacheBytes);
        m_network->setCache(cache);
    }
    const auto [z, x, y] = key;
    QNetworkRequest request(QUrl(QString::fromStdString(urlForTile(z, x, y))));
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(userAgent()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    m_pending.insert(key);
    ++m_requestsSent;
    connect(reply, &QNetworkReply::finished, this, [this, reply, key] { finished(reply, key); });
}

void MapTileLayer::finished(QNetworkReply *reply, const TileKey &key)
{
    reply->deleteLater();
    m_pending.erase(key);
    QImage image;
    if (reply->error() == QNetworkReply::NoError)
        image.loadFromData(reply->readAll());
    if (image.isNull()) {
        // Not asked again for this template: a broken server is not hammered.
        m_failed.insert(key);
        pf::log::warning("MapView", "map tile %s: %s", reply->url().toString().toUtf8().constData(),
                         reply->error() == QNetworkReply::NoError
                             ? "not an image"
                             : reply->errorString().toUtf8().constData());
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
