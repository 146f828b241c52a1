/*
 * Tests how the application's main menu appears as a Qt menu bar in a window, and how that bar
 * shares the window with its content and its own buttons. The fixture installs a small menu whose
 * items differ in how they are enabled, and the tests drive it through the application, through
 * Qt's actions and signals, or by sending mouse presses. The main menu belongs to the shared
 * application object, so it is installed before each test and removed after it. Windows are shown
 * with an attribute that keeps them off the screen.
 */
#include <pfui/Application.h>
#include <pfui/ApplicationDelegate.h>
#include <pfui/Menu.h>
#include <pfui/MenuItem.h>
#include <pfui/View.h>
#include <pfui/Window.h>

#include <pf/UserDefaults.h>
#include <pf/testing/ProcessTemporaryDirectory.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace {

using pfui::make;

// Takes "runAction:" and decides its items' state through "validateMenuItem:".
class ValidatingTarget : public pfui::Responder
{
public:
    static pfui::MethodTable &methodTable()
    {
        // Built once, on first use, and never deleted, so references to it stay valid until the
        // process ends. Passing the Responder table as parent keeps inherited methods reachable.
        static pfui::MethodTable *table = [] {
            auto *t = new pfui::MethodTable("ValidatingTarget", &pfui::Responder::methodTable());
            pfui::addInstanceMethod<ValidatingTarget>(
                *t, "runAction:", [](ValidatingTarget &self, const pfui::MessageArguments &) {
                    ++self.runs;
                });
            pfui::addInstanceMethod<ValidatingTarget>(
                *t,
                "validateMenuItem:", [](ValidatingTarget &self, const pfui::MessageArguments &) {
                    ++self.validations;
                    // The returned flag is the target's verdict on the item.
                    return self.enabled;
                });
            return t;
        }();
        return *table;
    }
    // Virtual, so that a lookup through a Responder reference reaches this class's table and not
    // the base one.
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    bool enabled = false;
    int runs = 0;
    // Counted apart from the runs, so a test can tell that the target was asked even when the
    // action did not follow.
    int validations = 0;
};

// Takes "plainAction:" and has no validation.
class PlainTarget : public pfui::Responder
{
public:
    static pfui::MethodTable &methodTable()
    {
        // The same once-only table as in ValidatingTarget, but with no "validateMenuItem:" entry,
        // so an item aimed here depends on its own enabled flag.
        static pfui::MethodTable *table = [] {
            auto *t = new pfui::MethodTable("PlainTarget", &pfui::Responder::methodTable());
            pfui::addInstanceMethod<PlainTarget>(
                *t, "plainAction:", [](PlainTarget &self, const pfui::MessageArguments &) {
                    ++self.runs;
                });
            return t;
        }();
        return *table;
    }
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    int runs = 0;
};

class MenuBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pfui::Application::ensureQtApplication();
        m_validating = make<ValidatingTarget>();
        m_plain = make<PlainTarget>();
        auto tools = make<pfui::Menu>("Tools");
        // The three items cover the three cases: enabled by its target, switched off by its own
        // flag, and open because nothing objects. Their order matters to tests that look up
        // actions by index.
        m_validated = tools->addItemWithTitle("Validated", "runAction:", "r");
        m_validated->setTarget(m_validating);
        m_fixed = tools->addItemWithTitle("Fixed", "plainAction:");
        m_fixed->setTarget(m_plain);
        m_fixed->setEnabled(false);
        m_open = tools->addItemWithTitle("Open", "plainAction:");
        m_open->setTarget(m_plain);
        auto main = make<pfui::Menu>();
        // This item has no action; it just carries the submenu.
        main->addItemWithTitle("Tools", {})->setSubmenu(tools);
        pfui::Application::shared().setMainMenu(main);
    }
    // The shared application outlives the fixture, and without this the next test would start with
    // this test's menu and targets.
    void TearDown() override { pfui::Application::shared().setMainMenu(nullptr); }

    std::shared_ptr<ValidatingTarget> m_validating;
    std::shared_ptr<PlainTarget> m_plain;
    std::shared_ptr<pfui::MenuItem> m_validated;
    std::shared_ptr<pfui::MenuItem> m_fixed;
    std::shared_ptr<pfui::MenuItem> m_open;
};

