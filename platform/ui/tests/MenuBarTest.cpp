#include <pfui/Application.h>
#include <pfui/ApplicationDelegate.h>
#include <pfui/Menu.h>
#include <pfui/MenuItem.h>
#include <pfui/View.h>
#include <pfui/Window.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <gtest/gtest.h>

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
                    return self.enabled;
                });
            return t;
        }();
        return *table;
    }
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    bool enabled = false;
    int runs = 0;
    int validations = 0;
};

// Takes "plainAction:" and has no validation.
class PlainTarget : public pfui::Responder
{
public:
    static pfui::MethodTable &methodTable()
    {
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
        m_validated = tools->addItemWithTitle("Validated", "runAction:", "r");
        m_validated->setTarget(m_validating);
        m_fixed = tools->addItemWithTitle("Fixed", "plainAction:");
        m_fixed->setTarget(m_plain);
        m_fixed->setEnabled(false);
        m_open = tools->addItemWithTitle("Open", "plainAction:");
        m_open->setTarget(m_plain);
        auto main = make<pfui::Menu>();
        main->addItemWithTitle("Tools", {})->setSubmenu(tools);
        pfui::Application::shared().setMainMenu(main);
    }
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
        const int before = m_validating->runs + m_plain->runs;
        EXPECT_EQ(app.validateMenuItem(item), row.performed);
        EXPECT_EQ(app.performMenuItem(item), row.performed);
        EXPECT_EQ(m_validating->runs + m_plain->runs, before + (row.performed ? 1 : 0));
    }
}

TEST_F(MenuBarTest, TheWindowShowsTheMenuAboveItsContentAndValidatesOnOpening)
{
    auto window = make<pfui::Window>(QRectF(0, 0, 300, 200));
    window->widget()->setAttribute(Qt::WA_DontShowOnScreen, true);
    window->makeKeyAndOrderFront();
    auto *bar = qobject_cast<QMenuBar *>(window->menuBarWidget());
    ASSERT_TRUE(bar);
    EXPECT_EQ(window->contentView()->frame().top(), bar->height());
    EXPECT_EQ(window->contentView()->frame().height(), 200.0);
    ASSERT_EQ(bar->actions().size(), 1);
    QMenu *tools = bar->actions().at(0)->menu();
    ASSERT_TRUE(tools);
    ASSERT_EQ(tools->actions().size(), 3);
    EXPECT_EQ(tools->actions().at(0)->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));

    m_validating->enabled = false;
    emit tools->aboutToShow();
    EXPECT_FALSE(tools->actions().at(0)->isEnabled());
    EXPECT_FALSE(tools->actions().at(1)->isEnabled());
    EXPECT_TRUE(tools->actions().at(2)->isEnabled());
    const int validations = m_validating->validations;
    // Closed, the items take their key equivalents again; firing one asks
    // the target once more.
    emit tools->aboutToHide();
    EXPECT_TRUE(tools->actions().at(0)->isEnabled());
    tools->actions().at(0)->trigger();
    EXPECT_EQ(m_validating->runs, 0);
    EXPECT_GT(m_validating->validations, validations);
    m_validating->enabled = true;
    tools->actions().at(0)->trigger();
    EXPECT_EQ(m_validating->runs, 1);
    window->close();
}

} // namespace
