#include <Tidewatch/StatusNotifierHostWait.h>

#include <pf/testing/ChildLifetime.h>
#include <pf/testing/NetworkNamespace.h>
#include <pf/testing/VirtualDisplay.h>
#include <pfui/Application.h>
#include <pfui/testing/ViewRendering.h>

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The program Tidewatch as a desktop session meets it: started as a child
// on a virtual X server, with a session bus of the test's own on which the
// test plays the panel's status-notifier watcher. The whole test process,
// and so the program, runs in a network namespace with loopback alone.

using pf::testing::NetworkNamespace;
using pf::testing::VirtualDisplay;
using pfui::testing::processEventsUntil;

namespace {

// Bounds: the program's start and its answers to the test's calls; the
// tray program waits 10 s for a host when autostarted. Sanitizers slow the
// program and the test down several times over.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double Slowdown = 4.0;
#else
constexpr double Slowdown = 1.0;
#endif
constexpr double StartBound = 10.0 * Slowdown;
constexpr double AnswerBound = 5.0 * Slowdown;
constexpr double AutostartWaitBound = 10.0 + StartBound;
// Longer than the 300 ms after a close in which the program ignores clicks.
constexpr double PastReopenGuard = 0.45;
// How long a program that waits for a host is kept waiting.
constexpr double LateHostDelay = 1.5;
constexpr int ProcessStopMs = static_cast<int>(5000 * Slowdown);
constexpr int AnswerMs = static_cast<int>(AnswerBound * 1000);

// The test process enters a namespace with loopback alone before any
// thread starts; every child inherits it.
class TrayEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_namespace = NetworkNamespace::create(&m_whyNot);
        std::string failure;
        if (m_namespace
            && (!m_namespace->setUp({"link set lo up"}, &failure)
                || !m_namespace->enterForProcess(&failure))) {
            m_whyNot = failure;
            m_namespace.reset();
        }
    }
    void TearDown() override { m_namespace.reset(); }

    static std::optional<std::string> problem()
    {
        if (!s_instance->m_namespace)
            return "no network namespace (needs root): " + s_instance->m_whyNot;
        return std::nullopt;
    }
    static TrayEnvironment *s_instance;

private:
    std::unique_ptr<NetworkNamespace> m_namespace;
    std::string m_whyNot;
};

TrayEnvironment *TrayEnvironment::s_instance
    = static_cast<TrayEnvironment *>(::testing::AddGlobalTestEnvironment(new TrayEnvironment));

// The bus and the program end with the test process: the program shows its
// window until it is told to end, and writes to the test's own standard
// error, so after a crash of the test it would keep the test runner waiting.
void endWithTheTest(QProcess &process)
{
    const pid_t test = ::getpid();
    process.setChildProcessModifier([test] { pf::testing::endWithParent(test); });
}

// A session bus of the test's own: a dbus-daemon listening in a temporary
// folder, stopped with the object.
class SessionBus
{
public:
    explicit SessionBus(const QString &folder)
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) {
            m_problem = "dbus-daemon is not installed (scripts/install-deps installs it)";
            return;
        }
        endWithTheTest(m_daemon);
        m_daemon.start(daemon,
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1"),
                        QStringLiteral("--address=unix:path=") + folder + QStringLiteral("/bus")});
        if (!m_daemon.waitForReadyRead(static_cast<int>(StartBound * 1000))) {
            m_problem = "dbus-daemon did not start";
            return;
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~SessionBus()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(ProcessStopMs))
            m_daemon.kill();
        m_daemon.waitForFinished(ProcessStopMs);
    }
    const std::string &problem() const { return m_problem; }
    const QString &address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
    std::string m_problem;
};

// What the test's watcher has seen and answers.
struct WatcherState
{
    bool hostRegistered = true;
    // The bus names of the items that registered.
    std::vector<QString> items;
};

// The panel's side of the protocol, as much as a tray icon uses of it.
class WatcherAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    WatcherAdaptor(QObject *parent, WatcherState &state)
        : QDBusAbstractAdaptor(parent), m_state(state)
    { }

    bool isHostRegistered() const { return m_state.hostRegistered; }
    QStringList registeredItems() const
    {
        return QStringList(m_state.items.begin(), m_state.items.end());
    }
    int protocolVersion() const { return 0; }
    void announceHost()
    {
        m_state.hostRegistered = true;
        emit StatusNotifierHostRegistered();
    }

public slots:
    // An item names its bus name, or its object path on the caller's.
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        const QString name = service.startsWith(QLatin1Char('/')) ? message.service() : service;
        m_state.items.push_back(name);
        emit StatusNotifierItemRegistered(name);
    }
    void RegisterStatusNotifierHost(const QString &) { announceHost(); }

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    WatcherState &m_state;
};

