/*
 * Checks a box with a header label, header image, separator and content view: its defaults, the
 * arrangement of these parts, and how theme colours reach them. Geometry tests compare exact
 * frames for a box of 300 by 200, and tell apart changes that request a layout from those that are
 * only stored. Theme tests change the current theme of the shared manager and look at boxes that
 * already exist.
 */
#include <Lumenkit/LMBoxView.h>
#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMTextAdditions.h>
#include <Lumenkit/LMThemeManager.h>

#include <pfui/GraphicsContext.h>
#include <pfui/testing/ViewRendering.h>

#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Foreground and text vary because the box uses both: the first fills it, the second colours the
// label, the separator and the tinted header image.
std::shared_ptr<LMTheme> theme(const std::string &name, std::uint64_t foreground,
                               std::uint64_t text)
{
    return pfui::make<LMTheme>(name, LMColorFromRGB(0xFF8000), LMColorFromRGB(0x166F9D),
                               LMColorFromRGB(foreground), LMColorFromRGB(text));
}

// A box whose content wants a fixed height.
class TallContentBox : public LMBoxView
{
public:
    using LMBoxView::LMBoxView;
    double contentViewPreferredHeight() const override { return preferred; }
    double preferred = 100.0;
};

pfui::Image blackSquare()
{
    pfui::Image image = pfui::Image::withSize(QSizeF(10, 10));
    // Drawing goes to the image only between lockFocus() and unlockFocus(), which must be paired;
    // current() is the image's context in that span.
    image.lockFocus();
    pfui::GraphicsContext::current()->painter().fillRect(QRectF(0, 0, 10, 10), Qt::black);
    image.unlockFocus();
    return image;
}

QRgb centreOf(const pfui::Image &image)
{
    return image.bitmap().pixel(5, 5);
}

class BoxViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // There is no matching clean-up, so each test relies on this to replace any theme the
        // previous one left behind.
        auto manager = LMThemeManager::defaultManager();
        manager->emptyThemes();
        manager->initDefaults(theme("default", 0x3984AC, 0xFFFFFF));
    }
};

TEST_F(BoxViewTest, NewBoxHasTheDocumentedSettingsAndColours)
{
    auto box = pfui::make<LMBoxView>(QRectF(0, 0, 300, 200));
    EXPECT_EQ(box->title(), "Title");
    EXPECT_EQ(box->headerHeight(), 44.0);
    EXPECT_EQ(box->separatorHeight(), 3.0);
    EXPECT_EQ(box->insets(), (pfui::EdgeInsets {10, 10, 10, 10}));
    EXPECT_EQ(box->titleFont().pointSize(), 32.0);
    EXPECT_EQ(box->_headerLabel()->font().pointSize(), 32.0);
    // The default image is an object with an empty size, not a null one, so both properties are
    // checked.
    EXPECT_FALSE(box->headerImage().isNull());
    EXPECT_TRUE(box->headerImage().size().isEmpty());
    EXPECT_EQ(box->backgroundColor()->rgbValue(), 0x3984ACu);
    EXPECT_EQ(box->_headerSeparator()->backgroundColor()->rgbValue(), 0xFFFFFFu);
    EXPECT_EQ(box->_headerLabel()->textColor().rgbValue(), 0xFFFFFFu);
    EXPECT_EQ(box->contentView()->backgroundColor(), pfui::Color::clear());
    EXPECT_EQ(box->_headerImageView()->imageAlignment(), pfui::ImageView::Alignment::Center);
    EXPECT_EQ(box->contentView()->autoresizingMask(),
              pfui::ViewWidthSizable | pfui::ViewHeightSizable);
    // Four subviews in this order.
    ASSERT_EQ(box->subviews().size(), 4u);
    EXPECT_EQ(box->subviews()[0], box->_headerLabel());
    EXPECT_EQ(box->subviews()[1], box->_headerImageView());
    EXPECT_EQ(box->subviews()[2], box->_headerSeparator());
    EXPECT_EQ(box->subviews()[3], box->contentView());
}

