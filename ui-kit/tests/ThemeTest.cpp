/*
 * Checks the theme manager, the themes it holds and the colour helpers, all without a view. Most
 * manager tests make a manager of their own, so what one does to its list or current theme does
 * not reach the next. Tests about announcements attach a recorder that puts notifications and
 * key-value notices into one list, which lets them compare the order across both kinds. They
 * attach it after any set-up whose events they don't want to see.
 */
#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMThemeManager.h>

#include <pf/NotificationCenter.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

// Each call makes a new object, and the tests compare shared pointers, so two themes are equal
// only if they are the same object. The name is what tells them apart in the recorded events.
std::shared_ptr<LMTheme> theme(const std::string &name)
{
    return pfui::make<LMTheme>(name, LMColorFromRGB(0x112233), LMColorFromRGB(0x445566),
                               LMColorFromRGB(0x778899), LMColorFromRGB(0xAABBCC));
}

// Records, in order, the two notifications and the key-value notices of a
// manager.
class ThemeEvents
{
public:
    // The callbacks capture this, so the recorder must stay at one address while it is registered.
    explicit ThemeEvents(LMThemeManager &manager) : m_manager(manager)
    {
        auto &center = pf::NotificationCenter::defaultCenter();
        for (auto which : {LMThemeManager::Notifications::CurrentThemeWillChange,
                           LMThemeManager::Notifications::CurrentThemeDidChange}) {
            m_tokens.push_back(center.addObserver(
                LMThemeManager::rawValue(which), &manager, nullptr,
                [this, which](const pf::Notification &) {
                    // The name is read while the notification is being delivered, so "will" shows
                    // the theme about to be replaced and "did" shows the new one.
                    m_events.push_back(
                        which == LMThemeManager::Notifications::CurrentThemeWillChange
                            ? "will:" + m_manager.currentTheme()->name()
                            : "did:" + m_manager.currentTheme()->name());
                }));
        }
        m_observation = manager.addObserver(
            "currentTheme", pf::ObservingOptionNew, nullptr,
            [this](const pf::ObservedChange &change) {
                // A notice without a theme as its new value is recorded as "?" instead of being
                // dropped, so it still shows up when the lists are compared.
                auto value = change.newValueIf<std::shared_ptr<LMTheme>>();
                m_events.push_back("kvo:" + (value ? (*value)->name() : std::string("?")));
            });
    }
    const std::vector<std::string> &events() const { return m_events; }

private:
    // Held by reference, so the manager must outlive the recorder. The tests get this by declaring
    // the manager first, as locals are destroyed in reverse order.
    LMThemeManager &m_manager;
    std::vector<pf::NotificationToken> m_tokens;
    pf::ObservationToken m_observation;
    std::vector<std::string> m_events;
};

TEST(ThemeModel, PlaceholderThemeHasTheKitsColours)
{
    auto placeholder = LMTheme::placeholderTheme();
    EXPECT_EQ(placeholder->name(), "placeholder");
    EXPECT_EQ(placeholder->tintColor().rgbValue(), 0xFF8000u);
    EXPECT_EQ(placeholder->backgroundColor().rgbValue(), 0x166F9Du);
    EXPECT_EQ(placeholder->foregroungColor().rgbValue(), 0x3984ACu);
    EXPECT_EQ(placeholder->primaryTextColor().rgbValue(), 0xFFFFFFu);
    // The expected RGB values have no alpha part, so opacity is checked separately.
    for (const auto &colour : {placeholder->tintColor(), placeholder->backgroundColor(),
                               placeholder->foregroungColor(), placeholder->primaryTextColor()})
        EXPECT_EQ(colour.alphaComponent(), 1.0);
    EXPECT_NE(LMTheme::placeholderTheme(), placeholder) << "a new theme every time";
}

