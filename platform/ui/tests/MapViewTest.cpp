#include <pf/testing/ScopedEnvironment.h>
#include <pfui/Application.h>
#include <pfui/MapView.h>
#include <pfui/testing/ViewRendering.h>

#include <QBuffer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using pfui::LocationCoordinate2D;

// The map box's rule: about 500 km each way around the place.
pfui::CoordinateRegion fiveHundredKilometres(double latitude, double longitude)
{
    return pfui::coordinateRegionMakeWithDistance({latitude, longitude}, 500000.0, 500000.0);
}

std::shared_ptr<pfui::MapView> map(QSizeF size = QSizeF(400, 300))
{
    auto view = pfui::make<pfui::MapView>(QRectF(QPointF(0, 0), size));
    view->setTileURLTemplate("");
    return view;
}

TEST(MapViewTest, RegionOfADistanceSpansItInDegrees)
{
    struct Case
    {
        double latitude;
        double latitudeDelta;
        double longitudeDelta;
    };
    for (const Case &c :
         {Case {0.0, 4.4916, 4.4916}, Case {45.0, 4.4916, 6.3521}, Case {60.0, 4.4916, 8.9832}}) {
        const auto region = fiveHundredKilometres(c.latitude, 9.0);
        EXPECT_NEAR(region.span.latitudeDelta, c.latitudeDelta, 1e-3) << c.latitude;
        EXPECT_NEAR(region.span.longitudeDelta, c.longitudeDelta, 1e-3) << c.latitude;
        EXPECT_EQ(region.center, (LocationCoordinate2D {c.latitude, 9.0}));
    }
    EXPECT_LE(fiveHundredKilometres(90.0, 0).span.longitudeDelta, 360.0) << "at the pole";
}

TEST(MapViewTest, SetRegionShowsAllOfItCentred)
{
    auto view = map();
    const auto wanted = fiveHundredKilometres(45.0, 9.0);
    view->setRegion(wanted, false);
    const auto shown = view->region();
    EXPECT_NEAR(shown.center.latitude, 45.0, 1e-6);
    EXPECT_NEAR(shown.center.longitude, 9.0, 1e-6);
    EXPECT_GE(shown.span.latitudeDelta, wanted.span.latitudeDelta - 1e-6);
    EXPECT_GE(shown.span.longitudeDelta, wanted.span.longitudeDelta - 1e-6);
    // One dimension fits closely: as large as the view allows (the
    // projection makes the two halves of the latitudes unequal).
    const bool fitsOne = shown.span.latitudeDelta < wanted.span.latitudeDelta * 1.05
        || shown.span.longitudeDelta < wanted.span.longitudeDelta * 1.05;
    EXPECT_TRUE(fitsOne);
    const QPointF centre = view->convertCoordinateToPoint({45.0, 9.0});
    EXPECT_NEAR(centre.x(), 200.0, 1e-6);
    EXPECT_NEAR(centre.y(), 150.0, 1e-6);
}

TEST(MapViewTest, AnimatedChangeEndsAtTheRegion)
{
    auto view = map();
    view->setRegion(fiveHundredKilometres(45.0, 9.0), false);
    view->setRegion(fiveHundredKilometres(-33.9, 151.2), true);
    EXPECT_TRUE(view->isAnimating());
    EXPECT_NEAR(view->targetRegion().center.longitude, 151.2, 1e-6);
    ASSERT_TRUE(pfui::testing::processEventsUntil([&] { return !view->isAnimating(); }, 5.0));
    EXPECT_NEAR(view->region().center.latitude, -33.9, 1e-6);
    EXPECT_NEAR(view->region().center.longitude, 151.2, 1e-6);
}

TEST(MapViewTest, InvalidRegionLeavesTheMapWhereItIs)
{
    auto view = map();
    view->setRegion(fiveHundredKilometres(45.0, 9.0), false);
    const auto before = view->region();
    const double nan = std::nan("");
    for (const auto &bad :
         {fiveHundredKilometres(nan, 9.0), fiveHundredKilometres(45.0, 1e9),
          fiveHundredKilometres(123.0, 9.0), pfui::CoordinateRegion {{1.0, 2.0}, {-1.0, 3.0}}}) {
        view->setRegion(bad, true);
        EXPECT_FALSE(view->isAnimating());
        EXPECT_EQ(view->region(), before);
    }
    auto pin = pfui::make<pfui::PointAnnotation>();
    pin->setCoordinate({nan, nan});
    pin->setTitle("nowhere");
    view->addAnnotation(pin);
    EXPECT_FALSE(pfui::testing::renderView(*view).isNull()) << "drawn without the pin";
}

TEST(MapViewTest, RegionSetBeforeTheViewHasASizeWaitsForIt)
{
    auto view = pfui::make<pfui::MapView>(QRectF());
    view->setTileURLTemplate("");
    view->setRegion(fiveHundredKilometres(10.0, 20.0), true);
    EXPECT_FALSE(view->isAnimating());
    view->setFrame(QRectF(0, 0, 300, 300));
    EXPECT_NEAR(view->region().center.longitude, 20.0, 1e-6);
    EXPECT_NEAR(view->region().span.latitudeDelta, 4.4916, 0.05);
}

