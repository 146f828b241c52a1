/*
 * Checks the announce-and-observe cycle of Observable with small subjects. A setter brackets its
 * store with willChangeValueForKey and didChangeValueForKey; the values an observer asked for come
 * from the getters the subject registered and reach the callback in an ObservedChange. Tests
 * register callbacks, often from a Recorder that turns changes into comparable notices, then
 * change the subject and compare what was heard. A returned token has to be kept in a variable,
 * because destroying it ends the observation. Later tests move changes, callbacks or removal onto
 * other threads.
 */
#include <pf/Observable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pf;

// A small observable object: a stored temperature, a flag computed from it
// and a text computed from the flag, so dependencies chain.
class Thermostat : public Observable
{
public:
    // The types put into std::any here are a contract: tests take the values back out as exactly
    // int, bool and std::string.
    Thermostat()
    {
        setValueGetter("temperature", [this] { return std::any(temperature()); });
        setValueGetter("comfortable", [this] { return std::any(isComfortable()); });
        setValueGetter("advice", [this] { return std::any(advice()); });
        // Only direct dependencies are declared. A temperature change reaches "advice" by way of
        // "comfortable", so one setTemperature call announces three keys.
        setKeyDependencies("comfortable", {"temperature"});
        setKeyDependencies("advice", {"comfortable"});
    }

    int temperature() const { return m_temperature.load(); }
    // The store has to sit between the two calls: the old value is read before it and the new one
    // after it.
    void setTemperature(int value)
    {
        willChangeValueForKey("temperature");
        m_temperature.store(value);
        didChangeValueForKey("temperature");
    }
    // Both ends count as comfortable: 18 and 24 give true, 17 and 25 give false.
    bool isComfortable() const { return temperature() >= 18 && temperature() <= 24; }
    std::string advice() const { return isComfortable() ? "fine" : "adjust"; }

private:
    // Atomic because some tests call the setter from several threads at a time. Expected results
    // rely on the start value 20 as the first old or initial value.
    std::atomic<int> m_temperature {20};
};

// Flat, comparable copy of an ObservedChange. An empty optional means that no int or bool was
// delivered, which keeps "nothing" apart from a delivered 0.
struct Notice
{
    std::string key;
    bool prior = false;
    bool initial = false;
    std::optional<int> oldValue;
    std::optional<int> newValue;

