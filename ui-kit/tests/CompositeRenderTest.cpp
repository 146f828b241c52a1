// Draws the composite views of the kit in the program's theme, with data,
// into PNG files under the build tree (ui-renders/<View>.png) for a person
// to look at, and checks the colours and places that matter.

#include "KitTestTheme.h"

#include <Lumenkit/LMBackgroundView.h>
#include <Lumenkit/LMBoxViewContainer.h>
#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMListBoxView.h>
#include <Lumenkit/LMMapBoxView.h>
#include <Lumenkit/LMTabViewController.h>
#include <Lumenkit/LMTextAdditions.h>
#include <Lumenkit/LMTextBoxView.h>
#include <Lumenkit/LMThemeManager.h>

#include <pf/testing/ScopedEnvironment.h>
#include <pfui/ScrollView.h>
#include <pfui/testing/ViewRendering.h>

#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using pfui::testing::colorsClose;
using pfui::testing::countPixels;
using pfui::testing::pixelAt;
using pfui::testing::renderView;

namespace {

// The fill the list box and text box tests expect in the outer margin, at x 5, where no text is
// drawn.
const QColor kForeground(0x39, 0x84, 0xAC);

// A failed save is reported without stopping the test, so the pixel checks still run on the
// returned image. The view name becomes the file name: a second call with the same name overwrites
// the first picture.
QImage renderAndSave(pfui::View &view, const std::string &viewName)
{
    QImage image = renderView(view);
    const std::string path = std::string(CORVANE_RENDER_DIR) + "/" + viewName + ".png";
    EXPECT_TRUE(pfui::testing::savePng(image, path)) << path;
    return image;
}

// Each of the three channels must be strictly above the floor. With a floor of 200, kForeground
// (57, 132, 172) does not count, so text is told apart from the box behind it. The floor is
// captured by value, so the predicate may outlive this call.
auto whiterThan(int floor)
{
    return [floor](QColor c) {
        return c.red() > floor && c.green() > floor && c.blue() > floor;
    };
}

// The number of rows enters the height checked in the list box test, and the second row is the one
// whose pixels are counted there. Change either only together with that test.
LMBaseListBoxView::Rows internetRows()
{
    LMBaseListBoxView::Rows rows;
    for (const auto &[key, value] :
         std::vector<std::pair<std::string, std::string>> {{"Status", "Connected"},
                                                           {"Provider", "Example Telecom"},
                                                           {"Public IPv4", "203.0.113.7"},
                                                           {"Public IPv6", "2001:db8::7"},
                                                           {"DNS", "127.0.0.53"}})
        rows.push_back(pfui::make<LMListRow>(key, value));
    return rows;
}

// GoogleTest builds a new fixture for each test, so the override is in place before the body
// starts and is lifted only after the body's local views are gone.
class CompositeRenderTest : public ThemedViewTest
{
protected:
    // No tile server: only the offline layer is drawn.
    pf::testing::ScopedEnvironment m_noTiles {"CORVANE_MAP_TILE_URL", nullptr};
};

TEST_F(CompositeRenderTest, ListBoxShowsKeysLeftAndValuesRight)
{
    auto box = LMBoxView::initWithTitle<LMListBoxView>("Internet");
    box->setRows(internetRows());
    // The rows must be set before this line, because the height asked for here depends on how many
    // there are.
    box->setFrame(QRectF(0, 0, 360, box->lmIntrinsicContentSize().height()));
    const QImage image = renderAndSave(*box, "LMListBoxView");
    // The sum is 177: 57 above the first row, five rows of 22, and 10 below the last. One more row
    // in internetRows() adds 22.
    EXPECT_EQ(image.height(), 10 + 44 + 3 + 5 * 22 + 10);
    EXPECT_TRUE(colorsClose(pixelAt(image, {5, 5}), kForeground));
    const auto white = whiterThan(200);
    // Second row: the key near the left edge, the value near the right.
    const int rowTop = 57 + 22;
    EXPECT_GT(countPixels(image, QRect(10, rowTop, 60, 22), white), 20);
    EXPECT_GT(countPixels(image, QRect(280, rowTop, 70, 22), white), 20);
    // This strip covers x 165 to 204. It stays empty because both texts are short for a box 360
    // wide; a value long enough to reach it would fail the check.
    EXPECT_EQ(countPixels(image, QRect(165, rowTop, 40, 22), white), 0) << "a gap between";
}

TEST_F(CompositeRenderTest, TextBoxWrapsItsText)
{
    auto box = LMBoxView::initWithTitle<LMTextBoxView>("Whois");
    box->setFrame(QRectF(0, 0, 360, 240));
    box->layoutSubtreeIfNeeded();
    setText(*box->textView(),
            "Domain Name: EXAMPLE.ORG\nRegistry Domain ID: 2336799_DOMAIN_ORG-VRSN\n"
            "Registrant Organization: Internet Assigned Numbers Authority, a line long "
            "enough to wrap at the width of the box\n"
                + box->_randomText());
    const QImage image = renderAndSave(*box, "LMTextBoxView");
    const auto white = whiterThan(200);
    // A low floor out of 57,800 pixels, not an exact count, since the number of white pixels
    // depends on the font and its smoothing.
    EXPECT_GT(countPixels(image, QRect(10, 60, 340, 170), white), 500);
    EXPECT_TRUE(colorsClose(pixelAt(image, {5, 120}), kForeground));
}

TEST_F(CompositeRenderTest, MapBoxShowsThePlaceWithItsPin)
{
    auto box = LMBoxView::initWithTitle<LMMapBoxView>("Location");
    box->setFrame(QRectF(0, 0, 420, 320));
    box->layoutSubtreeIfNeeded();
    auto map = box->_mapView();
    // Taken before any place is set, and under a name of its own so that the later picture does
    // not overwrite it.
    const QImage world = renderAndSave(*box, "LMMapBoxView-world");
    box->updateLocation(45.46, 9.19, std::string("Milan, Italy"));
    // The map moves to the place by animation, so events have to run until it stops. The assertion
    // ends the test on a timeout, because the pin's position would otherwise be read in
    // mid-movement.
    ASSERT_TRUE(pfui::testing::processEventsUntil([&] { return !map->isAnimating(); }, 5.0));
    const QImage image = renderAndSave(*box, "LMMapBoxView");
    // Two steps: the coordinate becomes a point in the map, then a point in the box. The picture
    // is of the whole box, so only the second can be compared with its pixels.
    const QPointF pin
        = map->convertPointToView(map->convertCoordinateToPoint({45.46, 9.19}), box.get());
    // The box is 420 wide with 10 on either side of the map, which leaves 400 and puts the middle
    // at x 210.
    EXPECT_NEAR(pin.x(), 10 + 400 / 2.0, 1.0) << "centred";
    // The pin's red head sits just above the place.
    EXPECT_GT(countPixels(image, QRect(pin.toPoint() - QPoint(8, 30), QSize(16, 16)),
                          [](QColor c) { return c.red() > 180 && c.green() < 100; }),
              30);
    // Counts over the whole test, both pictures and the move between them, and so shows that the
    // fixture's override took effect.
    EXPECT_EQ(map->tileRequestsSent(), 0u);
}

TEST_F(CompositeRenderTest, TabControllerShowsTheBarAndTheSelectedScreen)
{
    // A screen of one flat colour, so that a single pixel tells which of the three is showing.
    class Screen : public pfui::ViewController
    {
    public:
        explicit Screen(std::uint64_t colour) : m_colour(colour) { }
        void loadView() override
        {
            auto view = pfui::make<LMView>();
            view->setBackgroundColor(initWithRgbValue(m_colour));
            setView(view);
        }

    private:
        std::uint64_t m_colour;
    };
    // Tab pictures as the program's resources hold them: a glyph and its
    // "Selected" variant.
    QTemporaryDir pictures;
    ASSERT_TRUE(pictures.isValid());
    // Both files get the same dark grey glyph. Orange found later must therefore come from
    // tinting, not from the files.
    for (const char *name : {"render_tab", "render_tabSelected"}) {
        QImage glyph(32, 32, QImage::Format_ARGB32_Premultiplied);
        glyph.fill(Qt::transparent);
        QPainter painter(&glyph);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x44, 0x44, 0x44), 3));
        painter.drawEllipse(QRectF(4, 4, 24, 24));
        painter.drawLine(QPointF(16, 9), QPointF(16, 23));
        // Ends painting before the image is saved, so that the file holds the finished glyph.
        painter.end();
        ASSERT_TRUE(glyph.save(pictures.filePath(QString(name) + ".png")));
    }
    // Must come before Image::named() below, which looks the picture up by name. The directory is
    // deleted with `pictures` at the end of the test.
    pfui::Image::addResourceDirectory(pictures.path().toStdString());

    auto controller = pfui::make<LMTabViewController>(pfui::Coder());
    const std::uint64_t colours[] = {0x166F9D, 0x3984AC, 0x2A5F7F};
    const char *labels[] = {"Info", "Ping", "Dig"};
    for (int i = 0; i < 3; ++i) {
        auto item
            = pfui::TabViewItem::tabViewItemWithViewController(pfui::make<Screen>(colours[i]));
        item->setLabel(labels[i]);
        item->setImage(pfui::Image::named("render_tab"));
        controller->addTabViewItem(item);
    }
    auto root = controller->view();
    root->setFrame(QRectF(0, 0, 480, 320));
    // Index 1 is the "Ping" item, whose screen is 0x3984AC, the colour expected at (300, 160).
    controller->setSelectedTabViewItemIndex(1);
    const QImage image = renderAndSave(*root, "LMTabViewController");
    EXPECT_TRUE(colorsClose(pixelAt(image, {2, 300}), QColor(Qt::white))) << "the bar";
    EXPECT_TRUE(colorsClose(pixelAt(image, {300, 160}), QColor(0x39, 0x84, 0xAC)))
        << "the second screen";
    // Only the selected tab shows its picture in orange.
    const auto orange = [](QColor c) {
        return c.red() > 200 && c.green() > 90 && c.green() < 170 && c.blue() < 60;
    };
    // The two squares are 80 apart: y 50 to 107 for the first tab, y 130 to 187 for the selected
    // second one.
    EXPECT_EQ(countPixels(image, QRect(5, 50, 58, 58), orange), 0);
    EXPECT_GT(countPixels(image, QRect(5, 130, 58, 58), orange), 30);
}