// A top-level window of the display, as the X server knows it.
struct TopLevel
{
    bool overrideRedirect = false;
    QRect frame;
    std::string name;
    // WM_CLASS: the instance name, a NUL, the class name, a NUL.
    std::string windowClass;
    // _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
    std::vector<std::uint32_t> motifHints;
    // WM_NORMAL_HINTS: flags, four obsolete fields, then the minimum and
    // maximum width and height.
    std::vector<std::uint32_t> normalHints;

    std::string instanceName() const { return windowClass.substr(0, windowClass.find('\0')); }

    std::string className() const
    {
        const std::size_t start = windowClass.find('\0');
        if (start == std::string::npos)
            return {};
        const std::string rest = windowClass.substr(start + 1);
        return rest.substr(0, rest.find('\0'));
    }
};

std::string textProperty(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property)
{
    const xcb_get_property_cookie_t cookie
        = xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return {};
    const std::string name(static_cast<const char *>(xcb_get_property_value(reply)),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return name;
}

std::vector<std::uint32_t> cardinalProperty(xcb_connection_t *connection, xcb_window_t window,
                                            xcb_atom_t property)
{
    const xcb_get_property_cookie_t cookie
        = xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 32);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    std::vector<std::uint32_t> values;
    if (reply && reply->format == 32) {
        const auto *data = static_cast<const std::uint32_t *>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

xcb_atom_t atomNamed(xcb_connection_t *connection, const std::string &name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The mapped top-level windows of the display.
std::vector<TopLevel> shownTopLevels(const std::string &display)
{
    std::vector<TopLevel> shown;
    xcb_connection_t *connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return shown;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_tree_reply_t *tree
        = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    const int count = tree ? xcb_query_tree_children_length(tree) : 0;
    const xcb_atom_t motifHints = atomNamed(connection, "_MOTIF_WM_HINTS");
    const xcb_window_t *children = tree ? xcb_query_tree_children(tree) : nullptr;
    for (int i = 0; i < count; ++i) {
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, children[i]), nullptr);
        xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(
            connection, xcb_get_geometry(connection, children[i]), nullptr);
        if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            shown.push_back({attributes->override_redirect != 0,
                             QRect(geometry->x, geometry->y, geometry->width, geometry->height),
                             textProperty(connection, children[i], XCB_ATOM_WM_NAME),
                             textProperty(connection, children[i], XCB_ATOM_WM_CLASS),
                             cardinalProperty(connection, children[i], motifHints),
                             cardinalProperty(connection, children[i], XCB_ATOM_WM_NORMAL_HINTS)});
        }
        std::free(attributes);
        std::free(geometry);
    }
    std::free(tree);
    xcb_disconnect(connection);
    return shown;
}

// The mapped top-level window of that name; an empty one when none is.
TopLevel windowNamed(const std::string &display, const std::string &name)
{
    for (const TopLevel &window : shownTopLevels(display)) {
        if (!window.overrideRedirect && window.name == name)
            return window;
    }
    return {};
}

// How the program shows itself: a popup (override-redirect), the fallback
// window titled "Tidewatch", or nothing.
enum class Shown { Nothing, Popup, Window };

Shown whatIsShown(const std::string &display)
{
    Shown result = Shown::Nothing;
    for (const TopLevel &window : shownTopLevels(display)) {
        if (window.overrideRedirect && window.frame.width() > 100)
            return Shown::Popup;
        if (!window.overrideRedirect && window.name == "Tidewatch")
            result = Shown::Window;
    }
    return result;
}

const char *describe(Shown shown)
{
    switch (shown) {
    case Shown::Nothing:
        return "nothing";
    case Shown::Popup:
        return "the popup";
    case Shown::Window:
        return "the window";
    }
    return "?";
}

