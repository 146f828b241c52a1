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
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            seen.insert(image.pixel(x, y));
    }
    return static_cast<int>(seen.size());
}

QImage renderNamed(const std::string &name)
{
    return QImage(QString::fromStdString(appRenderDirectory() + "/" + name + ".png"));
}

class AppRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The delegate reads the program information when it is made.
        setUpProgramForTests();
        m_delegate = pfui::make<AppDelegate>();
        m_window = showMainWindow(m_delegate);
        ASSERT_TRUE(m_window);
    }
    void TearDown() override
    {
        if (m_window)
            m_window->close();
        settle();
        pfui::Application::shared().setMainMenu(nullptr);
        pfui::Application::shared().setDelegate(nullptr);
    }

    std::shared_ptr<AppDelegate> m_delegate;
    std::shared_ptr<pfui::Window> m_window;
};

TEST_F(AppRenderTest, TheWindowShellRendersAtItsSize)
{
    QFile::remove(QString::fromStdString(appRenderDirectory() + "/Window.png"));
    ASSERT_TRUE(writeAppRender("Window", *m_window));
    const QImage image = renderNamed("Window");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), m_window->widget()->size());
    EXPECT_GT(colours(image), 8);
}

TEST_F(AppRenderTest, AnAlertRendersAsItsSheetWhichClosesAgain)
{
    QFile::remove(QString::fromStdString(appRenderDirectory() + "/Alert.png"));
    auto alert = pfui::make<pfui::Alert>();
    alert->setMessageText("The lookup could not be completed.");
    alert->setInformativeText("The server did not answer.");
    alert->addButtonWithTitle("OK");
    ASSERT_TRUE(writeAlertRender("Alert", *alert, m_window));
    const QImage image = renderNamed("Alert");
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 100);
    EXPECT_GT(colours(image), 4);
    for (QWidget *widget : m_window->widget()->findChildren<QWidget *>())
        EXPECT_FALSE(widget->inherits("QMessageBox") && widget->isVisible());
}

TEST_F(AppRenderTest, AlertsCarryTheProgramsNameAsTheirTitle)
{
    pfui::Alert::setTestResponder(nullptr);
    auto alert = pfui::make<pfui::Alert>();
    alert->setMessageText("The lookup could not be completed.");
    alert->beginSheetModalForWindow(m_window);
    QMessageBox *box = nullptr;
    pfui::testing::processEventsUntil(
        [&] {
            for (QMessageBox *shown : m_window->widget()->findChildren<QMessageBox *>())
                box = shown->isVisible() ? shown : box;
            return box != nullptr;
        },
        2.0);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Corvane"));
    box->done(0);
}

} // namespace
