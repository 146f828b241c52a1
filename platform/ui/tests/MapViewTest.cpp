/*
 * Exercises the map view at two levels. The first tests check the arithmetic: regions in degrees,
 * fitting a region to the view, panning, zooming and the conversion between points and
 * coordinates. The later ones run against a loopback HTTP server and a temporary cache directory,
 * and check which tiles are requested, shown, stored and dropped. Painting makes the map notice a
 * missing tile and the event loop carries the request, so those tests render first and then pump
 * events until the server or the picture shows the result.
 */
#include <pf/testing/ScopedEnvironment.h>
#include <pfui/Application.h>
#include <pfui/MapView.h>
#include <pfui/testing/ViewRendering.h>

#include <pf/testing/TestHTTPServer.h>

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

using pfui::LocationCoordinate2D;

// The map box's rule: about 500 km each way around the place.
pfui::CoordinateRegion fiveHundredKilometres(double latitude, double longitude)
{
    // The distances are in metres and span the whole region, not half of it: at about 111,320 m to
    // a degree, 500,000 m make 4.4916 degrees of latitude.
    return pfui::coordinateRegionMakeWithDistance({latitude, longitude}, 500000.0, 500000.0);
}

std::shared_ptr<pfui::MapView> map(QSizeF size = QSizeF(400, 300))
{
    auto view = pfui::make<pfui::MapView>(QRectF(QPointF(0, 0), size));
    // Set before the first paint. tiledMap() builds on this function and replaces the template
    // with the test server's.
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
        // A degree of longitude shrinks with the cosine of the latitude, so its span grows: at 60
        // degrees 4.4916 / 0.5 = 8.9832, while the latitude span stays the same.
        const auto region = fiveHundredKilometres(c.latitude, 9.0);
        EXPECT_NEAR(region.span.latitudeDelta, c.latitudeDelta, 1e-3) << c.latitude;
        EXPECT_NEAR(region.span.longitudeDelta, c.longitudeDelta, 1e-3) << c.latitude;
        EXPECT_EQ(region.center, (LocationCoordinate2D {c.latitude, 9.0}));
    }
    // The cosine reaches zero at the pole, where a plain division would run off without limit; the
    // span must stop at the full circle.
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
    // The view's proportions differ from the region's, so one span comes out larger than asked.
    // Neither may be smaller, or part of the region would be cut off.
    EXPECT_GE(shown.span.latitudeDelta, wanted.span.latitudeDelta - 1e-6);
    EXPECT_GE(shown.span.longitudeDelta, wanted.span.longitudeDelta - 1e-6);
    // One dimension fits closely: as large as the view allows (the
    // projection makes the two halves of the latitudes unequal).
    const bool fitsOne = shown.span.latitudeDelta < wanted.span.latitudeDelta * 1.05
        || shown.span.longitudeDelta < wanted.span.longitudeDelta * 1.05;
    EXPECT_TRUE(fitsOne);
    // The region's centre must land in the middle of the 400 by 300 view.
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
    // targetRegion() gives the destination as soon as the change starts, while region() gets there
    // only when the animation ends.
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
    // Four ways to be invalid: a latitude that is not a number, a longitude far out of range, a
    // latitude past the pole and a negative span. Each is asked for with animation, so a request
    // wrongly accepted would show in isAnimating() too.
    for (const auto &bad :
         {fiveHundredKilometres(nan, 9.0), fiveHundredKilometres(45.0, 1e9),
          fiveHundredKilometres(123.0, 9.0), pfui::CoordinateRegion {{1.0, 2.0}, {-1.0, 3.0}}}) {
        view->setRegion(bad, true);
        EXPECT_FALSE(view->isAnimating());
        EXPECT_EQ(view->region(), before);
    }
    // An annotation with no usable place may be added. It has no point to be drawn at, and
    // painting must still produce a picture.
    auto pin = pfui::make<pfui::PointAnnotation>();
    pin->setCoordinate({nan, nan});
    pin->setTitle("nowhere");
    view->addAnnotation(pin);
    EXPECT_FALSE(pfui::testing::renderView(*view).isNull()) << "drawn without the pin";
}

TEST(MapViewTest, RegionSetBeforeTheViewHasASizeWaitsForIt)
{
    // Without a size no zoom level can fit the region, so the view has to hold it until setFrame
    // supplies one.
    auto view = pfui::make<pfui::MapView>(QRectF());
    view->setTileURLTemplate("");
    view->setRegion(fiveHundredKilometres(10.0, 20.0), true);
    // Animation was requested, but there is nothing on screen to move from.
    EXPECT_FALSE(view->isAnimating());
    view->setFrame(QRectF(0, 0, 300, 300));
    EXPECT_NEAR(view->region().center.longitude, 20.0, 1e-6);
    // A square view fits the square region closely, so the span is nearly the one asked for. The
    // tolerance leaves room for the projection.
    EXPECT_NEAR(view->region().span.latitudeDelta, 4.4916, 0.05);
}