TEST(ThemeModel, NewManagerStartsWithAPlaceholderAndNothingElse)
{
    auto manager = pfui::make<LMThemeManager>();
    EXPECT_EQ(manager->currentTheme()->name(), "placeholder");
    EXPECT_EQ(manager->currentTheme()->backgroundColor().rgbValue(), 0x166F9Du);
    // The placeholder is the current theme without being in the list or being the default, so a
    // restore has nothing to go back to yet.
    EXPECT_TRUE(manager->themes().empty());
    EXPECT_EQ(manager->defaultTheme(), nullptr);
}

TEST(ThemeModel, InitDefaultsStoresAddsAndAnnouncesOnce)
{
    auto manager = pfui::make<LMThemeManager>();
    ThemeEvents events(*manager);
    auto t = theme("default");
    manager->initDefaults(t);
    EXPECT_EQ(manager->themes(), std::vector<std::shared_ptr<LMTheme>> {t});
    EXPECT_EQ(manager->defaultTheme(), t);
    EXPECT_EQ(manager->currentTheme(), t);
    // Observers of the key hear of it once, after both notifications.
    EXPECT_EQ(events.events(),
              (std::vector<std::string> {"will:placeholder", "did:default", "kvo:default"}));

    // A second call with the same theme appends it again, so the list holds it twice.
    manager->initDefaults(t);
    EXPECT_EQ(manager->themes(), (std::vector<std::shared_ptr<LMTheme>> {t, t}))
        << "the list is not emptied first";
}

TEST(ThemeModel, InitDefaultsAppendsFurtherThemesInOrder)
{
    auto manager = pfui::make<LMThemeManager>();
    auto t = theme("t"), a = theme("a"), b = theme("b");
    // The default theme goes first and the further ones follow in the order given.
    manager->initDefaults(t, std::vector<std::shared_ptr<LMTheme>> {a, b});
    EXPECT_EQ(manager->themes(), (std::vector<std::shared_ptr<LMTheme>> {t, a, b}));
}

TEST(ThemeModel, RestoreDefaultThemeStoresSilently)
{
    auto manager = pfui::make<LMThemeManager>();
    auto t = theme("default"), other = theme("other");
    manager->initDefaults(t);
    // Moves away from the default, so that the restore has something to change.
    manager->setCurrentTheme(other);
    // Attached only now, so the announcements of the two calls above are not recorded and the list
    // shows the restore alone.
    ThemeEvents events(*manager);
    manager->restoreDefaultTheme();
    EXPECT_EQ(manager->currentTheme(), t);
    // Silence covers the key-value notice too, so an observer of the current theme does not learn
    // of a restore this way.
    EXPECT_TRUE(events.events().empty());

    // Without a default theme the current one must stay as it is, which also keeps it from
    // becoming null.
    auto bare = pfui::make<LMThemeManager>();
    auto before = bare->currentTheme();
    bare->restoreDefaultTheme();
    EXPECT_EQ(bare->currentTheme(), before) << "no default theme: nothing changes";
}

TEST(ThemeModel, WritingTheSameThemeAgainAnnouncesAgain)
{
    auto manager = pfui::make<LMThemeManager>();
    auto t = theme("t");
    manager->setCurrentTheme(t);
    ThemeEvents events(*manager);
    manager->setCurrentTheme(t);
    // The manager doesn't compare old and new: writing the same object still gives all three
    // events, and "will" and "did" name the same theme.
    EXPECT_EQ(events.events(), (std::vector<std::string> {"will:t", "did:t", "kvo:t"}));

    // The current theme is never none: a null write is dropped unannounced.
    manager->setCurrentTheme(nullptr);
    EXPECT_EQ(manager->currentTheme(), t);
    // Still the three events from the write before, so the null write added none.
    EXPECT_EQ(events.events().size(), 3u);
}