TEST_F(MenuBarTest, ItemsAreValidatedWhenTheyFire)
{
    auto &app = pfui::Application::shared();
    struct Row
    {
        std::shared_ptr<pfui::MenuItem> item;
        // Reaches only the validating target. The last two rows set it against the expected result
        // to show that it does not affect items aimed at the plain one.
        bool targetEnables;
        bool performed;
    };
    const Row rows[] = {
        {m_validated, false, false},
        {m_validated, true, true},
        {m_fixed, true, false},
        {m_open, false, true},
    };
    for (const Row &row : rows) {
        const auto &item = row.item;
        SCOPED_TRACE(item->title() + (row.targetEnables ? " enabled" : " disabled"));
        m_validating->enabled = row.targetEnables;
        // Adds up both targets, so a message delivered to the wrong one would count as well.
        const int before = m_validating->runs + m_plain->runs;
        // Asking and performing must agree: an item that validates as disabled must also refuse to
        // fire.
        EXPECT_EQ(app.validateMenuItem(item), row.performed);
        EXPECT_EQ(app.performMenuItem(item), row.performed);
        EXPECT_EQ(m_validating->runs + m_plain->runs, before + (row.performed ? 1 : 0));
    }
}

TEST_F(MenuBarTest, TheWindowShowsTheMenuAboveItsContentAndValidatesOnOpening)
{
    auto window = make<pfui::Window>(QRectF(0, 0, 300, 200));
    // Set before the window is ordered front. Qt then treats it as shown, with layout and state,
    // without putting it on the screen.
    window->widget()->setAttribute(Qt::WA_DontShowOnScreen, true);
    window->makeKeyAndOrderFront();
    auto *bar = qobject_cast<QMenuBar *>(window->menuBarWidget());
    ASSERT_TRUE(bar);
    EXPECT_EQ(window->contentView()->frame().top(), bar->height());
    // The content keeps the 200 it was given, so the bar's height is added to the window and not
    // taken from the content.
    EXPECT_EQ(window->contentView()->frame().height(), 200.0);
    ASSERT_EQ(bar->actions().size(), 1);
    QMenu *tools = bar->actions().at(0)->menu();
    ASSERT_TRUE(tools);
    ASSERT_EQ(tools->actions().size(), 3);
    // The key equivalent "r" from the fixture becomes Ctrl+R.
    EXPECT_EQ(tools->actions().at(0)->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));

    m_validating->enabled = false;
    // Emitting the signal does what opening the menu would, without a popup that runs its own
    // event handling.
    emit tools->aboutToShow();
    EXPECT_FALSE(tools->actions().at(0)->isEnabled());
    EXPECT_FALSE(tools->actions().at(1)->isEnabled());
    EXPECT_TRUE(tools->actions().at(2)->isEnabled());
    const int validations = m_validating->validations;
    // Closed, the items take their key equivalents again; firing one asks
    // the target once more.
    emit tools->aboutToHide();
    // Enabled although the target still says no: Qt ignores the shortcut of a disabled action, so
    // a closed menu leaves the decision to the moment of firing.
    EXPECT_TRUE(tools->actions().at(0)->isEnabled());
    tools->actions().at(0)->trigger();
    EXPECT_EQ(m_validating->runs, 0);
    EXPECT_GT(m_validating->validations, validations);
    // The same trigger now goes through, which shows that the target is asked each time and no
    // earlier answer is kept.
    m_validating->enabled = true;
    tools->actions().at(0)->trigger();
    EXPECT_EQ(m_validating->runs, 1);
    window->close();
}