TEST(MapViewTest, DragPansAndWheelZoomsAboutThePointer)
{
    auto view = map();
    view->setRegion(fiveHundredKilometres(0.0, 0.0), false);
    // Panning by -100 moves what was at x = 300 to x = 200, so the two conversions must give the
    // same longitude.
    const LocationCoordinate2D before = view->convertPointToCoordinate({300, 150});
    view->panBy(QPointF(-100, 0));
    const LocationCoordinate2D after = view->convertPointToCoordinate({200, 150});
    EXPECT_NEAR(after.longitude, before.longitude, 1e-9) << "the map follows the pointer";

    const double zoom = view->zoomLevel();
    const LocationCoordinate2D underPointer = view->convertPointToCoordinate({50, 60});
    pfui::MouseEvent wheel;
    wheel.locationInView = QPointF(50, 60);
    // A vertical scroll of 40 raises the zoom by exactly one level.
    wheel.scrollingDelta = QPointF(0, 40);
    view->scrollWheel(wheel);
    EXPECT_NEAR(view->zoomLevel(), zoom + 1.0, 1e-9);
    // The place under the pointer is the fixed point of the zoom. (50, 60) is well off centre, so
    // zooming about the middle of the view would fail here.
    const LocationCoordinate2D still = view->convertPointToCoordinate({50, 60});
    EXPECT_NEAR(still.latitude, underPointer.latitude, 1e-9);
    EXPECT_NEAR(still.longitude, underPointer.longitude, 1e-9);

    view->setZoomEnabled(false);
    // The same event again: with zooming off the level stays where the first one left it.
    view->scrollWheel(wheel);
    EXPECT_NEAR(view->zoomLevel(), zoom + 1.0, 1e-9);
    view->setScrollEnabled(false);
    const double longitude = view->centerCoordinate().longitude;
    // The event is reused as a press at (50, 60) and then a drag 100 points to the right. With
    // scrolling off the centre must not move at all, hence the exact comparison.
    view->mouseDown(wheel);
    wheel.locationInView = QPointF(150, 60);
    view->mouseDragged(wheel);
    EXPECT_EQ(view->centerCoordinate().longitude, longitude);
}

TEST(MapViewTest, OfflineLayerDrawsTheWorldWithoutFetching)
{
    // The world is 256 points wide at zoom 0 and doubles with each level, so 512 points show all
    // of it at zoom 1.
    auto view = map(QSizeF(512, 512));
    EXPECT_EQ(view->zoomLevel(), 1.0) << "the whole world at first";
    ASSERT_FALSE(view->isAnimating());
    const QImage world = pfui::testing::renderView(*view);
    EXPECT_EQ(view->tileRequestsSent(), 0u);
    // Shorelines are drawn darker than the water.
    const int lines = pfui::testing::countPixels(world, world.rect(),
                                                 [](QColor c) { return c.lightness() < 170; });
    // About two percent of the 262,144 pixels, enough to tell drawn coasts from a few stray dark
    // spots.
    EXPECT_GT(lines, 5000);
    // The South Pacific holds no line; the coast of Italy does.
    const QPointF pacific = view->convertCoordinateToPoint({-45.0, -130.0});
    // A box of 9 by 9 pixels around the point, four to each side.
    EXPECT_EQ(pfui::testing::countPixels(world,
                                         QRect(pacific.toPoint() - QPoint(4, 4), QSize(9, 9)),
                                         [](QColor c) { return c.lightness() < 170; }),
              0);
}

// A red tile as a tile server sends it.
pf::Data redTilePng(int size = 256)
{
    QImage tile(size, size, QImage::Format_RGB32);
    tile.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer must be open for writing before the image is saved into it.
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    return pf::Data(png.begin(), png.end());
}

// Sets the body and type and leaves the rest of the route at its defaults, so callers can go on to
// change the status, delay or cut-off.
pf::testing::TestHTTPRoute answer(pf::Data body, std::string contentType = "image/png")
{
    pf::testing::TestHTTPRoute route;
    route.body = std::move(body);
    route.contentType = std::move(contentType);
    return route;
}