TEST_F(BoxViewTest, TitleShowsOnlyOnceSet)
{
    auto byFrame = pfui::make<LMBoxView>(QRectF());
    EXPECT_EQ(text(*byFrame->_headerLabel()), "") << "the label waits for a title";
    auto byTitle = LMBoxView::initWithTitle("Internet");
    EXPECT_EQ(byTitle->title(), "Internet");
    EXPECT_EQ(text(*byTitle->_headerLabel()), "Internet");
    EXPECT_EQ(byTitle->frame(), QRectF());
    auto tall = LMBoxView::initWithTitle<TallContentBox>("Wi-Fi");
    // 10 + 44 + 3 + 100 + 10 = 167. A plain LMBoxView reports no preferred height, so this number
    // shows that the template argument was really built.
    EXPECT_EQ(tall->lmIntrinsicContentSize().height(), 167.0) << "made of the class asked for";
}

TEST_F(BoxViewTest, LayoutPlacesHeaderSeparatorAndContent)
{
    struct Case
    {
        double preferred;
        QRectF content;
    };
    for (const Case &c :
         {Case {-1.0, QRectF(10, 57, 280, 133)}, Case {100.0, QRectF(10, 57, 280, 100)}}) {
        auto box = pfui::make<TallContentBox>(QRectF(0, 0, 100, 100));
        box->preferred = c.preferred;
        // The resize lays the box out at once, so the frames can be read without an explicit
        // layout pass.
        box->setFrame(QRectF(0, 0, 300, 200));
        // The image is a square of the header's height at the right inset, x = 300 - 10 - 44 =
        // 246, and the label takes the 236 left of it. The content starts at 10 + 44 + 3 = 57 and
        // fills the remaining 133 unless it prefers a height.
        EXPECT_EQ(box->_headerLabel()->frame(), QRectF(10, 10, 236, 44));
        EXPECT_EQ(box->_headerImageView()->frame(), QRectF(246, 10, 44, 44));
        EXPECT_EQ(box->_headerSeparator()->frame(), QRectF(10, 54, 280, 3));
        EXPECT_EQ(box->contentView()->frame(), c.content);
    }
}

TEST_F(BoxViewTest, PreferredHeightFollowsTheContent)
{
    auto plain = pfui::make<LMBoxView>(QRectF(0, 0, 300, 200));
    EXPECT_EQ(plain->intrinsicContentSize(), QSizeF(-1, -1));
    auto tall = pfui::make<TallContentBox>(QRectF(0, 0, 300, 200));
    EXPECT_EQ(tall->intrinsicContentSize(), QSizeF(-1, 167));
    tall->setHeaderHeight(30);
    tall->setInsets({0, 0, 0, 0});
    // Without insets, 30 + 3 + 100 = 133; the width stays without a preference.
    EXPECT_EQ(tall->intrinsicContentSize(), QSizeF(-1, 133));
}

TEST_F(BoxViewTest, GeometryChangesWaitForTheNextLayoutPass)
{
    auto box = pfui::make<LMBoxView>(QRectF(0, 0, 300, 200));
    box->layoutSubtreeIfNeeded();
    box->setHeaderHeight(30);
    EXPECT_TRUE(box->needsLayout());
    EXPECT_EQ(box->_headerSeparator()->frame(), QRectF(10, 54, 280, 3)) << "not yet moved";
    box->layoutSubtreeIfNeeded();
    // With a header of 30 the separator moves to 10 + 30 = 40, the image shrinks to 30 by 30 at x
    // = 260, and the content grows to 200 - 43 - 10 = 147.
    EXPECT_EQ(box->_headerSeparator()->frame(), QRectF(10, 40, 280, 3));
    EXPECT_EQ(box->_headerImageView()->frame(), QRectF(260, 10, 30, 30));
    EXPECT_EQ(box->contentView()->frame(), QRectF(10, 43, 280, 147));

    box->setInsets({0, 0, 0, 0});
    EXPECT_FALSE(box->needsLayout()) << "insets only store";
    // Nothing is pending, so this call changes no frame and the label still has the old insets.
    box->layoutSubtreeIfNeeded();
    EXPECT_EQ(box->_headerLabel()->frame(), QRectF(10, 10, 250, 30));
    // The stored insets are used only once something else asks for a layout; the label then gets
    // 300 - 30 = 270.
    box->setNeedsLayout();
    box->layoutSubtreeIfNeeded();
    EXPECT_EQ(box->_headerLabel()->frame(), QRectF(0, 0, 270, 30));
}

