/*
 * Tests a text view controller loaded from an interface file, and the popover that shows it from a
 * button. The first fixture builds bare controllers and checks that they are separate, that text
 * reads back exactly and that the text is inset by ten points. The second derives from it and adds
 * a real on-screen window with a nested button, so that popover placement, lifetime and rendering
 * can be checked. In both, base set-up must run before a controller is made, and popover tests
 * find their popover by searching the shown ones for the controller they were given.
 */
#include <Corvane/CorvaneApp.h>
#include <Corvane/TextModePopover.h>
#include <Corvane/TextModeViewController.h>
#include <Corvane/testing/AppTesting.h>

#include <pfui/Button.h>
#include <pfui/ClipView.h>
#include <pfui/Popover.h>
#include <pfui/View.h>
#include <pfui/Window.h>
#include <pfui/testing/ViewRendering.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>

#include <gtest/gtest.h>

namespace {

class TextModeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setUpProgramForTests();
        registerAppInterfaceClasses();
    }

    // A load failure is recorded with the error's description and null is returned, so callers
    // must assert the result before using it. EXPECT is needed here because the ASSERT macros work
    // only in functions returning void.
    static std::shared_ptr<TextModeViewController> make()
    {
        pf::OptError error;
        auto controller = TextModeViewController::fromInterfaceFile(error);
        EXPECT_TRUE(controller) << (error ? error->localizedDescription() : "");
        if (controller)
            controller->view();
        return controller;
    }
};

TEST_F(TextModeTest, TheFileGivesANewControllerWithItsTextView)
{
    auto first = make();
    auto second = make();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    ASSERT_TRUE(first->scrollView());
    ASSERT_TRUE(first->textView());
    EXPECT_EQ(first->textView(), first->scrollView()->contentView()->documentView());
    EXPECT_NE(first->textView(), second->textView());
    // Two distinct view pointers could still share one document, so writing to one controller and
    // reading the other checks the contents too.
    first->setText("first");
    EXPECT_EQ(second->text(), "");
}

TEST_F(TextModeTest, TheTextReadsBackExactlyAsWritten)
{
    auto controller = make();
    ASSERT_TRUE(controller);
    // Qt's toPlainText turns U+2028 into a newline and U+00A0 into a plain space, so a getter
    // relying on it alone would fail the fifth entry. The empty string comes last, after non-empty
    // text, so it also checks that old text is cleared.
    const std::string texts[] = {
        "icmp_seq,host,bytes,time\n0,127.0.0.1,64,0.041\n",
        "; <<>> answer\n;; ->>HEADER<<- opcode: QUERY, status: NOERROR\n\ttabs\tkept",
        "Zoë, Café, 東京\n",
        "icmp_seq,host\r\n0,127.0.0.1\r\n",
        "line\u2028separator and\u00a0no-break space",
        "\n\n",
        "",
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        controller->setText(text);
        EXPECT_EQ(controller->text(), text);
        EXPECT_EQ(controller->textView()->string(), text);
    }
    // Also by message, as the screens may reach it.
    auto &table = controller->classMethodTable();
    table.send(controller.get(), pfui::MethodTable::Kind::Instance,
               "setText:", {std::string("by message")});
    // The result arrives type-erased: it must be present before it is dereferenced, and any_cast
    // throws if it holds anything but a std::string.
    const auto read = table.send(controller.get(), pfui::MethodTable::Kind::Instance, "text");
    ASSERT_TRUE(read);
    EXPECT_EQ(std::any_cast<std::string>(*read), "by message");
}

TEST_F(TextModeTest, TheTextStartsTenPointsInFromEachSide)
{
    auto controller = make();
    ASSERT_TRUE(controller);
    auto textView = controller->textView();
    EXPECT_EQ(textView->textContainerInset(), QSizeF(10.0, 10.0));
    // Where the editor puts the first character, before and after the
    // text is replaced (which rebuilds the document's frame).
    for (const std::string &text : {std::string(), std::string("a,b\n1,2\n")}) {
        SCOPED_TRACE(text);
        controller->setText(text);
        auto *editor = static_cast<QTextEdit *>(textView->widget());
        QTextDocument *document = editor->document();
        // The width the editor gives its document once it is on screen.
        document->setTextWidth(textView->frame().width());
        // The block's rectangle is in document coordinates, so the first block's left and top are
        // the margins themselves. One unit of tolerance is allowed for layout.
        const QRectF start = document->documentLayout()->blockBoundingRect(document->begin());
        EXPECT_NEAR(start.left(), 10, 1);
        EXPECT_NEAR(start.top(), 10, 1);
        // The first block says nothing about the far sides, so the right and bottom margins are
        // read from the root frame's format.
        const QTextFrameFormat margins = editor->document()->rootFrame()->frameFormat();
        EXPECT_EQ(margins.rightMargin(), 10.0);
        EXPECT_EQ(margins.bottomMargin(), 10.0);
    }
}