TEST_F(MenuBarTest, MenuAndItemTitlesShowTheirAmpersandsAsTyped)
{
    // Replaces the fixture's menu with one whose titles hold an ampersand, which Qt would
    // otherwise take as the mark of a mnemonic.
    auto tools = make<pfui::Menu>("R&D");
    tools->addItemWithTitle("Copy a&b", "plainAction:")->setTarget(m_plain);
    auto main = make<pfui::Menu>();
    main->addItemWithTitle("R&D", {})->setSubmenu(tools);
    pfui::Application::shared().setMainMenu(main);
    auto window = make<pfui::Window>(QRectF(0, 0, 300, 200));
    window->widget()->setAttribute(Qt::WA_DontShowOnScreen, true);
    window->makeKeyAndOrderFront();
    auto *bar = qobject_cast<QMenuBar *>(window->menuBarWidget());
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar->actions().size(), 1);
    QAction *menuAction = bar->actions().at(0);
    // iconText() is the text with mnemonic marks removed, so a title passed on unescaped would
    // come back as "RD".
    EXPECT_EQ(menuAction->iconText().toStdString(), "R&D");
    // An unescaped "R&D" would give Alt+D here.
    EXPECT_TRUE(QKeySequence::mnemonic(menuAction->text()).isEmpty());
    ASSERT_TRUE(menuAction->menu());
    ASSERT_EQ(menuAction->menu()->actions().size(), 1);
    EXPECT_EQ(menuAction->menu()->actions().at(0)->iconText().toStdString(), "Copy a&b");
    window->close();
}

// Qt's own overflow chevron is a PNG that its reader would first offer to
// every image-format plugin, loading them all before the first paint.
TEST_F(MenuBarTest, TheMenuBarDrawsItsOverflowChevronWithoutImagePlugins)
{
    auto window = make<pfui::Window>(QRectF(0, 0, 300, 200));
    window->widget()->setAttribute(Qt::WA_DontShowOnScreen, true);
    window->makeKeyAndOrderFront();
    auto *bar = qobject_cast<QMenuBar *>(window->menuBarWidget());
    ASSERT_TRUE(bar);
    // The object name that Qt gives the button it shows when the bar is too narrow for its menus.
    auto *chevron = bar->findChild<QToolButton *>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_TRUE(chevron);
    // Asking for a pixmap makes the icon draw now, before the loaded libraries are read below.
    EXPECT_FALSE(chevron->icon().pixmap(16, 16).isNull());

    // Linux lists every file mapped into the process here, so a loaded plugin shows up by its
    // path. The list covers the whole process, including what earlier tests loaded.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        EXPECT_EQ(line.find("/imageformats/"), std::string::npos) << line;
    window->close();
}

// A window whose transparent title bar makes it draw its own buttons.
std::shared_ptr<pfui::Window> framelessWindow(QRectF contentRect)
{
    auto window = make<pfui::Window>(contentRect,
                                     pfui::WindowStyleMaskTitled | pfui::WindowStyleMaskClosable
                                         | pfui::WindowStyleMaskMiniaturizable
                                         | pfui::WindowStyleMaskResizable
                                         | pfui::WindowStyleMaskFullSizeContentView);
    window->setTitlebarAppearsTransparent(true);
    window->widget()->setAttribute(Qt::WA_DontShowOnScreen, true);
    return window;
}

