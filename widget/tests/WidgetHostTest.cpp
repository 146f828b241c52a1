/*
 * Exercises the widget inside the test process: the host that shows and hides it, the fallback
 * window, the tray popup, the tray's menu and the argument parser. A global environment first
 * points settings at a temporary folder, moves the process into its own network namespace and
 * sends the address lookups to a loopback server. Tests that build windows skip themselves when
 * the namespace is not there, and create the Qt application before any widget. The popup tests
 * depend on time: a toggle too soon after a close is ignored, so they wait before a click that
 * should open.
 */
#include <Tidewatch/TidewatchMain.h>
#include <Tidewatch/TidewatchTray.h>
#include <Tidewatch/TrayPlacement.h>
#include <Tidewatch/TrayPopup.h>
#include <Tidewatch/WidgetHost.h>

#include <Kestrane/IPInfo.h>

#include <pf/UserDefaults.h>
#include <pf/testing/NetworkNamespace.h>
#include <pf/testing/TestHTTPServer.h>
#include <pfui/Application.h>
#include <pfui/testing/ViewRendering.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

using pf::testing::NetworkNamespace;
using pf::testing::TestHTTPServer;

namespace {

// A namespace with loopback alone, entered before any thread; the public
// lookups go to a loopback server that answers nothing useful.
class HostEnvironment : public ::testing::Environment
{
public:
    // The order matters: the settings folder and domain are set before a test can read
    // preferences, and the server is made after the process has entered the namespace, because a
    // socket stays in the namespace it was created in. Without a namespace the lookup addresses
    // are left as they were, which is why such tests have to skip.
    void SetUp() override
    {
        m_home = std::make_unique<QTemporaryDir>();
        ::setenv("XDG_CONFIG_HOME", m_home->path().toLocal8Bit().constData(), 1);
        pf::UserDefaults::setApplicationDomain("net.brantwell.corvane.Tidewatch.hosttests");
        m_namespace = NetworkNamespace::create(&m_whyNot);
        std::string failure;
        // A namespace that was created but could not be set up or entered counts as none: the
        // reason moves to m_whyNot for the skip message, and the reset makes ready() false.
        if (m_namespace
            && (!m_namespace->setUp({"link set lo up"}, &failure)
                || !m_namespace->enterForProcess(&failure))) {
            m_whyNot = failure;
            m_namespace.reset();
        }
        if (!m_namespace)
            return;
        m_server = std::make_unique<TestHTTPServer>();
        ::setenv("CORVANE_IPV4_ADDRESS_URL", m_server->url("/ip").c_str(), 1);
        ::setenv("CORVANE_IPV6_ADDRESS_URL", m_server->url("/ip6").c_str(), 1);
        IPInfoAPIURL = m_server->url("/json/?fields=isp,query");
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp, so the server is gone before the namespace it
        // listens in is released.
        m_server.reset();
        m_namespace.reset();
    }

