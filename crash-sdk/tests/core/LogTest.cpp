// The kit's log: what a capture receives, what debug mode lets through, and
// that without a capture the lines reach the platform log.

#include "Trellis/TRLLog.h"
#include "Trellis/TRLMultipartMimeStreamEncoder.h"

#include "pf/Log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// Holds the level as a plain int so that lines from the kit's capture and from the platform log,
// which have different level types, can share one collector.
struct Line
{
    int level;
    std::string category;
    std::string text;
    bool operator==(const Line &) const = default;
};

// Lets a failed comparison print the lines as text rather than raw bytes.
std::ostream &operator<<(std::ostream &out, const Line &line)
{
    return out << "{" << line.level << ", [" << line.category << "] " << line.text << "}";
}

// Collects the kit's lines through its capture, or the platform log's
// lines through its sink, for one test.
class Lines
{
public:
    enum class Through { KitCapture, PlatformLog };

    // Installs just one of the two hooks and remembers which, so that the destructor clears that
    // one and leaves the other alone.
    explicit Lines(Through through) : m_through(through)
    {
        if (through == Through::KitCapture) {
            TRLLogSetCapture(
                [this](TRLLogLevel level, std::string_view category, std::string_view text) {
                    add(static_cast<int>(level), category, text);
                });
        } else {
            pf::log::setSink(
                [this](pf::log::Level level, std::string_view category, std::string_view text) {
                    add(static_cast<int>(level), category, text);
                });
        }
    }
    // Also switches debug mode off, whoever switched it on, so that the next test starts in normal
    // mode.
    ~Lines()
    {
        if (m_through == Through::KitCapture)
            TRLLogSetCapture({});
        else
            pf::log::setSink({});
        TRLLogSetDebugMode(false);
    }
    // Empties the list as it reads it, so each call returns just what was logged since the
    // previous one.
    std::vector<Line> taken()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_lines, {});
    }

private:
    // Copies both views into strings, so a stored line does not depend on the logger's buffers.
    void add(int level, std::string_view category, std::string_view text)
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({level, std::string(category), std::string(text)});
    }

    Through m_through;
    std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// Five lines: one for each level and an error without a category. Their order is the order in the
// expected lists.
void logOneOfEach()
{
    TRLLog(TRLLogLevel::Debug, "Trellis", "progress %d", 1);
    TRLLog(TRLLogLevel::Info, "Faultline", "settings %s", "fetched");
    TRLLog(TRLLogLevel::Warning, "Tally", "slow %.1f s", 2.5);
    TRLLog(TRLLogLevel::Error, "Trellis:UserDefaults", "failed: %s", "EACCES");
    // A null category is accepted and arrives as an empty string.
    TRLLog(TRLLogLevel::Error, nullptr, "no category");
}

TEST(KitLog, debugModeDecidesProgressLines)
{
    const int debug = static_cast<int>(TRLLogLevel::Debug);
    const int info = static_cast<int>(TRLLogLevel::Info);
    const int warning = static_cast<int>(TRLLogLevel::Warning);
    const int error = static_cast<int>(TRLLogLevel::Error);
    // What normal mode lets through: warnings and errors. Debug and info lines need debug mode.
    const std::vector<Line> failures = {
        {warning, "Tally", "slow 2.5 s"},
        {error, "Trellis:UserDefaults", "failed: EACCES"},
        {error, "", "no category"},
    };
    std::vector<Line> all
        = {{debug, "Trellis", "progress 1"}, {info, "Faultline", "settings fetched"}};
    all.insert(all.end(), failures.begin(), failures.end());

    struct Case
    {
        const char *name;
        bool debugMode;
        std::vector<Line> expected;
    };
    const std::vector<Case> cases = {
        {"normal mode: failures only", false, failures},
        {"debug mode: everything", true, all},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built inside the loop, so its destructor resets debug mode and clears the capture after
        // each case.
        Lines lines(Lines::Through::KitCapture);
        TRLLogSetDebugMode(c.debugMode);
        logOneOfEach();
        EXPECT_EQ(lines.taken(), c.expected);
    }
}

TEST(KitLog, withoutCaptureLinesReachThePlatformLog)
{
    Lines platform(Lines::Through::PlatformLog);
    // Needed for all five lines to arrive, since the debug and info lines are held back otherwise.
    TRLLogSetDebugMode(true);
    logOneOfEach();
    const std::vector<Line> expected = {
        {static_cast<int>(pf::log::Level::Debug), "Trellis", "progress 1"},
        {static_cast<int>(pf::log::Level::Info), "Faultline", "settings fetched"},
        {static_cast<int>(pf::log::Level::Warning), "Tally", "slow 2.5 s"},
        {static_cast<int>(pf::log::Level::Error), "Trellis:UserDefaults", "failed: EACCES"},
        {static_cast<int>(pf::log::Level::Error), "", "no category"},
    };
    EXPECT_EQ(platform.taken(), expected);

    // A capture takes the lines instead, and gives them back when cleared.
    {
        // While this inner collector lives, the lines go to it and the outer one gets nothing. Its
        // destructor also turns debug mode off, so the lines logged from here on are errors, which
        // pass in either mode.
        Lines kit(Lines::Through::KitCapture);
        TRLLog(TRLLogLevel::Error, "Trellis", "captured");
        EXPECT_EQ(kit.taken().size(), 1u);
    }
    EXPECT_TRUE(platform.taken().empty());
    TRLLog(TRLLogLevel::Error, "Trellis", "back");
    EXPECT_EQ(platform.taken().size(), 1u);
}

TEST(KitLog, kitLinesGoThroughTheCapture)
{
    Lines lines(Lines::Through::KitCapture);
    TRLMultipartMimeStreamEncoder encoder(pf::OutputStream::toMemory(), std::string("B1"));
    // A null value makes the encoder refuse the part and log an error. That passes without debug
    // mode and shows the encoder using the same log as direct calls.
    encoder.encode([&] { encoder.addValue(pf::Value(), "k"); });
    const std::vector<Line> expected = {
        {static_cast<int>(TRLLogLevel::Error), "Trellis", "name (k) or value ((null)) is invalid"}};
    EXPECT_EQ(lines.taken(), expected);
}

} // namespace