class TextModePopoverTest : public TextModeTest
{
protected:
    void SetUp() override
    {
        TextModeTest::SetUp();
        const QRectF area(QApplication::primaryScreen()->availableGeometry());
        m_window = pfui::make<pfui::Window>(
            QRectF(area.left() + 40, area.top() + 40, 700, area.height() - 80),
            pfui::WindowStyleMaskBorderless);
        // The button sits in a panel rather than directly in the window, so its own x of 200
        // becomes 250 in the content view. Placement that ignored the parent's offset would miss
        // by 50.
        m_panel = pfui::make<pfui::View>(QRectF(50, 30, 600, 400));
        m_window->contentView()->addSubview(m_panel);
        m_button = pfui::make<pfui::Button>(QRectF(200, 20, 90, 24));
        m_button->setTitle("Text");
        m_panel->addSubview(m_button);
        m_window->makeKeyAndOrderFront();
    }
    void TearDown() override
    {
        for (const auto &popover : pfui::Popover::shownPopovers())
            popover->close();
        m_window->close();
    }

    // Matches by controller address and returns null when no shown popover holds that controller.
    static std::shared_ptr<pfui::Popover> popoverOf(const TextModeViewController &controller)
    {
        for (const auto &popover : pfui::Popover::shownPopovers())
            if (popover->contentViewController().get() == &controller)
                return popover;
        return nullptr;
    }

    std::shared_ptr<pfui::Window> m_window;
    std::shared_ptr<pfui::View> m_panel;
    std::shared_ptr<pfui::Button> m_button;
};

TEST_F(TextModePopoverTest, EachPressShowsANewTransientPopoverBelowTheButton)
{
    // Held weakly so that the test itself does not keep the first controller alive and spoil the
    // release check at the end.
    std::weak_ptr<TextModeViewController> firstController;
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        // On the second pass this closes the popover from the first, which is what should let its
        // controller go.
        for (const auto &popover : pfui::Popover::shownPopovers())
            popover->close();
        auto controller = showTextModePopover(m_button);
        ASSERT_TRUE(controller);
        // On the first pass the weak pointer is empty, so this compares with null; the comparison
        // between controllers happens on the second.
        EXPECT_NE(controller, firstController.lock());
        auto popover = popoverOf(*controller);
        ASSERT_TRUE(popover);
        EXPECT_EQ(popover->behavior(), pfui::Popover::Behavior::Transient);
        EXPECT_EQ(popover->shownEdge(), pfui::RectEdge::MaxY);
        // Below the button's frame, centred on it.
        const QRectF button(m_button->widget()->mapToGlobal(QPointF(0, 0)),
                            m_button->frame().size());
        // QRectF's bottom is top plus height, so touching edges compare equal. With a button at
        // global x 290 and width 90, both centres should be 335.
        const QRectF frame = popover->window()->frame();
        EXPECT_EQ(frame.top(), button.bottom());
        EXPECT_EQ(frame.center().x(), button.center().x());
        controller->setText("icmp_seq,host,bytes,time\n0,127.0.0.1,64,0.041\n");
        EXPECT_EQ(controller->text(), "icmp_seq,host,bytes,time\n0,127.0.0.1,64,0.041\n");
        if (press == 0)
            firstController = controller;
    }
    // The caller held nothing: a closed popover lets its controller go.
    EXPECT_TRUE(pfui::testing::processEventsUntil([&] { return firstController.expired(); }, 5.0));
}

TEST_F(TextModePopoverTest, OnlyAButtonOpensIt)
{
    // The two senders are a view that is not a button and a null pointer; each must give no
    // controller and leave no popover shown.
    for (const std::shared_ptr<pfui::Object> &sender :
         {std::static_pointer_cast<pfui::Object>(m_panel), std::shared_ptr<pfui::Object>()}) {
        EXPECT_FALSE(showTextModePopover(sender));
        EXPECT_TRUE(pfui::Popover::shownPopovers().empty());
    }
    // A button outside any view has no frame to open at.
    EXPECT_FALSE(showTextModePopover(pfui::make<pfui::Button>(QRectF(0, 0, 40, 20))));
    EXPECT_TRUE(pfui::Popover::shownPopovers().empty());
}

TEST_F(TextModePopoverTest, RendersItsText)
{
    auto controller = showTextModePopover(m_button);
    ASSERT_TRUE(controller);
    controller->setText("icmp_seq,host,bytes,time\n"
                        "0,127.0.0.1,64,0.041\n"
                        "1,127.0.0.1,64,0.038\n"
                        "2,127.0.0.1,64,0.044\n\n\n"
                        "--- localhost ping statistics ---\n"
                        "3 packets transmitted, 3 packets received, 0.0% packet loss\n"
                        "round-trip min/avg/max/stddev = 0.038/0.041/0.044/0.002 ms");
    auto popover = popoverOf(*controller);
    ASSERT_TRUE(popover);
    // The condition is never true, so events are processed for the whole 0.05 seconds before
    // rendering, and the result is deliberately ignored.
    pfui::testing::processEventsUntil([] { return false; }, 0.05);
    const QImage image = pfui::testing::renderView(*popover->window()->contentView());
    // The picture is not compared with a reference: the test passes if an image is produced and
    // can be saved.
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(pfui::testing::savePng(image, std::string(CORVANE_RENDER_DIR) + "/TextMode.png"));
}

} // namespace
