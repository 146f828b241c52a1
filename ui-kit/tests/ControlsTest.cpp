/*
 * Checks the kit's small controls one by one: their colours, their sizes and the moment a change
 * takes effect. Every test starts with the shared theme manager reset to the placeholder theme,
 * since one of them switches the current theme. A control is built alone, or inside a plain
 * container with constraints where layout has to size it, and its frame, attributes or pixels are
 * then read back. Some setters act at once, while others only ask for layout, so several tests
 * compare the state before and after layoutSubtreeIfNeeded().
 */
#include <Lumenkit/LMBarButton.h>
#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMImageAdditions.h>
#include <Lumenkit/LMKeyedLabel.h>
#include <Lumenkit/LMLineProgressView.h>
#include <Lumenkit/LMSearchField.h>
#include <Lumenkit/LMSearchFieldCell.h>
#include <Lumenkit/LMTextAdditions.h>
#include <Lumenkit/LMThemeManager.h>
#include <Lumenkit/LMToolbar.h>

#include <pfui/GraphicsContext.h>
#include <pfui/LayoutConstraint.h>
#include <pfui/testing/ViewRendering.h>

#include <QPainter>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

// A 12 by 12 image with an opaque disc and clear corners, so tinting can be checked on both kinds
// of pixel: (6, 6) lies in the disc and (0, 0) outside it.
pfui::Image blackDot()
{
    pfui::Image image = pfui::Image::withSize(QSizeF(12, 12));
    image.lockFocus();
    // The current context belongs to the image only between lockFocus() and unlockFocus(), so the
    // painter must not be used after the latter.
    QPainter &painter = pfui::GraphicsContext::current()->painter();
    painter.setBrush(Qt::black);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(0, 0, 12, 12));
    image.unlockFocus();
    return image;
}

class ControlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto manager = LMThemeManager::defaultManager();
        // The manager is shared by the whole process. Emptying it first keeps a theme set by an
        // earlier test from deciding the tints checked here.
        manager->emptyThemes();
        manager->initDefaults(LMTheme::placeholderTheme());
    }
};

TEST_F(ControlsTest, TintingKeepsAlphaAndTakesTheColour)
{
    const pfui::Image dot = blackDot();
    const pfui::Image orange = tintWithColor(dot, LMColorFromRGB(0xFF8000));
    EXPECT_EQ(orange.size(), dot.size());
    const QImage before = dot.bitmap();
    const QImage after = orange.bitmap();
    // The middle, a clear corner, and a point near the left edge of the disc. The colour is
    // compared only at full opacity, because a clear pixel has no colour to compare.
    for (QPoint p : {QPoint(6, 6), QPoint(0, 0), QPoint(1, 6)}) {
        EXPECT_EQ(qAlpha(after.pixel(p)), qAlpha(before.pixel(p)));
        if (qAlpha(after.pixel(p)) == 255) {
            EXPECT_EQ(QColor(after.pixel(p)), QColor(0xFF, 0x80, 0x00));
        }
    }
    // `before` was read from dot after the tint call, so black here shows that tinting worked on a
    // copy.
    EXPECT_EQ(QColor(before.pixel(6, 6)), QColor(Qt::black)) << "the receiver is unchanged";

    const pfui::Image clear = pfui::Image::withSize(QSizeF(8, 5));
    const pfui::Image tintedClear = tintWithColor(clear, pfui::Color::red());
    EXPECT_EQ(tintedClear.size(), QSizeF(8, 5));
    // The result is optional, so it is checked before it is used. A clear image of 8 by 5 still
    // gives a bitmap, while a size of 0 by 0 gives none.
    auto bitmap = CGImage(tintedClear);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(
        pfui::testing::countPixels(*bitmap, bitmap->rect(), [](QColor c) { return c.alpha() > 0; }),
        0);
    EXPECT_FALSE(CGImage(pfui::Image::withSize(QSizeF(0, 0))).has_value());
}

TEST_F(ControlsTest, BarButtonTintsItsTemplateWhenSet)
{
    auto button = pfui::make<LMBarButton>(QRectF(0, 0, 50, 20));
    EXPECT_FALSE(button->isBordered());
    EXPECT_EQ(button->bezelStyle(), pfui::Button::BezelStyle::RegularSquare);
    EXPECT_EQ(button->intrinsicContentSize(), QSizeF(32, 32));
    EXPECT_TRUE(button->imageTemplate().isNull());

    // The tint is taken from the current theme during this call, and the result is stored as the
    // button's image.
    button->setImageTemplate(blackDot());
    EXPECT_EQ(QColor(button->image().bitmap().pixel(6, 6)), QColor(0xFF, 0x80, 0x00));
    EXPECT_EQ(button->intrinsicContentSize(), QSizeF(32, 32)) << "whatever its image";

    // Later theme changes wait until the template is set again.
    auto green = pfui::make<LMTheme>("green", LMColorFromRGB(0x00FF00), LMColorFromRGB(0),
                                     LMColorFromRGB(0), LMColorFromRGB(0));
    LMThemeManager::defaultManager()->setCurrentTheme(green);
    EXPECT_EQ(QColor(button->image().bitmap().pixel(6, 6)), QColor(0xFF, 0x80, 0x00));
    // Passing the same template again has to tint again. A setter that returned early on an equal
    // value would leave the button orange.
    button->setImageTemplate(button->imageTemplate());
    EXPECT_EQ(QColor(button->image().bitmap().pixel(6, 6)), QColor(0x00, 0xFF, 0x00));

    // A null template clears the visible image too, so no tinted picture stays behind.
    button->setImageTemplate(pfui::Image());
    EXPECT_TRUE(button->image().isNull());

    button->setBordered(true);
    // didInit() applies the button's fixed look again and so undoes the border set just before.
    button->didInit();
    EXPECT_FALSE(button->isBordered());
}