// A cache directory of the test's own and a loopback tile server whose
// every path answers with `route` (a red tile unless changed).
class TileServerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_cache.isValid());
        // The Qt application object has to exist before any test creates a view or runs the event
        // loop.
        pfui::Application::ensureQtApplication();
        m_server.setHandler([this](const pf::testing::TestHTTPRequest &) {
            // Pairs with the lock in setRoute(). The route is copied out while it is held, so a
            // test can switch answers without a reply being built from a half-changed one.
            std::lock_guard lock(m_routeMutex);
            return std::optional(m_route);
        });
    }

    void setRoute(pf::testing::TestHTTPRoute route)
    {
        std::lock_guard lock(m_routeMutex);
        m_route = std::move(route);
    }

    std::string tileTemplate() const { return m_server.url("/tiles/{z}/{x}/{y}.png"); }
    std::string tileDirectory() const { return cacheHome() + "/corvane/map-tiles"; }
    std::string cacheHome() const { return m_cache.path().toStdString(); }

    // A view of one tile (the whole world at zoom 0) from the server.
    std::shared_ptr<pfui::MapView> tiledMap()
    {
        auto view = map(QSizeF(256, 256));
        view->setTileURLTemplate(tileTemplate());
        return view;
    }

    static bool showsRed(pfui::MapView &view)
    {
        // Every call paints the view, so polling this function also makes the map ask for its
        // tile. Tests that wait on it need no render of their own.
        const QImage shown = pfui::testing::renderView(view);
        return pfui::testing::colorsClose(pfui::testing::pixelAt(shown, {128, 20}),
                                          QColor(255, 0, 0), 3);
    }

    // Runs the event loop meanwhile: the map asks from there.
    bool requestsArrive(std::size_t count)
    {
        // Gives up after five seconds and returns false, which the callers turn into a failed
        // assertion.
        return pfui::testing::processEventsUntil(
            [&] { return m_server.requests().size() >= count; }, 5.0);
    }

    static std::size_t filesUnder(const std::string &directory)
    {
        // The error code keeps a directory that does not exist from throwing. The loop then ends
        // at once and the count is zero, as tests expect when no tile was stored.
        std::error_code error;
        std::size_t count = 0;
        for (std::filesystem::recursive_directory_iterator it(directory, error), end;
             !error && it != end; it.increment(error))
            count += it->is_regular_file() ? 1 : 0;
        return count;
    }

    // Must stay above m_cacheHome: members are initialised in order of declaration, and the
    // variable takes its value from this path. The directory is also removed last of the two.
    QTemporaryDir m_cache;
    pf::testing::ScopedEnvironment m_cacheHome {"XDG_CACHE_HOME",
                                                m_cache.path().toUtf8().constData()};
    pf::testing::TestHTTPServer m_server;
    std::mutex m_routeMutex;
    pf::testing::TestHTTPRoute m_route = answer(redTilePng());
};

TEST_F(TileServerFixture, TilesComeFromTheConfiguredServerWithTheProgramsName)
{
    auto view = tiledMap();
    pfui::testing::renderView(*view);
    ASSERT_TRUE(requestsArrive(1));
    const auto first = m_server.requests().front();
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.target, "/tiles/0/0/0.png");
    EXPECT_NE(first.header("User-Agent").value_or("").find("map view"), std::string::npos);

    ASSERT_TRUE(pfui::testing::processEventsUntil([&] { return showsRed(*view); }, 5.0));
    // The view was painted many times while waiting, yet one request was enough.
    EXPECT_EQ(view->tileRequestsSent(), 1u);
}

TEST_F(TileServerFixture, ATileFetchedOnceIsServedFromDiskToANewMap)
{
    {
        // The block destroys the first map, so the second one cannot take the tile from it and has
        // to find it on disk.
        auto first = tiledMap();
        ASSERT_TRUE(pfui::testing::processEventsUntil([&] { return showsRed(*first); }, 5.0));
    }
    EXPECT_EQ(m_server.requests().size(), 1u);
    EXPECT_EQ(filesUnder(tileDirectory()), 1u);

    // What the server sends now would show, were it asked.
    setRoute(answer({}, "image/png"));
    auto second = tiledMap();
    ASSERT_TRUE(pfui::testing::processEventsUntil([&] { return showsRed(*second); }, 5.0));
    // Checked on both sides: the map sent nothing, and the server's count is still the one from
    // the first map.
    EXPECT_EQ(second->tileRequestsSent(), 0u);
    EXPECT_EQ(m_server.requests().size(), 1u);

    // Another server's tile of the same place is its own.
    second->setTileURLTemplate(m_server.url("/other/{z}/{x}/{y}.png"));
    // The tile has the same zoom, column and row, but the template differs, so the stored file
    // must not answer for it.
    pfui::testing::renderView(*second);
    EXPECT_TRUE(requestsArrive(2));
}