    bool operator==(const Notice &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Notice &notice)
{
    out << notice.key << (notice.prior ? " prior" : "") << (notice.initial ? " initial" : "")
        << " old=" << (notice.oldValue ? std::to_string(*notice.oldValue) : "-")
        << " new=" << (notice.newValue ? std::to_string(*notice.newValue) : "-");
    return out;
}

// Passing any_cast a pointer makes a type mismatch yield null rather than throw, so the types can
// be tried in turn. A bool becomes 1 or 0, an empty any or a std::string gives nullopt.
std::optional<int> intIf(const std::any &value)
{
    if (auto number = std::any_cast<int>(&value))
        return *number;
    if (auto flag = std::any_cast<bool>(&value))
        return *flag ? 1 : 0;
    return std::nullopt;
}

// Collects notices, safe to fill from several threads.
class Recorder
{
public:
    // The returned callback keeps a plain pointer to this recorder, which has to outlive every
    // change announced to it.
    ObservationCallback callback()
    {
        return [this](const ObservedChange &change) {
            std::lock_guard lock(m_mutex);
            m_notices.push_back({change.keyPath, change.isPrior, change.isInitial,
                                 intIf(change.oldValue), intIf(change.newValue)});
        };
    }
    std::vector<Notice> notices() const
    {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }
    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_notices.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Notice> m_notices;
};

struct OptionCase
{
    const char *name;
    ObservingOptions options;
    std::vector<Notice> expected;
};

class ObservationOptionsTest : public ::testing::TestWithParam<OptionCase>
{ };

TEST_P(ObservationOptionsTest, deliversTheRequestedValuesInOrder)
{
    Thermostat thermostat;
    Recorder recorder;
    // The temperature is still 20 here, so an initial notice is sent with that value, before the
    // change to 25.
    auto token
        = thermostat.addObserver("temperature", GetParam().options, nullptr, recorder.callback());
    thermostat.setTemperature(25);
    EXPECT_EQ(recorder.notices(), GetParam().expected);
}

// The braces fill Notice in the order key, prior, initial, old, new. Two rules show in the table:
// a prior notice never carries the new value, even with ObservingOptionNew set, and an initial
// notice puts the current value 20 in the new field, but only when new values were requested.
INSTANTIATE_TEST_SUITE_P(
    Options, ObservationOptionsTest,
    ::testing::Values(
        OptionCase {"none", ObservingOptionNone, {{"temperature", false, false, {}, {}}}},
        OptionCase {"new", ObservingOptionNew, {{"temperature", false, false, {}, 25}}},
        OptionCase {"old", ObservingOptionOld, {{"temperature", false, false, 20, {}}}},
        OptionCase {"oldAndNew",
                    ObservingOptionOld | ObservingOptionNew,
                    {{"temperature", false, false, 20, 25}}},
        OptionCase {"prior",
                    ObservingOptionPrior | ObservingOptionOld | ObservingOptionNew,
                    {{"temperature", true, false, 20, {}}, {"temperature", false, false, 20, 25}}},
        OptionCase {"priorWithoutValues",
                    ObservingOptionPrior,
                    {{"temperature", true, false, {}, {}}, {"temperature", false, false, {}, {}}}},
        OptionCase {"initialAndNew",
                    ObservingOptionInitial | ObservingOptionNew,
                    {{"temperature", false, true, {}, 20}, {"temperature", false, false, {}, 25}}},
        OptionCase {"initialWithoutNew",
                    ObservingOptionInitial | ObservingOptionOld,
                    {{"temperature", false, true, {}, {}}, {"temperature", false, false, 20, {}}}}),
    [](const auto &info) { return std::string(info.param.name); });

// The callback reads the object instead of the change, which pins when each call is made: the
// prior one before the store, seeing 20, and the last one after it, seeing 30.
TEST(ObservationTest, priorNoticeSeesTheOldValueAndTheLastNoticeTheStoredOne)
{
    Thermostat thermostat;
    std::vector<std::pair<bool, int>> seen;
    auto token = thermostat.addObserver(
        "temperature", ObservingOptionPrior, nullptr, [&](const ObservedChange &change) {
            seen.emplace_back(change.isPrior, thermostat.temperature());
        });
    thermostat.setTemperature(30);
    EXPECT_EQ(seen, (std::vector<std::pair<bool, int>> {{true, 20}, {false, 30}}));
}

// The context is handed back unchanged, so the addresses of two locals tell the registrations
// apart although they share one callback. The expected list also fixes that they are called in the
// order added.
TEST(ObservationTest, eachObserverGetsItsOwnContextAndTheObservedObject)
{
    Thermostat thermostat;
    int firstTag = 0;
    int secondTag = 0;
    std::vector<std::pair<void *, const Observable *>> seen;
    auto record = [&](const ObservedChange &change) {
        seen.emplace_back(change.context, change.object);
    };
    auto first = thermostat.addObserver("temperature", ObservingOptionNone, &firstTag, record);
    auto second = thermostat.addObserver("temperature", ObservingOptionNone, &secondTag, record);
    thermostat.setTemperature(21);
    const Observable *object = &thermostat;
    EXPECT_EQ(seen,
              (std::vector<std::pair<void *, const Observable *>> {{&firstTag, object},
                                                                   {&secondTag, object}}));
}

// Each pass has two registrations, one held by a token and one known by an observer address, and
// ends just one of them between two changes. 21 is heard twice and 22 once, hence 3 calls.
TEST(ObservationTest, noCallbackAfterTheObservationEnds)
{
    struct Ending
    {
        const char *name;
        std::function<void(Thermostat &, std::optional<ObservationToken> &, const void *)> end;
    };
    const std::vector<Ending> endings = {
        {"token removed",
         [](Thermostat &, auto &token, auto) {
             token->remove();
         }},
        {"token destroyed",
         [](Thermostat &, auto &token, auto) {
             token.reset();
         }},
        {"observer removed",
         [](Thermostat &thermostat, auto &, const void *observer) {
             EXPECT_TRUE(thermostat.removeObserver(observer, "temperature"));
         }},
    };
    for (const auto &ending : endings) {
        SCOPED_TRACE(ending.name);
        Thermostat thermostat;
        Recorder viaToken;
        Recorder viaIdentity;
        const int observer = 0;
        std::optional<ObservationToken> token = thermostat.addObserver(
            "temperature", ObservingOptionNew, nullptr, viaToken.callback());
        // No token is kept for this overload: the registration lasts beyond the statement, until
        // removeObserver is called or the object is destroyed.
        thermostat.addObserver(&observer, "temperature", ObservingOptionNew, nullptr,
                               viaIdentity.callback());
        thermostat.setTemperature(21);
        ending.end(thermostat, token, &observer);
        thermostat.setTemperature(22);
        const std::size_t total = viaToken.count() + viaIdentity.count();
        // One of the two registrations ended; the other still hears 22.
        EXPECT_EQ(total, 3u);
    }
}

// The token is declared outside the inner block so that it outlives the thermostat and can be
// asked about an object that no longer exists.
TEST(ObservationTest, destroyingTheObservedObjectEndsEveryObservation)
{
    Recorder recorder;
    ObservationToken token;
    {
        auto thermostat = std::make_unique<Thermostat>();
        token = thermostat->addObserver("temperature", ObservingOptionNew, nullptr,
                                        recorder.callback());
        EXPECT_TRUE(token.isActive());
        thermostat->setTemperature(21);
    }
    EXPECT_FALSE(token.isActive());
    token.remove(); // the object is gone; must be harmless
    EXPECT_EQ(recorder.count(), 1u);
}

// One observer may be registered twice for the same key, with contexts telling the two apart.
// Removal with a context needs observer, key and context to match; without one, any context will
// do. A call that finds nothing returns false.
TEST(ObservationTest, removeObserverMatchesIdentityKeyAndContext)
{
    Thermostat thermostat;
    Recorder recorder;
    const int observer = 0;
    const int stranger = 0;
    int contextA = 0;
    int contextB = 0;
    int contextC = 0;
    thermostat.addObserver(&observer, "temperature", ObservingOptionNone, &contextA,
                           recorder.callback());
    thermostat.addObserver(&observer, "temperature", ObservingOptionNone, &contextB,
                           recorder.callback());
    EXPECT_FALSE(thermostat.removeObserver(&stranger, "temperature"));
    EXPECT_FALSE(thermostat.removeObserver(&observer, "comfortable"));
    EXPECT_FALSE(thermostat.removeObserver(&observer, "temperature", &contextC));
    EXPECT_TRUE(thermostat.removeObserver(&observer, "temperature", &contextA));
    thermostat.setTemperature(23);
    EXPECT_EQ(recorder.count(), 1u);
    EXPECT_TRUE(thermostat.removeObserver(&observer, "temperature"));
    EXPECT_FALSE(thermostat.removeObserver(&observer, "temperature"));
    thermostat.setTemperature(24);
    EXPECT_EQ(recorder.count(), 1u);
}

TEST(ObservationTest, callbacksMayAddAndRemoveObservers)
{
    Thermostat thermostat;
    Recorder late;
    std::vector<ObservationToken> added;
    int selfRemovingCalls = 0;
    ObservationToken selfRemoving;
    selfRemoving = thermostat.addObserver(
        "temperature", ObservingOptionNone, nullptr, [&](const ObservedChange &) {
            ++selfRemovingCalls;
            // Removal from within the observation's own callback must not wait for that callback
            // to end, which would be a deadlock. The lambda goes on using its captures afterwards,
            // so it has to stay alive until it returns.
            selfRemoving.remove();
            // The token goes into a vector that outlives the call; dropped here, it would end the
            // new observation straight away.
            added.push_back(thermostat.addObserver("temperature", ObservingOptionNew, nullptr,
                                                   late.callback()));
        });
    thermostat.setTemperature(21);
    // The observer added during the notice hears only later changes.
    EXPECT_EQ(late.count(), 0u);
    thermostat.setTemperature(22);
    EXPECT_EQ(selfRemovingCalls, 1);
    EXPECT_THAT(late.notices(),
                ::testing::ElementsAre(Notice {"temperature", false, false, {}, 22}));
}

// At 30 the flag goes from 1 to 0 and the text becomes "adjust"; at 19 both go back. The old flag
// has to be read before the store, since a computed key has no stored copy.
TEST(ObservationTest, dependentKeysAreNotifiedWithTheirOwnValues)
{
    Thermostat thermostat;
    Recorder comfortable;
    std::vector<std::string> advice;
    auto comfortableToken = thermostat.addObserver(
        "comfortable", ObservingOptionOld | ObservingOptionNew, nullptr, comfortable.callback());
    auto adviceToken = thermostat.addObserver(
        "advice", ObservingOptionNew, nullptr,
        [&](const ObservedChange &change) { advice.push_back(*change.newValueIf<std::string>()); });
    thermostat.setTemperature(30);
    thermostat.setTemperature(19);
    EXPECT_THAT(comfortable.notices(),
                ::testing::ElementsAre(Notice {"comfortable", false, false, 1, 0},
                                       Notice {"comfortable", false, false, 0, 1}));
    EXPECT_THAT(advice, ::testing::ElementsAre("adjust", "fine"));
}

// Announcements of one key nest: the first will-change captures the old value and sends the prior
// notice, and only the did-change that closes the outer pair sends the result. The 21 in the
// middle is therefore never reported, just 20 to 30. "comfortable" follows the same nesting and
// gives one notice with 0.
TEST(ObservationTest, nestedAnnouncementsNotifyOnceAtTheOutermostDidChange)
{
    Thermostat thermostat;
    Recorder temperature;
    Recorder comfortable;
    auto temperatureToken = thermostat.addObserver(
        "temperature", ObservingOptionPrior | ObservingOptionOld | ObservingOptionNew, nullptr,
        temperature.callback());
    auto comfortableToken = thermostat.addObserver("comfortable", ObservingOptionNew, nullptr,
                                                   comfortable.callback());

    thermostat.willChangeValueForKey("temperature");
    thermostat.setTemperature(21); // nested pair: no notice of its own
    thermostat.setTemperature(30);
    EXPECT_THAT(temperature.notices(),
                ::testing::ElementsAre(Notice {"temperature", true, false, 20, {}}));
    thermostat.didChangeValueForKey("temperature");
    EXPECT_THAT(temperature.notices(),
                ::testing::ElementsAre(Notice {"temperature", true, false, 20, {}},
                                       Notice {"temperature", false, false, 20, 30}));
    EXPECT_THAT(comfortable.notices(),
                ::testing::ElementsAre(Notice {"comfortable", false, false, {}, 0}));

    // A did-change that was never announced says nothing.
    thermostat.didChangeValueForKey("temperature");
    EXPECT_EQ(temperature.count(), 2u);
}

// "mode" and "fan" have no getter, yet they can be announced and observed. Each key keeps its own
// nesting, so "fan" is heard when its pair closes, while "mode" is still open.
TEST(ObservationTest, differentKeysNestWithoutDisturbingEachOther)
{
    Thermostat thermostat;
    std::vector<std::string> order;
    auto record = [&](const ObservedChange &change) {
        order.push_back(change.keyPath);
    };
    auto a = thermostat.addObserver("mode", ObservingOptionNone, nullptr, record);
    auto b = thermostat.addObserver("fan", ObservingOptionNone, nullptr, record);
    thermostat.willChangeValueForKey("mode");
    thermostat.willChangeValueForKey("fan");
    thermostat.didChangeValueForKey("fan");
    EXPECT_THAT(order, ::testing::ElementsAre("fan"));
    thermostat.didChangeValueForKey("mode");
    EXPECT_THAT(order, ::testing::ElementsAre("fan", "mode"));
}

// Reading needs no observer, and 17 is just below the comfortable range. A key without a getter
// gives an empty std::any instead of throwing.
TEST(ObservationTest, valueForKeyReadsThroughTheGetter)
{
    Thermostat thermostat;
    thermostat.setTemperature(17);
    EXPECT_EQ(std::any_cast<int>(thermostat.valueForKey("temperature")), 17);
    EXPECT_FALSE(std::any_cast<bool>(thermostat.valueForKey("comfortable")));
    EXPECT_FALSE(thermostat.valueForKey("unknown").has_value());
}

// Reads its keys through one table for the class; "level" also has a getter
// of its own, which must win over the table's.
class Gauge : public Observable
{
public:
    // The table is static, built once and shared by all gauges, so its readers get the object as a
    // parameter, while a getter set per object captures this. The downcast is valid because only
    // Gauge installs this table.
    explicit Gauge(int level) : m_level(level)
    {
        static const ValueReaders readers = {
            {"level",
             [](const Observable &) {
                 // No test gauge has this level: a -1 would show that the table won over the
                 // object's own getter.
                 return std::any(-1);
             }},
            {"double",
             [](const Observable &o) {
                 return std::any(2 * static_cast<const Gauge &>(o).m_level);
             }},
        };
        setValueReaders(readers);
        setValueGetter("level", [this] { return std::any(m_level); });
    }
    void setLevel(int level)
    {
        willChangeValueForKey("double");
        m_level = level;
        didChangeValueForKey("double");
    }

private:
    int m_level;
};

TEST(ObservationTest, classWideReadersReadEachObjectAndFeedNotices)
{
    Gauge low(1), high(5);
    EXPECT_EQ(std::any_cast<int>(low.valueForKey("double")), 2);
    EXPECT_EQ(std::any_cast<int>(high.valueForKey("double")), 10);
    EXPECT_EQ(std::any_cast<int>(high.valueForKey("level")), 5);
    EXPECT_FALSE(high.valueForKey("unknown").has_value());

    std::vector<std::pair<int, int>> seen;
    auto token = low.addObserver("double", ObservingOptionOld | ObservingOptionNew, nullptr,
                                 [&](const ObservedChange &change) {
                                     seen.emplace_back(std::any_cast<int>(change.oldValue),
                                                       std::any_cast<int>(change.newValue));
                                 });
    low.setLevel(3);
    EXPECT_THAT(seen, ::testing::ElementsAre(std::make_pair(2, 6)));
}

// One callback and one token serve both keys. A single change is heard twice, in no fixed order,
// and "fan", which is announced but not in the set, adds nothing.
TEST(ObservationTest, oneRegistrationHearsEachOfItsKeysUntilItsTokenEnds)
{
    Thermostat thermostat;
    std::vector<std::string> heard;
    auto token
        = thermostat.addObserver({"temperature", "advice"}, [&](const ObservedChange &change) {
              EXPECT_EQ(change.object, &thermostat);
              heard.push_back(change.keyPath);
          });
    thermostat.setTemperature(30);
    EXPECT_THAT(heard, ::testing::UnorderedElementsAre("temperature", "advice"));
    thermostat.willChangeValueForKey("fan");
    thermostat.didChangeValueForKey("fan");
    EXPECT_EQ(heard.size(), 2u);

    token.remove();
    EXPECT_FALSE(token.isActive());
    thermostat.setTemperature(20);
    EXPECT_EQ(heard.size(), 2u);
}

// A thermostat whose own follow-up must hear a change after everyone else.
class LastWordThermostat : public Thermostat
{
public:
    // Registers during construction, so this observer is older than any added from outside. Being
    // called last can then only come from its trailing kind, not from the order of registration.
    // The heard list is kept by reference and has to outlive the thermostat.
    explicit LastWordThermostat(std::vector<std::string> &heard)
        : m_lastWord(addTrailingObserver(
            "temperature", [&heard](const ObservedChange &) { heard.push_back("last"); }))
    { }

private:
    // A derived member is destroyed before the Observable base, so the observation ends while the
    // base still exists.
    ObservationToken m_lastWord;
};

// Key-set registrations live apart from the per-key lists: they must still
// be ordinary observers (before trailing ones, beside single-key ones), end
// alone when removed, and end with the object.
TEST(ObservationTest, keySetRegistrationIsAnOrdinaryObserverUntilItOrItsObjectEnds)
{
    std::vector<std::string> heard;
    std::optional<ObservationToken> single, pair;
    {
        LastWordThermostat thermostat(heard);
        pair = thermostat.addObserver({"advice", "temperature"}, [&](const ObservedChange &change) {
            heard.push_back("set:" + change.keyPath);
        });
        single = thermostat.addObserver("temperature", ObservingOptionNone, nullptr,
                                        [&](const ObservedChange &) { heard.push_back("one"); });
        thermostat.setTemperature(30);
        EXPECT_THAT(
            heard, ::testing::UnorderedElementsAre("set:temperature", "one", "last", "set:advice"));
        const auto last = std::find(heard.begin(), heard.end(), "last");
        EXPECT_LT(std::find(heard.begin(), heard.end(), "set:temperature"), last);
        EXPECT_LT(std::find(heard.begin(), heard.end(), "one"), last);

        heard.clear();
        pair->remove();
        thermostat.setTemperature(20);
        EXPECT_THAT(heard, ::testing::ElementsAre("one", "last"));

        pair = thermostat.addObserver({"temperature"}, [&](const ObservedChange &change) {
            heard.push_back("set:" + change.keyPath);
        });
        EXPECT_TRUE(pair->isActive());
    }
    EXPECT_FALSE(pair->isActive());
    EXPECT_FALSE(single->isActive());
}

TEST(ObservationTest, callbacksRunOnTheChangingThread)
{
    Thermostat thermostat;
    std::thread::id seen;
    auto token = thermostat.addObserver(
        "temperature", ObservingOptionNone, nullptr,
        [&](const ObservedChange &) { seen = std::this_thread::get_id(); });
    std::thread changer([&] { thermostat.setTemperature(26); });
    // The id has to be read before join(), since a joined thread object no longer identifies a
    // thread. The join also orders the callback's write before the comparison.
    const auto changerId = changer.get_id();
    changer.join();
    EXPECT_EQ(seen, changerId);
}

// Announcements on two threads reach one observer side by side: a callback
// that waits for work of another thread which is itself announcing a change
// must not hold up that thread's notice.
TEST(ObservationTest, callsOnDifferentThreadsRunSideBySide)
{
    Thermostat thermostat;
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool overlapped = false;
    auto token = thermostat.addObserver(
        "temperature", ObservingOptionNone, nullptr, [&](const ObservedChange &) {
            std::unique_lock lock(mutex);
            ++inside;
            changed.notify_all();
            // The wait releases the mutex and lets the other callback in. Whichever comes second
            // raises inside to 2, finds the condition met at once and sets overlapped. If calls
            // were made one after another, inside would stay at 1 until the wait gave up after 5
            // seconds.
            if (changed.wait_for(lock, std::chrono::seconds(5), [&] { return inside >= 2; }))
                overlapped = true;
            --inside;
        });
    std::thread first([&] { thermostat.setTemperature(30); });
    std::thread second([&] { thermostat.setTemperature(31); });
    first.join();
    second.join();
    EXPECT_TRUE(overlapped);
}

// A callback that throws has still finished: ending its observation from
// another thread afterwards must not wait for it.
TEST(ObservationTest, aCallbackThatThrewDoesNotHoldUpRemoval)
{
    Thermostat thermostat;
    auto token
        = thermostat.addObserver("temperature", ObservingOptionNone, nullptr,
                                 [](const ObservedChange &) { throw std::runtime_error("boom"); });
    EXPECT_THROW(thermostat.setTemperature(25), std::runtime_error);
    // Shared with the detached thread, so the promise exists for as long as either side holds it.
    auto removed = std::make_shared<std::promise<void>>();
    auto done = removed->get_future();
    // Detached: were removal to hang, the test fails instead of hanging too.
    std::thread([&token, removed] {
        token.remove();
        removed->set_value();
    }).detach();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// Four threads change the temperature while this one adds, removes and counts. remove() has to
// wait for callbacks still running elsewhere, because the count is read straight after it and is
// expected to be final.
TEST(ObservationTest, removalOnAnotherThreadStopsCallbacksForGood)
{
    Thermostat thermostat;
    std::atomic<int> calls {0};
    auto token = thermostat.addObserver("temperature", ObservingOptionNew, nullptr,
                                        [&](const ObservedChange &) { ++calls; });
    std::atomic<bool> stop {false};
    std::vector<std::thread> changers;
    for (int i = 0; i < 4; ++i) {
        changers.emplace_back([&, i] {
            // Each thread keeps to its own values: i = 2 and n = 73 give 223.
            for (int n = 0; n < 20000 && !stop.load(); ++n)
                thermostat.setTemperature(i * 100 + n % 50);
        });
    }
    // Churn registrations alongside the changes.
    for (int n = 0; n < 200; ++n) {
        // The token dies at the end of each pass, so registrations come and go while notices are
        // being delivered.
        auto extra = thermostat.addObserver("temperature", ObservingOptionOld, nullptr,
                                            [](const ObservedChange &) {});
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls.load() < 100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Not an ASSERT: returning here would destroy joinable threads, which ends the program.
    EXPECT_GE(calls.load(), 100);
    token.remove();
    const int afterRemoval = calls.load();
    // Set only after the count is taken, so the changers can go on past the removal; a callback
    // still getting through would raise the count above afterRemoval.
    stop.store(true);
    for (auto &changer : changers)
        changer.join();
    EXPECT_EQ(calls.load(), afterRemoval);
}

} // namespace
