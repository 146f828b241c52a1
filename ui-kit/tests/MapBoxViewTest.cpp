/*
 * Checks a box whose content is filled by an interactive map, and how a location update moves that
 * map and replaces its pin. Updates animate, so the tests read the target region straight after a
 * call and the actual region only once the animation has ended. The fixture unsets the tile server
 * variable for the length of each test, which keeps the map from sending requests.
 */
#include "KitTestTheme.h"

#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMMapBoxView.h>
#include <Lumenkit/LMThemeManager.h>

#include <pf/testing/ScopedEnvironment.h>
#include <pfui/testing/ViewRendering.h>

#include <gtest/gtest.h>

namespace {

class MapBoxViewTest : public ThemedViewTest
{
protected:
    // No tile server: the test never reaches a network.
    pf::testing::ScopedEnvironment m_noTiles {"CORVANE_MAP_TILE_URL", nullptr};
};

TEST_F(MapBoxViewTest, NewBoxShowsAnInteractiveMapFillingItsContent)
{
    auto box = pfui::make<LMMapBoxView>(QRectF(0, 0, 400, 300));
    // The map's frame follows from the content view, so layout has to run before frames are read.
    box->layoutSubtreeIfNeeded();
    auto map = box->_mapView();
    EXPECT_EQ(map->superview(), box->contentView());
    EXPECT_EQ(map->frame(), QRectF(QPointF(0, 0), box->contentView()->frame().size()));
    EXPECT_EQ(map->autoresizingMask(), pfui::ViewWidthSizable | pfui::ViewHeightSizable);
    EXPECT_TRUE(map->isScrollEnabled());
    EXPECT_TRUE(map->isZoomEnabled());
    EXPECT_EQ(map->mapType(), pfui::MapView::MapType::Standard);
    EXPECT_EQ(map->focusRingType(), pfui::FocusRingType::None);
    EXPECT_TRUE(map->annotations().empty());
    EXPECT_EQ(map->tileURLTemplate(), "");

    box->setFrame(QRectF(0, 0, 600, 500));
    // The box keeps 20 points of the width and 67 of the height for itself: 600 - 20 = 580 and 500
    // - 67 = 433.
    EXPECT_EQ(map->frame().size(), QSizeF(580, 433)) << "resizing the box resizes the map";
}

TEST_F(MapBoxViewTest, EachUpdateLeavesAtMostTheNewPin)
{
    auto box = pfui::make<LMMapBoxView>(QRectF(0, 0, 400, 300));
    box->layoutSubtreeIfNeeded();
    auto map = box->_mapView();

    box->updateLocation(45.0, 9.0, std::string("Milan"));
    EXPECT_TRUE(map->isAnimating());
    ASSERT_EQ(map->annotations().size(), 1u);
    EXPECT_EQ(map->annotations()[0]->title(), "Milan");
    EXPECT_EQ(map->annotations()[0]->coordinate(), (pfui::LocationCoordinate2D {45.0, 9.0}));
    const auto target = map->targetRegion();
    EXPECT_NEAR(target.center.latitude, 45.0, 1e-6);
    EXPECT_NEAR(target.center.longitude, 9.0, 1e-6);
    // A degree of latitude is about 111 km, so 500 km are about 4.5 degrees; the upper bound
    // leaves room for a region widened to suit the view.
    EXPECT_GE(target.span.latitudeDelta, 4.49);
    EXPECT_LT(target.span.latitudeDelta, 9.0) << "about 500 km, not the world";

    struct Case
    {
        double latitude, longitude;
        std::optional<std::string> title;
        std::size_t pins;
    };
    // Each update drops the previous pin. A missing title adds no new one, while an empty title
    // still counts as a title and gives a pin.
    for (const Case &c :
         {Case {-33.9, 151.2, std::string("Sydney"), 1}, Case {35.7, 139.7, std::nullopt, 0},
          Case {51.5, -0.1, std::string(), 1}}) {
        box->updateLocation(c.latitude, c.longitude, c.title);
        ASSERT_EQ(map->annotations().size(), c.pins) << c.latitude;
        if (c.pins) {
            EXPECT_EQ(map->annotations()[0]->title(), c.title);
        }
        EXPECT_NEAR(map->targetRegion().center.longitude, c.longitude, 1e-6);
    }
    ASSERT_TRUE(pfui::testing::processEventsUntil([&] { return !map->isAnimating(); }, 5.0));
    // The updates followed each other without waiting, so the map must come to rest at the last
    // one, 51.5.
    EXPECT_NEAR(map->region().center.latitude, 51.5, 1e-6);
    EXPECT_EQ(map->tileRequestsSent(), 0u);
}

} // namespace