TEST_F(CompositeRenderTest, ContainerStacksBoxesInColumns)
{
    auto backdrop = pfui::make<LMBackgroundView>(QRectF(0, 0, 640, 420));
    auto scroll = pfui::make<pfui::ScrollView>(QRectF(0, 0, 640, 420));
    // The scroll view covers the whole backdrop, so with a background of its own it would hide the
    // colour checked in the margin at the end.
    scroll->setDrawsBackground(false);
    scroll->setHasVerticalScroller(true);
    backdrop->addSubview(scroll);
    auto container = pfui::make<LMBoxViewContainer>(QRectF());
    scroll->setDocumentView(container);
    container->setMaxNumberOfColumns(2);
    container->setColumnsBreakpoint(300);
    auto internet = LMBoxView::initWithTitle<LMListBoxView>("Internet");
    internet->setRows(internetRows());
    auto wifi = LMBoxView::initWithTitle<LMListBoxView>("Wi-Fi");
    wifi->setRows(
        {pfui::make<LMListRow>("SSID", "Harbour Lights"), pfui::make<LMListRow>("Channel", "36")});
    auto ethernet = LMBoxView::initWithTitle<LMListBoxView>("eth0");
    ethernet->setRows({pfui::make<LMListRow>("IPv4", "192.0.2.10"),
                       pfui::make<LMListRow>("MAC", "3c:22:fb:0a:5e:91")});
    container->setBoxViews({internet, wifi, ethernet});
    const QImage image = renderAndSave(*backdrop, "LMBoxViewContainer");
    // Three gaps of 8 leave 616 of the 640, so a column is 308 wide and the second starts at 324.
    EXPECT_EQ(wifi->frame().x(), 8 + 308 + 8);
    // The third box goes under "Internet" with its five rows, although the "Wi-Fi" column with two
    // rows is shorter: here the order of the boxes decides, not the free height.
    EXPECT_EQ(ethernet->frame().y(), 8 + internet->frame().height() + 8);
    EXPECT_TRUE(colorsClose(pixelAt(image, {4, 200}), QColor(0x16, 0x6F, 0x9D)))
        << "the margin shows the backdrop";
}

} // namespace
