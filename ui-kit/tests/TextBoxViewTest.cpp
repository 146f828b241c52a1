/*
 * Checks a box that shows read-only text in a scroll view: its set-up, its wrapping, its colours
 * under a theme change and the time that large texts take. Tests write the text through a helper
 * and then read the text view's own properties or reach the QTextEdit behind it. Frames are
 * compared only after a layout pass. The timed tests also draw the box inside the measured span,
 * so that layout work put off until drawing is counted too.
 */
#include "KitTestTheme.h"

#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMTextAdditions.h>
#include <Lumenkit/LMTextBoxView.h>
#include <Lumenkit/LMThemeManager.h>

#include <pfui/testing/ViewRendering.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using TextBoxViewTest = ThemedViewTest;

// The alias reuses the themed fixture unchanged while giving these tests a suite name of their
// own.
TEST_F(TextBoxViewTest, NewBoxShowsAReadOnlyTransparentScrollingText)
{
    auto box = pfui::make<LMTextBoxView>(QRectF(0, 0, 300, 200));
    box->layoutSubtreeIfNeeded();
    auto scroll = box->scrollView();
    auto textView = box->textView();
    EXPECT_EQ(scroll->superview(), box->contentView());
    EXPECT_EQ(scroll->documentView(), textView);
    EXPECT_EQ(scroll->autoresizingMask(), pfui::ViewWidthSizable | pfui::ViewHeightSizable);
    EXPECT_FALSE(scroll->drawsBackground());
    EXPECT_EQ(scroll->borderType(), pfui::ScrollView::BorderType::NoBorder);
    EXPECT_TRUE(scroll->hasVerticalScroller());
    EXPECT_FALSE(scroll->hasHorizontalScroller());

    EXPECT_FALSE(textView->isEditable());
    EXPECT_TRUE(textView->isSelectable());
    EXPECT_FALSE(textView->drawsBackground());
    EXPECT_EQ(textView->backgroundColor(), pfui::Color::clear());
    EXPECT_EQ(textView->textColor().rgbValue(), 0xFFFFFFu);
    EXPECT_EQ(textView->font().pointSize(), 14.0);
    // The text grows downwards only and takes its width from the view, which is what makes it wrap
    // instead of running off to the side.
    EXPECT_TRUE(textView->isVerticallyResizable());
    EXPECT_FALSE(textView->isHorizontallyResizable());
    EXPECT_TRUE(textView->widthTracksTextView());
    EXPECT_EQ(text(*textView), "");
    EXPECT_EQ(scroll->frame().size(), box->contentView()->frame().size())
        << "follows the content view";
}

