#include <Corvane/CorvaneApp.h>
#include <Corvane/TextModeViewController.h>
#include <Corvane/testing/AppTesting.h>

#include <pfui/ClipView.h>
#include <pfui/View.h>

#include <QAbstractTextDocumentLayout>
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
    first->setText("first");
    EXPECT_EQ(second->text(), "");
}

TEST_F(TextModeTest, TheTextReadsBackExactlyAsWritten)
{
    auto controller = make();
    ASSERT_TRUE(controller);
    const std::string texts[] = {
        "icmp_seq,host,bytes,time\n0,127.0.0.1,64,0.041\n",
        "; <<>> answer\n;; ->>HEADER<<- opcode: QUERY, status: NOERROR\n\ttabs\tkept",
        "Zoë, Café, 東京\n",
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
        const QRectF start = document->documentLayout()->blockBoundingRect(document->begin());
        EXPECT_NEAR(start.left(), 10, 1);
        EXPECT_NEAR(start.top(), 10, 1);
        const QTextFrameFormat margins = editor->document()->rootFrame()->frameFormat();
        EXPECT_EQ(margins.rightMargin(), 10.0);
        EXPECT_EQ(margins.bottomMargin(), 10.0);
    }
}

} // namespace