TEST_F(TileServerFixture, AFailedTileLeavesTheOfflineMapAndIsNotAskedAgain)
{
    // The picture without any tile, which each failed case below must match exactly.
    const QImage offline = pfui::testing::renderView(*map(QSizeF(256, 256)));
    pf::testing::TestHTTPRoute missing = answer(pf::dataFromString("no such tile"), "text/plain");
    missing.status = 404;
    pf::testing::TestHTTPRoute truncated = answer(redTilePng());
    // The connection is dropped after 100 bytes, so the image that arrives is incomplete.
    truncated.dropAfterBytes = 100;
    // A picture far larger than any tile would be held at its size; a reply
    // without end would be gathered for good.
    pf::testing::TestHTTPRoute endless = answer(pf::Data(8 * 1024 * 1024, 0x89));
    // 8 MiB in pieces of 64 KiB makes 128 chunks, so the map can give up long before the last one.
    endless.chunkSize = 64 * 1024;
    struct Case
    {
        const char *name;
        pf::testing::TestHTTPRoute route;
    };
    for (const Case &c :
         {Case {"not found", missing},
          Case {"not an image", answer(pf::dataFromString("<html>"), "text/html")},
          Case {"cut short", truncated}, Case {"far larger than a tile", answer(redTilePng(2048))},
          Case {"without end", endless}}) {
        SCOPED_TRACE(c.name);
        setRoute(c.route);
        // The server keeps counting across the cases, so each one measures from its own start.
        const std::size_t before = m_server.requests().size();
        // A new map for each case: the one before has already given up on this tile and would not
        // ask for it.
        auto view = tiledMap();
        pfui::testing::renderView(*view);
        ASSERT_TRUE(requestsArrive(before + 1));
        // Repaints while the failure comes in and after it ask nothing more.
        pfui::testing::processEventsUntil(
            [&] {
                pfui::testing::renderView(*view);
                return false;
            },
            0.5);
        EXPECT_EQ(m_server.requests().size(), before + 1);
        EXPECT_EQ(pfui::testing::renderView(*view), offline);
        EXPECT_EQ(filesUnder(tileDirectory()), 0u) << "a failure is not kept";
    }
}

TEST_F(TileServerFixture, AHighDensityTileIsShownAtTileSize)
{
    // Twice the usual 256 pixels a side is accepted, whereas the 2048 pixel tile in the failure
    // cases is refused.
    setRoute(answer(redTilePng(512)));
    auto view = tiledMap();
    ASSERT_TRUE(pfui::testing::processEventsUntil([&] { return showsRed(*view); }, 5.0));
}

TEST_F(TileServerFixture, AMapGoneWhileItsTileIsOnTheWayLeavesNothingBehind)
{
    pf::testing::TestHTTPRoute slow = answer(redTilePng());
    slow.delaySeconds = 0.3;
    setRoute(slow);
    auto view = tiledMap();
    pfui::testing::renderView(*view);
    ASSERT_TRUE(requestsArrive(1));
    // Destroyed after the request has reached the server but before the answer, which is held back
    // for 0.3 s. The wait below is twice that.
    view.reset();
    // Past the moment the tile would have arrived.
    pfui::testing::processEventsUntil([] { return false; }, 0.6);
    EXPECT_EQ(filesUnder(tileDirectory()), 0u);
}

TEST_F(TileServerFixture, TheDiskCacheStaysWithinItsBoundDroppingTheLeastRecentlyUsed)
{
    // A sparse file as large as the whole bound, left unused for a day.
    const std::string stale = tileDirectory() + "/stale/0-0-0.tile";
    std::filesystem::create_directories(std::filesystem::path(stale).parent_path());
    {
        std::ofstream created(stale);
    }
    // Resizing extends the file without writing its contents. At 100 MiB it fills the bound alone,
    // so any new tile goes over it.
    std::filesystem::resize_file(stale, 100ULL * 1024 * 1024);
    // Comes last because creating and resizing the file would set its time to now, and it would no
    // longer be the oldest.
    std::filesystem::last_write_time(
        stale, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));

    auto view = tiledMap();
    ASSERT_TRUE(pfui::testing::processEventsUntil([&] { return showsRed(*view); }, 5.0));
    // There is no further wait, so the old file must be gone by the time the new tile is on
    // screen.
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_EQ(filesUnder(tileDirectory()), 1u) << "the new tile stays";
}

} // namespace