void press(QWidget *target, QPoint inWindow, QWidget *window)
{
    // The point is given in the window's coordinates, but a widget expects its own, so it is
    // converted first. sendEvent() delivers at once, and callers can check the effect straight
    // away.
    const QPointF local = target->mapFrom(window, inWindow);
    QMouseEvent event(QEvent::MouseButtonPress, local, target->mapToGlobal(local), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST_F(MenuBarTest, TheWindowButtonsAndTheMenuShareTheTopRowWithoutCoveringEachOther)
{
    auto window = framelessWindow(QRectF(0, 0, 960, 640));
    window->makeKeyAndOrderFront();
    QWidget *top = window->widget();
    QWidget *bar = window->menuBarWidget();
    ASSERT_TRUE(bar);
    // From very wide to narrower than the menu would like, since the bar must give way to the
    // buttons at every width.
    const QSize sizes[] = {{960, 659}, {820, 560}, {1600, 1000}, {400, 300}, {160, 120}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window->setFrame(QRectF(QPointF(0, 0), QSizeF(size)));
        // The geometry checks below are worth nothing if the window did not take the size.
        ASSERT_EQ(top->size(), size);
        // What a press on the first disc's centre reaches.
        const QPoint onClose(16, bar->height() / 2);
        // childAt() returns the topmost child at the point. Had the bar or the content been laid
        // over the buttons, one of them would come back instead.
        QWidget *buttons = top->childAt(onClose);
        ASSERT_TRUE(buttons);
        ASSERT_NE(buttons, bar);
        ASSERT_NE(buttons, window->contentView()->widget());
        const QRect discs = buttons->geometry();
        EXPECT_FALSE(discs.intersects(bar->geometry()));
        // QRect::right() is the last column inside the rectangle, so the first free one is right()
        // + 1, and a bar that reaches the edge ends at width - 1.
        EXPECT_GE(bar->geometry().left(), discs.right() + 1);
        EXPECT_EQ(bar->geometry().right(), size.width() - 1);
        // The buttons stand inside the menu's row, the content below both.
        EXPECT_GE(discs.top(), 0);
        EXPECT_LE(discs.bottom(), bar->geometry().bottom());
        EXPECT_EQ(window->contentView()->frame().top(), bar->height());
        EXPECT_EQ(window->contentView()->frame().height(), size.height() - bar->height());
    }

    // Each disc does its job when pressed where it is drawn: close,
    // minimise and zoom, left to right.
    window->setFrame(QRectF(0, 0, 960, 659));
    // Looked up again after the resize, which brings back a width with room for all three discs.
    QWidget *buttons = top->childAt(16, bar->height() / 2);
    ASSERT_TRUE(buttons);
    const QRect discs = buttons->geometry();
    // Each disc is taken to sit in a square as high as the strip, the first and last at its ends,
    // so two steps fill the rest. A strip 60 wide and 20 high would give (60 - 20) / 2 = 20.
    const int pitch = (discs.width() - discs.height()) / 2;
    const auto disc = [&](int index) {
        return QPoint(discs.left() + discs.height() / 2 + index * pitch, discs.center().y());
    };
    for (int index = 0; index < 3; ++index)
        EXPECT_EQ(top->childAt(disc(index)), buttons) << index;
    press(buttons, disc(2), top);
    EXPECT_TRUE(top->windowState() & Qt::WindowMaximized);
    // The same disc undoes what it did, so the window is back to normal before it is minimised.
    press(buttons, disc(2), top);
    EXPECT_FALSE(top->windowState() & Qt::WindowMaximized);
    press(buttons, disc(1), top);
    EXPECT_TRUE(top->windowState() & Qt::WindowMinimized);
    // Clears the minimised state before the last press. Closing comes last because it hides the
    // window the other presses need.
    top->setWindowState(Qt::WindowNoState);
    press(buttons, disc(0), top);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MenuBarTest, AFrameSavedAndRestoredIsTheSameFrameAtEveryStart)
{
    // The process-wide defaults are written once more at exit.
    const std::string defaults = pf::testing::makeProcessTemporaryDirectory("menu-bar-test");
    ASSERT_FALSE(defaults.empty());
    // Done before the first window gets its autosave name, so frames are read from and written to
    // the test's own directory.
    pf::UserDefaults::setStorageDirectory(defaults);
    const std::string key = pfui::Window::frameDefaultsKey("Rounds");
    std::vector<QRectF> frames;
    std::vector<std::string> saved;
    // Each round plays one start of the program: a window made with the same rectangle, which then
    // takes over whatever the round before has saved.
    for (int round = 0; round < 3; ++round) {
        auto window = framelessWindow(QRectF(40, 50, 500, 320));
        ASSERT_TRUE(window->setFrameAutosaveName("Rounds"));
        window->makeKeyAndOrderFront();
        frames.push_back(window->frame());
        window->close();
        // Read after closing, so it includes anything the window stores on its way out.
        saved.push_back(pf::UserDefaults::standardUserDefaults().stringForKey(key).value_or(""));
    }
    // The first start grows the window by the bar; later ones keep it.
    ASSERT_GT(frames[0].height(), 320.0);
    for (int round = 1; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Adding the bar's height to a restored frame would make each start taller than the last.
        // Comparing both later rounds with the first catches even a slow drift.
        EXPECT_EQ(frames[round], frames[0]);
        EXPECT_EQ(saved[round], saved[0]);
    }
    // The text begins with x, y and width: "40 50 5" is the position and the first digit of 500.
    EXPECT_EQ(saved[0].substr(0, 7), "40 50 5");
}

} // namespace