TEST_F(BoxViewTest, SmallBoxesGetNegativeSizesUnclamped)
{
    auto box = pfui::make<LMBoxView>(QRectF(0, 0, 300, 200));
    box->setFrameSize(QSizeF(30, 30));
    // The insets and the image need 20 + 44 = 64 of the 30 available, so the label's width comes
    // out as -34. Tests pin this so that clamping would be noticed.
    EXPECT_EQ(box->_headerLabel()->frame(), QRectF(10, 10, -34, 44));
    EXPECT_EQ(box->_headerImageView()->frame(), QRectF(-24, 10, 44, 44));
    // The 10 is the height of 30 less both insets; header and separator bring it to -37.
    EXPECT_EQ(box->contentView()->frame().height(), 10.0 - 44 - 3);
}

TEST_F(BoxViewTest, HeaderImageIsTintedOnlyAtTheNextThemeChange)
{
    auto box = pfui::make<LMBoxView>(QRectF(0, 0, 300, 200));
    EXPECT_TRUE(box->_headerImageView()->image().isNull());
    const pfui::Image square = blackSquare();
    box->setHeaderImage(square);
    // Setting an image does not tint it; the theme's text colour is applied when a theme change
    // arrives.
    EXPECT_EQ(box->_headerImageView()->image(), square) << "shown untinted";

    LMThemeManager::defaultManager()->setCurrentTheme(theme("red text", 0x3984AC, 0xFF0000));
    const pfui::Image shown = box->_headerImageView()->image();
    EXPECT_NE(shown, square);
    EXPECT_EQ(centreOf(shown), qRgb(255, 0, 0));
    // Tinting has to work on a copy: the caller's image stays black, and headerImage() still
    // returns it for the next tint.
    EXPECT_EQ(centreOf(square), qRgb(0, 0, 0)) << "the original stays";
    EXPECT_EQ(box->headerImage(), square);
}

TEST_F(BoxViewTest, ThemeChangeRecoloursEveryBoxAtOnce)
{
    auto first = pfui::make<LMBoxView>(QRectF(0, 0, 300, 200));
    // Made through the title factory, so that both ways of creating a box are seen to follow the
    // theme.
    auto second = LMBoxView::initWithTitle("Second");
    LMThemeManager::defaultManager()->setCurrentTheme(theme("next", 0x112233, 0x445566));
    for (const auto &box : {first, second}) {
        EXPECT_EQ(box->backgroundColor()->rgbValue(), 0x112233u);
        EXPECT_EQ(box->_headerLabel()->textColor().rgbValue(), 0x445566u);
        EXPECT_EQ(box->_headerSeparator()->backgroundColor()->rgbValue(), 0x445566u);
    }
}

TEST_F(BoxViewTest, SettersReachTheHeader)
{
    auto box = pfui::make<LMBoxView>(QRectF(0, 0, 300, 200));
    box->setTitleFont(pfui::Font::systemFontOfSize(18));
    // The font is passed straight to the label, with no layout pass in between.
    EXPECT_EQ(box->_headerLabel()->font().pointSize(), 18.0);
    box->setTitle("Ping - 127.0.0.1");
    EXPECT_EQ(text(*box->_headerLabel()), "Ping - 127.0.0.1");

    // A replaced content view is stored only.
    auto oldContent = box->contentView();
    auto replacement = pfui::make<LMView>();
    box->setContentView(replacement);
    EXPECT_EQ(oldContent->superview(), box);
    EXPECT_EQ(replacement->superview(), nullptr);
}

} // namespace