TEST_F(TextBoxViewTest, LongTextWrapsAndScrollsOnlyVertically)
{
    auto box = pfui::make<LMTextBoxView>(QRectF(0, 0, 300, 200));
    box->layoutSubtreeIfNeeded();
    std::string lines;
    // Sixty lines are far more than a box 200 high can show, so the text has to scroll.
    for (int i = 0; i < 60; ++i)
        lines += "Registrant Organization: A rather long organisation name that wraps\n";
    setText(*box->textView(), lines);
    auto *editor = dynamic_cast<QTextEdit *>(box->textView()->widget());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_EQ(editor->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Either showing the bar as needed or showing it all the time passes; only a bar that is
    // switched off fails.
    EXPECT_NE(editor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // A resize keeps the text in the box, wrapped at the new width.
    box->setFrame(QRectF(0, 0, 500, 260));
    box->layoutSubtreeIfNeeded();
    // The content view is 20 narrower and 67 lower than the box: 500 - 20 = 480 and 260 - 67 =
    // 193.
    EXPECT_EQ(box->scrollView()->frame().size(), QSizeF(480, 193));
    EXPECT_EQ(box->textView()->frame().width(), 480.0);
}

TEST_F(TextBoxViewTest, ALongLineWithoutABlankWrapsInLinearTime)
{
    // A hostile whois server's output: half a megabyte in one line. Wrapped
    // at words, it took Qt about twenty seconds to lay out.
    auto box = pfui::make<LMTextBoxView>(QRectF(0, 0, 500, 400));
    box->layoutSubtreeIfNeeded();
    // The only blank comes after "Registrar:", so 524,288 letters follow without a place to break
    // between words.
    const std::string line = "Registrar: " + std::string(512 * 1024, 'A');
    const auto started = std::chrono::steady_clock::now();
    setText(*box->textView(), line + "\nRegistrar URL: http://example.test/\n");
    auto *editor = dynamic_cast<QTextEdit *>(box->textView()->widget());
    ASSERT_TRUE(editor);
    pfui::testing::renderView(*box);
    // The new width forces the long line to be wrapped a second time, within the same time limit.
    box->setFrame(QRectF(0, 0, 600, 400));
    box->layoutSubtreeIfNeeded();
    pfui::testing::renderView(*box);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    // The text must come back unchanged, so the long line may not be split by putting breaks into
    // the string.
    EXPECT_EQ(box->textView()->string(), line + "\nRegistrar URL: http://example.test/\n");

    // Ordinary text after it wraps between words again, without the long
    // line being laid out that way on the way.
    const auto replaced = std::chrono::steady_clock::now();
    setText(*box->textView(), "Registrant Organization: A rather long organisation name");
    pfui::testing::renderView(*box);
    EXPECT_LT(std::chrono::steady_clock::now() - replaced, std::chrono::seconds(3));
    // The usual mode must be back, so any other way of wrapping used for the long line may not
    // outlast it.
    EXPECT_EQ(editor->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
}

TEST_F(TextBoxViewTest, ALongOutputIsLaidOutOnceAndKeepsTheBoxsLook)
{
    // What a lookup screen shows at most. Font, colours and margins applied
    // after the text laid it out again for each: replacing a shown text of
    // this size took six times as long as showing it first.
    auto box = pfui::make<LMTextBoxView>(QRectF(0, 0, 500, 400));
    box->layoutSubtreeIfNeeded();
    // Set before any text, so that both the first text and its replacement have to keep a font
    // chosen by the caller.
    box->textView()->setFont(pfui::Font::monospacedFontOfSize(12));
    std::string output;
    // Stops after the line that brings the text to 4 MiB or more. The running number makes each
    // line different.
    for (int i = 0; output.size() < 4u * 1024 * 1024; ++i)
        output += "host" + std::to_string(i) + ".example.test.\t3600\tIN\tA\t192.0.2.1\n";
    // Swapping the halves gives a text of the same length but different content, so the two
    // timings are comparable and the second write is a real change.
    const std::string replacement
        = output.substr(output.size() / 2) + output.substr(0, output.size() / 2);
    const auto timed = [&](const std::string &text) {
        const auto started = std::chrono::steady_clock::now();
        setText(*box->textView(), text);
        pfui::testing::renderView(*box);
        return std::chrono::steady_clock::now() - started;
    };
    // The order matters: the first call fills an empty box, the second replaces a text already
    // shown.
    const auto first = timed(output);
    const auto replaced = timed(replacement);
    // The limit is relative, so it holds on slow machines too; the 200 ms absorb noise when both
    // times are short. If the first takes 1 s, the second may take 2.2 s, while six times as long
    // would fail.
    EXPECT_LT(replaced, 2 * first + std::chrono::milliseconds(200))
        << "first " << std::chrono::duration<double>(first).count() << " s, replaced in "
        << std::chrono::duration<double>(replaced).count() << " s";
    EXPECT_EQ(box->textView()->string(), replacement);

    auto *editor = dynamic_cast<QTextEdit *>(box->textView()->widget());
    ASSERT_TRUE(editor);
    // Looks at both ends of the text. The swap can cut a line anywhere, even right after its line
    // break, which would leave the last block empty; the block before it is a whole line in either
    // case.
    for (const QTextBlock &block :
         {editor->document()->begin(), editor->document()->lastBlock().previous()}) {
        QTextCursor cursor(block);
        // A cursor reports the format of the character before it, so it has to step past the
        // block's first character to read that one's format.
        cursor.movePosition(QTextCursor::NextCharacter);
        const QTextCharFormat format = cursor.charFormat();
        // QColor::rgb() carries alpha in its top byte; the mask removes it, so white is 0xFFFFFF
        // and not 0xFFFFFFFF.
        EXPECT_EQ(format.foreground().color().rgb() & 0xFFFFFFu,
                  box->textView()->textColor().rgbValue());
        const QFont font = box->textView()->font().toQFont();
        EXPECT_EQ(format.font().family(), font.family());
        // A QFont is sized in points or in pixels and reports -1 for the other, so both are
        // compared.
        EXPECT_EQ(format.font().pointSizeF(), font.pointSizeF());
        EXPECT_EQ(format.font().pixelSize(), font.pixelSize());
    }
}

TEST_F(TextBoxViewTest, ThemeChangeRecoloursTheTextAtOnce)
{
    auto box = pfui::make<LMTextBoxView>(QRectF(0, 0, 300, 200));
    setText(*box->textView(), "Wait...");
    LMThemeManager::defaultManager()->setCurrentTheme(kitTheme("dark", 0x202020));
    // Read with no layout or drawing in between, so the new colour must already be set when
    // setCurrentTheme returns.
    EXPECT_EQ(box->textView()->textColor().rgbValue(), 0x202020u);
    EXPECT_EQ(box->textView()->backgroundColor(), pfui::Color::clear());
    EXPECT_EQ(text(*box->textView()), "Wait...");
}

TEST_F(TextBoxViewTest, SampleTextIsElevenLines)
{
    auto box = pfui::make<LMTextBoxView>(QRectF(0, 0, 300, 200));
    const std::string sample = box->_randomText();
    // Eleven lines of 125 characters, line break included, make 1375. The last line starts at 1250
    // and must equal the first.
    EXPECT_EQ(sample.size(), 1375u);
    EXPECT_EQ(sample.substr(0, 125), sample.substr(1250));
    EXPECT_EQ(std::count(sample.begin(), sample.end(), '\n'), 11);
    box->prepareForInterfaceBuilder();
    // The text shown has to equal the one fetched earlier, so the sample must be the same each
    // time.
    EXPECT_EQ(text(*box->textView()), sample);
}

} // namespace