TEST_F(ControlsTest, TextAdditionsReadAndWriteTheWholeString)
{
    auto textView = pfui::make<pfui::TextView>();
    // Must be asked before text(), which changes the view as it reads.
    EXPECT_FALSE(textView->hasString());
    EXPECT_EQ(text(*textView), "");
    EXPECT_TRUE(textView->hasString()) << "reading stores the empty string first";
    setText(*textView, "Wait...");
    EXPECT_EQ(text(*textView), "Wait...");
    EXPECT_EQ(textView->string(), "Wait...");

    auto field = pfui::make<pfui::TextField>();
    setText(*field, "8.8.8.8");
    EXPECT_EQ(field->stringValue(), "8.8.8.8");
    EXPECT_EQ(text(*field), "8.8.8.8");
}

TEST_F(ControlsTest, SearchFieldIsAlways32High)
{
    auto field = pfui::make<LMSearchField>(pfui::Coder(QRectF(0, 0, 200, 32)));
    field->setFrame(QRectF(10, 20, 300, 50));
    EXPECT_EQ(field->frame(), QRectF(10, 20, 300, 32));
    // Only the sign of the width is dropped: x stays at 10, whereas QRectF::normalized() would
    // move it to -110. The height of 5 is raised to 32, just as 50 was lowered to it above.
    field->setFrame(QRectF(10, 20, -120, 5));
    EXPECT_EQ(field->frame(), QRectF(10, 20, 120, 32)) << "width taken as positive";
    // A width of -1 means no preferred width, so in a constraint layout the width has to come from
    // elsewhere.
    EXPECT_EQ(field->intrinsicContentSize(), QSizeF(-1, 32));

    auto cell = std::dynamic_pointer_cast<LMSearchFieldCell>(field->cell());
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->cellSize().height(), 32);
    for (const QRectF &bounds : {QRectF(0, 0, 10, 10), QRectF(0, 0, 400, 90)})
        EXPECT_EQ(cell->cellSizeForBounds(bounds).height(), 32);
    EXPECT_EQ(cell->textColor(), pfui::Color::white());
    EXPECT_EQ(cell->focusRingType(), pfui::FocusRingType::None);
    EXPECT_TRUE(cell->bgPath());
}

TEST_F(ControlsTest, SearchFieldTakesItsHeightFromConstraints)
{
    auto container = pfui::make<pfui::View>(QRectF(0, 0, 400, 100));
    auto field = pfui::make<LMSearchField>(pfui::Coder(QRectF(0, 0, 10, 10)));
    container->addSubview(field);
    // Turned off so that the 10 by 10 starting frame does not become constraints that compete with
    // those below.
    field->setTranslatesAutoresizingMaskIntoConstraints(false);
    using A = pfui::LayoutConstraint::Attribute;
    using R = pfui::LayoutConstraint::Relation;
    // These fix the left edge, the right edge and the top, but no height, which the field must
    // supply as 32. The right edge is 400 - 20 = 380, so the width is 380 - 20 = 360.
    container->addConstraints({
        pfui::LayoutConstraint::constraintWithItem(field, A::Leading, R::Equal, container,
                                                   A::Leading, 1, 20),
        pfui::LayoutConstraint::constraintWithItem(field, A::Trailing, R::Equal, container,
                                                   A::Trailing, 1, -20),
        pfui::LayoutConstraint::constraintWithItem(field, A::Top, R::Equal, container, A::Top, 1,
                                                   16),
    });
    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(field->frame(), QRectF(20, 16, 360, 32));
}

