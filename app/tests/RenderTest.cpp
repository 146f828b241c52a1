/*
 * Renders the main window and an alert sheet to PNG files, reads them back and checks size and
 * colour count to tell a drawn picture from a blank one. The fixture opens the main window before
 * each test and closes it afterwards. The last test writes no picture and looks for the live
 * message box among the window's child widgets.
 */
#include <Corvane/AppDelegate.h>
#include <Corvane/CorvaneApp.h>
#include <Corvane/testing/AppRenders.h>
#include <Corvane/testing/AppTesting.h>

#include <pfui/Alert.h>
#include <pfui/Application.h>
#include <pfui/Window.h>
#include <pfui/testing/ViewRendering.h>

#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QSet>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Distinct colours in the image: a blank render has one or two.
int colours(const QImage &image)
{
    // Samples every second pixel both ways, about a quarter of the image, so a colour found only
    // at odd coordinates is not counted. A null image gives 0.
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            seen.insert(image.pixel(x, y));
    }
    return static_cast<int>(seen.size());
}

QImage renderNamed(const std::string &name)
{
    // A missing or unreadable file gives a null QImage, so callers check isNull() first.
    return QImage(QString::fromStdString(appRenderDirectory() + "/" + name + ".png"));
}

class AppRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_shown = showMainWindow();
        ASSERT_TRUE(m_shown.window);
    }
    void TearDown() override { m_shown.closeMainWindow(); }

    TestWindow m_shown;
};

TEST_F(AppRenderTest, TheWindowShellRendersAtItsSize)
{
    // Without this, a picture left by an earlier run could satisfy the checks below.
    QFile::remove(QString::fromStdString(appRenderDirectory() + "/Window.png"));
    ASSERT_TRUE(writeAppRender("Window", *m_shown.window));
    const QImage image = renderNamed("Window");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), m_shown.window->widget()->size());
    EXPECT_GT(colours(image), 8);
}

TEST_F(AppRenderTest, AnAlertRendersAsItsSheetWhichClosesAgain)
{
    QFile::remove(QString::fromStdString(appRenderDirectory() + "/Alert.png"));
    auto alert = pfui::make<pfui::Alert>();
    alert->setMessageText("The lookup could not be completed.");
    alert->setInformativeText("The server did not answer.");
    alert->addButtonWithTitle("OK");
    ASSERT_TRUE(writeAlertRender("Alert", *alert, m_shown.window));
    const QImage image = renderNamed("Alert");
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 100);
    EXPECT_GT(colours(image), 4);
    for (QWidget *widget : m_shown.window->widget()->findChildren<QWidget *>())
        EXPECT_FALSE(widget->inherits("QMessageBox") && widget->isVisible());
}

TEST_F(AppRenderTest, AlertsCarryTheProgramsNameAsTheirTitle)
{
    pfui::Alert::setTestResponder(nullptr);
    auto alert = pfui::make<pfui::Alert>();
    alert->setMessageText("The lookup could not be completed.");
    alert->beginSheetModalForWindow(m_shown.window);
    QMessageBox *box = nullptr;
    pfui::testing::processEventsUntil(
        [&] {
            // A hidden box leaves an earlier hit in place, so the order of the children does not
            // matter.
            for (QMessageBox *shown : m_shown.window->widget()->findChildren<QMessageBox *>())
                box = shown->isVisible() ? shown : box;
            return box != nullptr;
        },
        2.0);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Corvane"));
    box->done(0);
}

} // namespace