TEST(ThemeModel, ThemeListOperations)
{
    auto manager = pfui::make<LMThemeManager>();
    auto a = theme("a"), b = theme("b"), c = theme("c");
    manager->addTheme(a);
    // Duplicates are kept: "a" is already in the list and ends up at both ends of it.
    manager->addThemes({b, c, a});
    EXPECT_EQ(manager->themes(), (std::vector<std::shared_ptr<LMTheme>> {a, b, c, a}));
    std::vector<std::shared_ptr<LMTheme>> given {c};
    manager->setThemes(given);
    given.push_back(a);
    // The local vector has grown to two entries by now while the manager still holds one.
    EXPECT_EQ(manager->themes().size(), 1u) << "the list is copied on set";
    manager->emptyThemes();
    EXPECT_TRUE(manager->themes().empty());
}

TEST(ThemeModel, SharedManagerIsMadeOnceEvenUnderARace)
{
    std::vector<LMThemeManager *> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so no lock is needed. The index is captured by value
    // because the loop goes on changing it while the threads run.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = LMThemeManager::defaultManager().get(); });
    // All threads must have finished before the slots are read.
    for (auto &thread : threads)
        thread.join();
    // Equal pointers collapse in the set, so a size of 1 means that all eight threads got the same
    // manager.
    EXPECT_EQ(std::set<LMThemeManager *>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(seen.front(), LMThemeManager::defaultManager().get());
}

TEST(ThemeModel, NotificationNamesRoundTrip)
{
    using N = LMThemeManager::Notifications;
    EXPECT_EQ(LMThemeManager::rawValue(N::CurrentThemeWillChange),
              "LMThemeManagerCurrentThemeWillChangeNotification");
    EXPECT_EQ(LMThemeManager::rawValue(N::CurrentThemeDidChange),
              "LMThemeManagerCurrentThemeDidChangeNotification");
    EXPECT_EQ(LMThemeManager::notificationsFromRawValue(
                  "LMThemeManagerCurrentThemeDidChangeNotification"),
              N::CurrentThemeDidChange);
    // Only the full name is accepted; the case's name without its prefix and suffix gives no
    // value, and neither does an empty string.
    EXPECT_EQ(LMThemeManager::notificationsFromRawValue("CurrentThemeDidChange"), std::nullopt);
    EXPECT_EQ(LMThemeManager::notificationsFromRawValue(""), std::nullopt);
    EXPECT_EQ(LMThemeManager::hashValue(N::CurrentThemeWillChange), 0);
    EXPECT_EQ(LMThemeManager::hashValue(N::CurrentThemeDidChange), 1);
}

TEST(ColourHelpers, ChannelsAreBytesOver255AndHighBitsAreIgnored)
{
    struct Case
    {
        // 64 bits wide, as the second case below has bits set well above the 32nd.
        std::uint64_t value;
        double alpha;
    };
    // The first value is plain and the second has extra bits far above the colour. The third has a
    // byte right above red, where an alpha might be packed; the result must still be the 0.5
    // passed as an argument.
    for (const Case &c :
         {Case {0x166F9D, 1.0}, Case {0xFF000000166F9D, 1.0}, Case {0x01166F9D, 0.5}}) {
        // Both helpers have to give the same colour for the same input.
        for (const pfui::Color &colour :
             {LMColorFromRGB(c.value, c.alpha), initWithRgbValue(c.value, c.alpha)}) {
            // Red is the third byte from the right: 0x16 is 22, so the channel is 22 / 255, about
            // 0.086.
            EXPECT_DOUBLE_EQ(colour.redComponent(), 0x16 / 255.0);
            EXPECT_DOUBLE_EQ(colour.greenComponent(), 0x6F / 255.0);
            EXPECT_DOUBLE_EQ(colour.blueComponent(), 0x9D / 255.0);
            EXPECT_DOUBLE_EQ(colour.alphaComponent(), c.alpha);
        }
    }
    EXPECT_DOUBLE_EQ(LMColorFromRGB(0xFFFFFF).alphaComponent(), 1.0) << "alpha defaults to 1";
}

TEST(ColourHelpers, NoIntrinsicMetricIsMinusOne)
{
    // Being negative, it can't be mistaken for a real width or height.
    EXPECT_EQ(LMViewNoIntrinsicMetric(), -1.0);
}

} // namespace