// The window manager is asked for a window of one size with close and
// minimise but no maximise, in the Motif and ICCCM hints it reads.
void expectFixedSizeWindowHints(const TopLevel &window)
{
    constexpr std::uint32_t FunctionsGiven = 1u << 0;
    constexpr std::uint32_t DecorationsGiven = 1u << 1;
    constexpr std::uint32_t FunctionMinimize = 1u << 3;
    constexpr std::uint32_t FunctionMaximize = 1u << 4;
    constexpr std::uint32_t FunctionClose = 1u << 5;
    constexpr std::uint32_t DecorationTitle = 1u << 3;
    constexpr std::uint32_t DecorationMinimize = 1u << 5;
    constexpr std::uint32_t DecorationMaximize = 1u << 6;
    ASSERT_GE(window.motifHints.size(), 3u);
    const std::uint32_t given = window.motifHints[0];
    const std::uint32_t functions = window.motifHints[1];
    const std::uint32_t decorations = window.motifHints[2];
    EXPECT_EQ(given & (FunctionsGiven | DecorationsGiven), FunctionsGiven | DecorationsGiven);
    EXPECT_EQ(functions & (FunctionMinimize | FunctionClose), FunctionMinimize | FunctionClose);
    EXPECT_EQ(functions & FunctionMaximize, 0u);
    EXPECT_EQ(decorations & (DecorationTitle | DecorationMinimize),
              DecorationTitle | DecorationMinimize);
    EXPECT_EQ(decorations & DecorationMaximize, 0u);

    constexpr std::uint32_t MinimumSizeGiven = 1u << 4;
    constexpr std::uint32_t MaximumSizeGiven = 1u << 5;
    ASSERT_GE(window.normalHints.size(), 9u);
    EXPECT_EQ(window.normalHints[0] & (MinimumSizeGiven | MaximumSizeGiven),
              MinimumSizeGiven | MaximumSizeGiven);
    EXPECT_EQ(window.normalHints[5], window.normalHints[7]) << "minimum and maximum width";
    EXPECT_EQ(window.normalHints[6], window.normalHints[8]) << "minimum and maximum height";
    EXPECT_EQ(window.normalHints[5], static_cast<std::uint32_t>(window.frame.width()));
}

class TrayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto problem = TrayEnvironment::problem())
            GTEST_SKIP() << *problem;
        pfui::Application::ensureQtApplication();
        ASSERT_TRUE(m_home.isValid());
        m_display = std::make_unique<VirtualDisplay>(VirtualDisplay::Options {});
        if (!m_display->problem().empty())
            GTEST_SKIP() << m_display->problem();
        m_bus = std::make_unique<SessionBus>(m_home.path());
        if (!m_bus->problem().empty())
            GTEST_SKIP() << m_bus->problem();
        m_connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("tray-test")));
        ASSERT_TRUE(m_connection->isConnected())
            << m_connection->lastError().message().toStdString();
        m_watcherObject = std::make_unique<QObject>();
        m_watcher = new WatcherAdaptor(m_watcherObject.get(), m_state);
    }

    void TearDown() override
    {
        stopProgram();
        if (m_connection)
            stopWatcher();
        m_connection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("tray-test"));
        m_bus.reset();
        m_display.reset();
    }

    // Puts the watcher on the bus, answering the property as given.
    void startWatcher(bool hostRegistered)
    {
        m_state.hostRegistered = hostRegistered;
        ASSERT_TRUE(
            m_connection->registerObject(QString::fromLatin1(StatusNotifierHostWait::WatcherPath),
                                         m_watcherObject.get(), QDBusConnection::ExportAdaptors));
        ASSERT_TRUE(m_connection->registerService(
            QString::fromLatin1(StatusNotifierHostWait::WatcherService)));
    }

    void stopWatcher()
    {
        m_connection->unregisterService(
            QString::fromLatin1(StatusNotifierHostWait::WatcherService));
        m_connection->unregisterObject(QString::fromLatin1(StatusNotifierHostWait::WatcherPath));
    }

    // Ends the program; true when it was still running and ended on SIGTERM.
    bool stopProgram()
    {
        if (m_program.state() == QProcess::NotRunning)
            return false;
        m_program.terminate();
        if (m_program.waitForFinished(ProcessStopMs))
            return true;
        m_program.kill();
        m_program.waitForFinished(ProcessStopMs);
        return false;
    }

    void startProgram(const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name :
             {"WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "QT_QPA_PLATFORMTHEME", "DESKTOP_SESSION"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(m_display->display()));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           m_home.filePath(QStringLiteral("config")));
        const QString runtime = m_home.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(
            runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
#if defined(__SANITIZE_ADDRESS__)
        // The program carries no leak suppressions of its own: fontconfig's
        // cache, kept until the end, would make every clean quit exit 1.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS"))
                               + QStringLiteral(":detect_leaks=0"));
#endif
        m_program.setProcessEnvironment(environment);
        m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithTheTest(m_program);
        m_program.start(QStringLiteral(TIDEWATCH_PROGRAM), arguments);
        ASSERT_TRUE(m_program.waitForStarted(static_cast<int>(StartBound * 1000)));
    }

    bool waitForShown(Shown expected, double bound)
    {
        return processEventsUntil([&] { return whatIsShown(m_display->display()) == expected; },
                                  bound);
    }

    // The program's item, once it has registered with the watcher.
    bool waitForItem(double bound)
    {
        return processEventsUntil([&] { return !m_state.items.empty(); }, bound);
    }

    // The panel's left click on the item.
    void activateItem()
    {
        QDBusMessage activate = QDBusMessage::createMethodCall(
            m_state.items.back(), QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        activate << 0 << 0;
        m_connection->asyncCall(activate);
    }

    // The ids of the item's menu entries by label, as the panel's menu reads
    // them.
    std::map<QString, int> menuEntries()
    {
        std::map<QString, int> entries;
        QDBusMessage get = QDBusMessage::createMethodCall(
            m_state.items.back(), QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
        const QDBusMessage menu = m_connection->call(get, QDBus::Block, AnswerMs);
        if (menu.type() != QDBusMessage::ReplyMessage || menu.arguments().isEmpty())
            return entries;
        m_menuPath = qvariant_cast<QDBusVariant>(menu.arguments().front())
                         .variant()
                         .value<QDBusObjectPath>()
                         .path();
        QDBusMessage layout = QDBusMessage::createMethodCall(
            m_state.items.back(), m_menuPath, QStringLiteral("com.canonical.dbusmenu"),
            QStringLiteral("GetLayout"));
        layout << 0 << -1 << QStringList {QStringLiteral("label")};
        const QDBusMessage reply = m_connection->call(layout, QDBus::Block, AnswerMs);
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
            collectEntries(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), entries);
        return entries;
    }

    // An entry (id, properties, children) and those under it.
    static void collectEntries(const QDBusArgument &entry, std::map<QString, int> &entries)
    {
        int id = 0;
        QVariantMap properties;
        entry.beginStructure();
        entry >> id >> properties;
        entry.beginArray();
        while (!entry.atEnd()) {
            QDBusVariant child;
            entry >> child;
            collectEntries(qvariant_cast<QDBusArgument>(child.variant()), entries);
        }
        entry.endArray();
        entry.endStructure();
        if (properties.contains(QStringLiteral("label")))
            entries[properties.value(QStringLiteral("label")).toString()] = id;
    }

    // The panel's click on the menu entry.
    void clickMenuEntry(int id)
    {
        QDBusMessage event = QDBusMessage::createMethodCall(
            m_state.items.back(), m_menuPath, QStringLiteral("com.canonical.dbusmenu"),
            QStringLiteral("Event"));
        event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        m_connection->asyncCall(event);
    }

    std::string shownNow() const
    {
        return describe(whatIsShown(m_display->display()));
    }

    QTemporaryDir m_home;
    std::unique_ptr<VirtualDisplay> m_display;
    std::unique_ptr<SessionBus> m_bus;
    std::unique_ptr<QDBusConnection> m_connection;
    std::unique_ptr<QObject> m_watcherObject;
    WatcherAdaptor *m_watcher = nullptr;
    WatcherState m_state;
    QProcess m_program;
    QString m_menuPath;
};

TEST_F(TrayTest, WithAHostTheItemRegistersAndItsActivationTogglesThePopup)
{
    startWatcher(true);
    startProgram({});
    ASSERT_TRUE(waitForItem(StartBound)) << "shown: " << shownNow();
    EXPECT_EQ(whatIsShown(m_display->display()), Shown::Nothing);
    const VirtualDisplay::Options display;
    const QRect screen(0, 0, display.width, display.height);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        activateItem();
        ASSERT_TRUE(waitForShown(Shown::Popup, AnswerBound)) << "shown: " << shownNow();
        const std::vector<TopLevel> shown = shownTopLevels(m_display->display());
        for (const TopLevel &window : shown) {
            if (window.overrideRedirect && window.frame.width() > 100) {
                EXPECT_TRUE(screen.contains(window.frame))
                    << window.frame.x() << "," << window.frame.y();
            }
        }
        pfui::testing::processEventsUntil([] { return false; }, PastReopenGuard);
        activateItem();
        ASSERT_TRUE(waitForShown(Shown::Nothing, AnswerBound)) << "shown: " << shownNow();
        pfui::testing::processEventsUntil([] { return false; }, PastReopenGuard);
    }
    EXPECT_TRUE(stopProgram()) << "the program ended on its own";
}