    static bool ready() { return s_instance->m_namespace != nullptr; }
    static const std::string &whyNot() { return s_instance->m_whyNot; }
    static HostEnvironment *s_instance;

private:
    // The folder is deleted with this object, so it has to last as long as tests may write
    // settings.
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<NetworkNamespace> m_namespace;
    // Null when there is no namespace.
    std::unique_ptr<TestHTTPServer> m_server;
    std::string m_whyNot;
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so this pointer must not be deleted here.
HostEnvironment *HostEnvironment::s_instance
    = static_cast<HostEnvironment *>(::testing::AddGlobalTestEnvironment(new HostEnvironment));

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper alone and the test would carry on.
#define REQUIRE_NAMESPACE()                                                                        \
    if (!HostEnvironment::ready())                                                                 \
    GTEST_SKIP() << "no network namespace: " << HostEnvironment::whyNot()

TEST(WidgetHostTest, OpenCloseOpenTellsTheWidgetAndSizesTheWindow)
{
    REQUIRE_NAMESPACE();
    pfui::Application::ensureQtApplication();
    WidgetHost host;
    const auto &controller = host.controller();
    EXPECT_FALSE(controller->isAppeared());
    const QSizeF preferred = controller->preferredContentSize();
    EXPECT_EQ(preferred.width(), 270.0);
    // The controller keeps the proposal but for an 8-point right margin.
    EXPECT_EQ(host.contentSize(), QSizeF(270.0 + 12.0 + 8.0, preferred.height() + 12.0));

    // The second round shows that hiding undid what showing did: a controller still marked as
    // appeared, or still observing, would fail here or at the end of the first round.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        host.show();
        EXPECT_TRUE(host.isShown());
        EXPECT_TRUE(controller->isAppeared());
        EXPECT_TRUE(controller->observingNotifications());
        EXPECT_EQ(host.window()->frame().size(), host.contentSize());
        host.hide();
        EXPECT_FALSE(host.isShown());
        EXPECT_FALSE(controller->isAppeared());
        EXPECT_FALSE(controller->observingNotifications());
    }
    // The update is asked for while the widget is hidden and the lookups get no useful answer;
    // even so it may not report failure.
    EXPECT_NE(host.performUpdate(), NCUpdateResult::Failed);
}

TEST(WidgetHostTest, FallbackIsATitledWindowNamedTidewatch)
{
    REQUIRE_NAMESPACE();
    pfui::Application::ensureQtApplication();
    const auto host = makeFallbackWindow();
    EXPECT_EQ(host->window()->title(), "Tidewatch");
    EXPECT_TRUE(host->window()->styleMask() & pfui::WindowStyleMaskClosable);
    EXPECT_FALSE(host->window()->styleMask() & pfui::WindowStyleMaskResizable);
    // Fixed before it is first shown, as window managers read the limits
    // when they frame the window; close and minimise, no maximise.
    QWidget *widget = host->window()->widget();
    EXPECT_EQ(widget->minimumSize(), widget->maximumSize());
    EXPECT_EQ(QSizeF(widget->minimumSize()), host->contentSize());
    EXPECT_TRUE(widget->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(widget->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(widget->windowFlags() & Qt::WindowMaximizeButtonHint);
    // A look by eye at the window as a desktop without a tray shows it.
    host->show();
    const QImage image = host->window()->widget()->grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(pfui::testing::savePng(image, std::string(TIDEWATCH_RENDER_DIR) + "/fallback.png"));
    host->hide();
}

// A press at the point of the popup's window, in its own coordinates, as Qt
// delivers the one that lands outside an open popup.
void pressAt(QWidget *window, QPointF point)
{
    QMouseEvent press(QEvent::MouseButtonPress, point, window->mapToGlobal(point), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers synchronously, so the popup's reaction can be checked as soon as this
    // returns.
    QApplication::sendEvent(window, &press);
}

void waitOutTheReopenGuard()
{
    // The extra 50 ms puts the next toggle clearly past the guard. The event loop does not run
    // during the sleep.
    std::this_thread::sleep_for(TrayPopup::ReopenGuard + std::chrono::milliseconds(50));
}

TEST(TrayPopupTest, ClickOpensBesideTheIconNextClickClosesAndTheClosingPressDoesNotReopen)
{
    REQUIRE_NAMESPACE();
    pfui::Application::ensureQtApplication();
    TrayPopup popup(TrayWindowKind::Popup);
    QWidget *window = popup.host().window()->widget();
    EXPECT_EQ(window->windowType(), Qt::Popup);
    const QRectF screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Close to the bottom right corner: the icon touches the lower edge and ends 6 short of the
    // right one, so a popup wider than that has to be moved left to stay on the screen.
    const QRectF icon(screen.right() - 30, screen.bottom() - 24, 24, 24);

    popup.toggle(icon, QPointF());
    ASSERT_TRUE(popup.isOpen());
    EXPECT_TRUE(popup.host().controller()->isAppeared());
    // Compares with the placement function itself, so this proves that the popup passes on its
    // size, icon and screen; the placement rules have a test of their own.
    EXPECT_EQ(popup.host().window()->frame(),
              trayPopupFrame(popup.host().contentSize(), icon, QPointF(), screen));
    EXPECT_EQ(QSizeF(window->size()), popup.host().contentSize());
    waitOutTheReopenGuard();
    popup.toggle(icon, QPointF());
    EXPECT_FALSE(popup.isOpen());
    EXPECT_FALSE(popup.host().controller()->isAppeared());

    // Open again; a press outside closes it and is not replayed to whatever
    // lies there, and the icon's activation that follows leaves it closed.
    waitOutTheReopenGuard();
    popup.toggle(icon, QPointF());
    ASSERT_TRUE(popup.isOpen());
    EXPECT_FALSE(window->testAttribute(Qt::WA_NoMouseReplay));
    // Ten above the window's top edge, and so outside it.
    pressAt(window, QPointF(window->width() / 2.0, -10.0));
    EXPECT_FALSE(popup.isOpen());
    EXPECT_TRUE(window->testAttribute(Qt::WA_NoMouseReplay));
    // No wait before this toggle: it stands for the icon's activation by the very press that
    // closed the popup, and has to fall within the guard.
    popup.toggle(icon, QPointF());
    EXPECT_FALSE(popup.isOpen());
    // A later click opens it, and a press inside leaves it open.
    waitOutTheReopenGuard();
    popup.toggle(icon, QPointF());
    ASSERT_TRUE(popup.isOpen());
    // Opening has to clear the attribute that the outside press set, or it would carry over to
    // later presses.
    EXPECT_FALSE(window->testAttribute(Qt::WA_NoMouseReplay));
    pressAt(window, QPointF(window->width() / 2.0, window->height() / 2.0));
    EXPECT_TRUE(popup.isOpen());
    EXPECT_FALSE(window->testAttribute(Qt::WA_NoMouseReplay));
    // "Open Tidewatch" right after a close opens it all the same.
    popup.close();
    // open() is not held back by the guard as toggle() is, hence no wait after the close.
    popup.open(icon, QPointF());
    EXPECT_TRUE(popup.isOpen());
    popup.close();
}

TEST(TrayPopupTest, WaylandToolWindowClosesWhenItLosesActivation)
{
    REQUIRE_NAMESPACE();
    pfui::Application::ensureQtApplication();
    TrayPopup popup(TrayWindowKind::ToolWindow);
    QWidget *window = popup.host().window()->widget();
    EXPECT_EQ(window->windowType(), Qt::Tool);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    popup.toggle(QRectF(), QPointF(10, 10));
    ASSERT_TRUE(popup.isOpen());
    // Sent by hand, so the test does not depend on the platform really moving the activation to
    // another window.
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(window, &deactivate);
    EXPECT_FALSE(popup.isOpen());
    EXPECT_FALSE(popup.host().controller()->isAppeared());
    // The click on the icon that took the activation away does not reopen it.
    popup.toggle(QRectF(), QPointF(10, 10));
    EXPECT_FALSE(popup.isOpen());
}

TEST(TidewatchTrayTest, MenuHasItsItemsOpensTheWidgetAndThePopupClosingKeepsTheProgram)
{
    REQUIRE_NAMESPACE();
    pfui::Application::ensureQtApplication();
    TidewatchTray tray(TrayWindowKind::Popup);
    std::vector<std::string> titles;
    // Separators are written as "-", so one comparison covers the labels, their order and the
    // place of the separator.
    for (const QAction *action : tray.menu().actions())
        titles.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string> {"Open Tidewatch", "Refresh", "-", "Quit"}));
    EXPECT_FALSE(tray.icon().icon().isNull());
    // The first action is "Open Tidewatch", as the comparison above expects; trigger() acts like a
    // click on it.
    tray.menu().actions().front()->trigger();
    ASSERT_TRUE(tray.popup().isOpen());
    // Closing the popup the way an outside press does must not end the
    // program with its last window.
    tray.popup().host().window()->close();
    EXPECT_FALSE(tray.popup().isOpen());
    EXPECT_FALSE(pfui::Application::shared().terminatesAfterLastWindowClosed());
}

TEST(TidewatchArgumentsTest, OnlyAutostartIsKnown)
{
    struct Row
    {
        // The whole argument list as main receives it, with the program's name first.
        std::vector<const char *> arguments;
        bool accepted;
        // Looked at for accepted rows alone.
        bool autostart;
    };
    // One unknown argument refuses the whole line, even after a valid --autostart; a single dash
    // or an empty argument is refused as well.
    const Row rows[] = {
        {{"tidewatch"}, true, false},
        {{"tidewatch", "--autostart"}, true, true},
        {{"tidewatch", "--autostart", "--help"}, false, false},
        {{"tidewatch", "-autostart"}, false, false},
        {{"tidewatch", ""}, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arguments.size() > 1 ? row.arguments[1] : "<none>");
        // The parser takes main's char **, hence the const_cast. The strings are literals, so the
        // parser must not write to them.
        std::vector<char *> argv;
        for (const char *argument : row.arguments)
            argv.push_back(const_cast<char *>(argument));
        const auto options = parseTidewatchArguments(static_cast<int>(argv.size()), argv.data());
        ASSERT_EQ(options.has_value(), row.accepted);
        if (options) {
            EXPECT_EQ(options->autostart, row.autostart);
        }
    }
}

} // namespace
