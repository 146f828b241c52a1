/*
 * Checks that an alert shows its texts as plain characters, cut to a length that a screen can
 * hold. withShownBox() runs a message box as a sheet on a window that is kept off the screen, and
 * labelShowing() finds the label by its exact text, so a wrong cut shows up as a missing label.
 */
#include <pfui/Alert.h>
#include <pfui/Application.h>
#include <pfui/Window.h>
#include <pfui/testing/ViewRendering.h>

#include <QLabel>
#include <QMessageBox>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace {

// Shows the alert as a sheet of an offscreen window and hands the box, while
// it is shown, to `inspect`.
template<typename Inspect>
void withShownBox(const std::shared_ptr<pfui::Alert> &alert, Inspect inspect)
{
    pfui::Application::ensureQtApplication();
    pfui::Alert::setTestResponder(nullptr);
    auto window = pfui::make<pfui::Window>(QRectF(0, 0, 600, 400), pfui::WindowStyleMaskTitled);
    window->widget()->setAttribute(Qt::WA_DontShowOnScreen, true);
    window->makeKeyAndOrderFront();
    alert->beginSheetModalForWindow(window);
    QMessageBox *box = nullptr;
    pfui::testing::processEventsUntil(
        [&] {
            // Takes a box only once it is visible; a hidden one leaves the earlier find in place.
            for (QMessageBox *shown : window->widget()->findChildren<QMessageBox *>())
                box = shown->isVisible() ? shown : box;
            return box != nullptr;
        },
        2.0);
    // A failed assertion returns from this function, before `inspect` could be given a null box.
    ASSERT_TRUE(box);
    inspect(*box);
    // Reached even when an assertion inside `inspect` fails, since that returns from the lambda
    // alone; the box is thus closed before the next row.
    box->done(0);
}

// The label that shows `text`, or none.
QLabel *labelShowing(QMessageBox &box, const QString &text)
{
    for (QLabel *label : box.findChildren<QLabel *>()) {
        if (label->text() == text)
            return label;
    }
    return nullptr;
}

TEST(AlertTest, TextsShowAsTheyAreAndOnlyAsMuchAsFitsAScreen)
{
    const std::string markup = "<b>no</b> <a href=\"https://example.invalid/\">link</a> "
                               "<img src=\"/usr/share/pixmaps/debian-logo.png\">";
    const std::string longLine(100'000, 'x');
    std::string manyLines;
    for (int i = 0; i < 1000; ++i)
        manyLines += "line " + std::to_string(i) + "\n";
    // A character written as two UTF-16 units across the cut.
    const std::string astral = std::string(1999, 'a') + "\xF0\x9F\x98\x80" + "tail";
    struct Row
    {
        const char *what;
        std::string text;
        QString shown;
    };
    const Row rows[] = {
        {"markup", markup, QString::fromStdString(markup)},
        {"a line without end", longLine, QString(2000, u'x') + u'\u2026'},
        {"many lines", manyLines,
         QString::fromStdString(manyLines.substr(0, manyLines.find("line 30\n") - 1)) + u'\u2026'},
        {"a cut through a character", astral, QString(1999, u'a') + u'\u2026'},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        for (const bool informative : {false, true}) {
            SCOPED_TRACE(informative ? "informative text" : "message text");
            auto alert = pfui::make<pfui::Alert>();
            alert->setMessageText(informative ? "The lookup failed." : row.text);
            if (informative)
                alert->setInformativeText(row.text);
            withShownBox(alert, [&](QMessageBox &box) {
                QLabel *label = labelShowing(box, row.shown);
                ASSERT_TRUE(label);
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
                EXPECT_FALSE(label->openExternalLinks());
                EXPECT_LT(box.sizeHint().height(), 1200);
            });
        }
    }
}

} // namespace