TEST(MapViewTest, DragPansAndWheelZoomsAboutThePointer)
{
    auto view = map();
    view->setRegion(fiveHundredKilometres(0.0, 0.0), false);
    const LocationCoordinate2D before = view->convertPointToCoordinate({300, 150});
    view->panBy(QPointF(-100, 0));
    const LocationCoordinate2D after = view->convertPointToCoordinate({200, 150});
    EXPECT_NEAR(after.longitude, before.longitude, 1e-9) << "the map follows the pointer";

    const double zoom = view->zoomLevel();
    const LocationCoordinate2D underPointer = view->convertPointToCoordinate({50, 60});
    pfui::MouseEvent wheel;
    wheel.locationInView = QPointF(50, 60);
    wheel.scrollingDelta = QPointF(0, 40);
    view->scrollWheel(wheel);
    EXPECT_NEAR(view->zoomLevel(), zoom + 1.0, 1e-9);
    const LocationCoordinate2D still = view->convertPointToCoordinate({50, 60});
    EXPECT_NEAR(still.latitude, underPointer.latitude, 1e-9);
    EXPECT_NEAR(still.longitude, underPointer.longitude, 1e-9);

    view->setZoomEnabled(false);
    view->scrollWheel(wheel);
    EXPECT_NEAR(view->zoomLevel(), zoom + 1.0, 1e-9);
    view->setScrollEnabled(false);
    const double longitude = view->centerCoordinate().longitude;
    view->mouseDown(wheel);
    wheel.locationInView = QPointF(150, 60);
    view->mouseDragged(wheel);
    EXPECT_EQ(view->centerCoordinate().longitude, longitude);
}

TEST(MapViewTest, OfflineLayerDrawsTheWorldWithoutFetching)
{
    auto view = map(QSizeF(512, 512));
    EXPECT_EQ(view->zoomLevel(), 1.0) << "the whole world at first";
    ASSERT_FALSE(view->isAnimating());
    const QImage world = pfui::testing::renderView(*view);
    EXPECT_EQ(view->tileRequestsSent(), 0u);
    // Shorelines are drawn darker than the water.
    const int lines = pfui::testing::countPixels(world, world.rect(),
                                                 [](QColor c) { return c.lightness() < 170; });
    EXPECT_GT(lines, 5000);
    // The South Pacific holds no line; the coast of Italy does.
    const QPointF pacific = view->convertCoordinateToPoint({-45.0, -130.0});
    EXPECT_EQ(pfui::testing::countPixels(world,
                                         QRect(pacific.toPoint() - QPoint(4, 4), QSize(9, 9)),
                                         [](QColor c) { return c.lightness() < 170; }),
              0);
}

// A tile server on loopback that answers every request with one red tile
// and keeps the request lines and user agents it saw.
class TileServer
{
public:
    TileServer()
    {
        QImage tile(256, 256, QImage::Format_RGB32);
        tile.fill(Qt::red);
        QBuffer buffer(&m_png);
        buffer.open(QIODevice::WriteOnly);
        tile.save(&buffer, "PNG");
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
    }
    quint16 port() const { return m_server.serverPort(); }
    std::vector<std::string> requests;
    std::vector<std::string> userAgents;

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
                const QByteArray request = socket->readAll();
                const QList<QByteArray> lines = request.split('\n');
                requests.push_back(lines.value(0).trimmed().toStdString());
                for (const QByteArray &line : lines)
                    if (line.toLower().startsWith("user-agent:"))
                        userAgents.push_back(line.mid(11).trimmed().toStdString());
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                              + QByteArray::number(m_png.size()) + "\r\n\r\n" + m_png);
                socket->flush();
            });
        }
    }
    QTcpServer m_server;
    QByteArray m_png;
};

TEST(MapViewTest, TilesComeFromTheConfiguredServerWithTheProgramsName)
{
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    const pf::testing::ScopedEnvironment cacheHome("XDG_CACHE_HOME",
                                                   cache.path().toUtf8().constData());
    pfui::Application::ensureQtApplication();
    TileServer server;
    ASSERT_NE(server.port(), 0);
    auto view = map(QSizeF(256, 256));
    view->setTileURLTemplate("http://127.0.0.1:" + std::to_string(server.port())
                             + "/tiles/{z}/{x}/{y}.png");
    pfui::testing::renderView(*view);
    ASSERT_TRUE(pfui::testing::processEventsUntil([&] { return !server.requests.empty(); }, 5.0));
    EXPECT_EQ(server.requests.front().rfind("GET /tiles/0/0/0.png", 0), 0u)
        << server.requests.front();
    ASSERT_FALSE(server.userAgents.empty());
    EXPECT_NE(server.userAgents.front().find("map view"), std::string::npos);

    ASSERT_TRUE(pfui::testing::processEventsUntil(
        [&] {
            const QImage shown = pfui::testing::renderView(*view);
            return pfui::testing::colorsClose(pfui::testing::pixelAt(shown, {128, 20}),
                                              QColor(255, 0, 0), 3);
        },
        5.0));
}

} // namespace