TEST_F(TrayTest, TheItemsMenuOpensTheWidgetAndQuits)
{
    startWatcher(true);
    startProgram({});
    ASSERT_TRUE(waitForItem(StartBound)) << "shown: " << shownNow();
    const std::map<QString, int> entries = menuEntries();
    for (const char *label : {"Open Tidewatch", "Refresh", "Quit"})
        ASSERT_TRUE(entries.count(QString::fromLatin1(label))) << label;
    clickMenuEntry(entries.at(QStringLiteral("Open Tidewatch")));
    EXPECT_TRUE(waitForShown(Shown::Popup, AnswerBound)) << "shown: " << shownNow();
    clickMenuEntry(entries.at(QStringLiteral("Quit")));
    EXPECT_TRUE(
        processEventsUntil([&] { return m_program.state() == QProcess::NotRunning; }, AnswerBound));
    EXPECT_EQ(m_program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_program.exitCode(), 0);
}

// Qt takes the tray over D-Bus only when a host is registered at its
// first tray call; otherwise, without an embedding tray on the display,
// the widget shows in its window.
TEST_F(TrayTest, WithoutAHostTheWidgetShowsInItsWindow)
{
    struct Row
    {
        const char *name;
        bool watcher;
        bool hostRegistered;
    };
    const Row rows[] = {
        {"no watcher", false, false},
        {"a watcher without a host", true, false},
    };
    QFile entry(QStringLiteral(TIDEWATCH_DESKTOP_ENTRY));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const std::string entryText = entry.readAll().toStdString();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.watcher)
            startWatcher(row.hostRegistered);
        startProgram({});
        EXPECT_TRUE(waitForShown(Shown::Window, StartBound)) << "shown: " << shownNow();
        EXPECT_TRUE(m_state.items.empty());
        // The desktop groups the window with the program's entry by its class.
        for (const TopLevel &window : shownTopLevels(m_display->display())) {
            if (window.name == "Tidewatch") {
                EXPECT_NE(entryText.find("\nStartupWMClass=" + window.className() + "\n"),
                          std::string::npos)
                    << window.className();
                EXPECT_EQ(window.instanceName(), "tidewatch");
            }
        }
        // Set before the window was mapped, so there when it is seen.
        const TopLevel window = windowNamed(m_display->display(), "Tidewatch");
        expectFixedSizeWindowHints(window);
        EXPECT_TRUE(stopProgram());
        stopWatcher();
    }
}

// Started with the session, the program waits for the panel: a watcher
// that comes late, or a host that registers late, still gets the item.
TEST_F(TrayTest, AutostartWaitsForTheHost)
{
    struct Row
    {
        const char *name;
        bool watcherAtStart;
    };
    const Row rows[] = {
        {"the watcher comes late", false},
        {"the host registers late", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        m_state = WatcherState {};
        if (row.watcherAtStart)
            startWatcher(false);
        startProgram({QStringLiteral("--autostart")});
        processEventsUntil([] { return false; }, LateHostDelay);
        EXPECT_EQ(whatIsShown(m_display->display()), Shown::Nothing);
        if (row.watcherAtStart)
            m_watcher->announceHost();
        else
            startWatcher(true);
        ASSERT_TRUE(waitForItem(AutostartWaitBound)) << "shown: " << shownNow();
        activateItem();
        EXPECT_TRUE(waitForShown(Shown::Popup, AnswerBound)) << "shown: " << shownNow();
        EXPECT_TRUE(stopProgram());
        stopWatcher();
    }
}

TEST_F(TrayTest, AutostartWithoutAHostShowsTheWindowAfterItsWait)
{
    startProgram({QStringLiteral("--autostart")});
    processEventsUntil([] { return false; }, LateHostDelay);
    EXPECT_EQ(whatIsShown(m_display->display()), Shown::Nothing);
    EXPECT_TRUE(waitForShown(Shown::Window, AutostartWaitBound)) << "shown: " << shownNow();
}

// Mistakes that end the program at once, with one line on standard error.
TEST(TidewatchProgramTest, BadStartsEndWithAStatusAndAReason)
{
    struct Row
    {
        const char *name;
        QStringList arguments;
        bool display;
        int status;
        std::vector<std::string> said;
    };
    const Row rows[] = {
        {"unknown argument",
         {QStringLiteral("--bogus")},
         true,
         2,
         {"\"--bogus\"", "usage:", "--autostart"}},
        {"no display", {QStringLiteral("--autostart")}, false, 1, {"no display found", "xvfb-run"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        if (row.display)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TIDEWATCH_PROGRAM), row.arguments);
        ASSERT_TRUE(program.waitForFinished(static_cast<int>(StartBound * 1000)));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), row.status);
        const std::string error = program.readAllStandardError().toStdString();
        for (const std::string &text : row.said)
            EXPECT_NE(error.find(text), std::string::npos) << error;
        EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
    }
}

} // namespace

#include "TrayTest.moc"