TEST_F(ControlsTest, ToolbarPrefers64HighAndNoWidth)
{
    auto toolbar = pfui::make<LMToolbar>(QRectF(0, 0, 10, 10));
    EXPECT_EQ(toolbar->intrinsicContentSize(), QSizeF(-1, 64));
    // The kit's own size query states no preference in either direction. The 64 seen after layout
    // comes from intrinsicContentSize() alone.
    EXPECT_EQ(toolbar->lmIntrinsicContentSize(), QSizeF(-1, -1));

    auto screen = pfui::make<pfui::View>(QRectF(0, 0, 500, 300));
    screen->addSubview(toolbar);
    toolbar->setTranslatesAutoresizingMaskIntoConstraints(false);
    using A = pfui::LayoutConstraint::Attribute;
    using R = pfui::LayoutConstraint::Relation;
    screen->addConstraints({
        pfui::LayoutConstraint::constraintWithItem(toolbar, A::Leading, R::Equal, screen,
                                                   A::Leading, 1, 0),
        pfui::LayoutConstraint::constraintWithItem(toolbar, A::Trailing, R::Equal, screen,
                                                   A::Trailing, 1, 0),
        pfui::LayoutConstraint::constraintWithItem(toolbar, A::Top, R::Equal, screen, A::Top, 1, 0),
    });
    screen->layoutSubtreeIfNeeded();
    EXPECT_EQ(toolbar->frame(), QRectF(0, 0, 500, 64));
}

TEST_F(ControlsTest, KeyedLabelSizesItselfToItsText)
{
    auto label = pfui::make<LMKeyedLabel>(QRectF(7, 9, 300, 300));
    EXPECT_EQ(label->keyText(), "");
    EXPECT_EQ(label->font(), pfui::Font::boldSystemFontOfSize(11));
    EXPECT_EQ(label->cornerRadius(), 4.0);
    EXPECT_EQ(label->padding(), QSizeF(4, 2));
    EXPECT_FALSE(label->isOpaque());
    const double emptyHeight = pfui::sizeWithAttributes("", label->textAttributes()).height();
    // The width is the two texts plus four times the horizontal padding, and the height is the
    // key's height plus twice the vertical padding. With padding (4, 2) and no text that gives 16
    // and 4 + emptyHeight.
    EXPECT_EQ(label->intrinsicContentSize(), QSizeF(16, 4 + emptyHeight));

    label->setKeyText("IPv4");
    label->setValueText("10.0.0.1");
    const auto [key, value] = label->measuredSizes();
    const QSizeF preferred(key.width() + value.width() + 16, key.height() + 4);
    EXPECT_EQ(label->intrinsicContentSize(), preferred);
    label->setPadding(QSizeF(6, 3));
    // Four times 6 is 24 instead of 16, and twice 3 is 6 instead of 4: hence 8 wider and 2 higher.
    EXPECT_EQ(label->intrinsicContentSize(), QSizeF(preferred.width() + 8, preferred.height() + 2));

    EXPECT_TRUE(label->needsLayout());
    label->layoutSubtreeIfNeeded();
    // Layout keeps the origin (7, 9) and replaces the 300 by 300 size given at the start.
    EXPECT_EQ(label->frame(), QRectF(QPointF(7, 9), label->intrinsicContentSize()));
    EXPECT_EQ(label->backgroundColor(), pfui::Color::clear());
}

TEST_F(ControlsTest, KeyedLabelDrawsInTheTintOrWhite)
{
    auto label = pfui::make<LMKeyedLabel>();
    EXPECT_EQ(label->textAttributes().foregroundColor, pfui::Color::white());
    // Clears the pending layout first, so that the flag checked below can only come from the tint
    // change.
    label->layoutSubtreeIfNeeded();
    label->setTintColor(pfui::Color::red());
    EXPECT_EQ(label->textAttributes().foregroundColor, pfui::Color::red());
    EXPECT_TRUE(label->needsLayout()) << "a tint change asks for layout and display";
    EXPECT_TRUE(label->needsDisplay());
}

TEST_F(ControlsTest, LineProgressClampsAndFillsAtLayout)
{
    auto bar = pfui::make<LMLineProgressView>(QRectF(0, 0, 200, 6));
    struct Case
    {
        double given;
        double stored;
    };
    // NaN ends at the upper limit. A clamp written with other comparisons could let it through,
    // and the width of the fill is computed from this value.
    for (const Case &c : {Case {1.5, 1.0}, Case {-0.1, 0.0}, Case {0.0, 0.0}, Case {0.4, 0.4},
                          Case {std::numeric_limits<double>::quiet_NaN(), 1.0}}) {
        bar->setProgress(c.given);
        EXPECT_EQ(bar->progress(), c.stored) << c.given;
    }
    EXPECT_EQ(bar->_innerView()->superview(), nullptr) << "added at the first layout";
    // The setter stores the number and asks for layout. The inner view keeps its empty frame until
    // layout runs.
    bar->setProgress(0.25);
    EXPECT_TRUE(bar->needsLayout());
    EXPECT_EQ(bar->_innerView()->frame(), QRectF());
    bar->layoutSubtreeIfNeeded();
    EXPECT_EQ(bar->_innerView()->superview(), bar);
    // A quarter of 200 is 50, over the bar's full height of 6.
    EXPECT_EQ(bar->_innerView()->frame(), QRectF(0, 0, 50, 6));

    bar->setTintColor(LMColorFromRGB(0xFF8000));
    EXPECT_EQ(bar->_innerView()->backgroundColor(), LMColorFromRGB(0xFF8000)) << "at once";
}

} // namespace
