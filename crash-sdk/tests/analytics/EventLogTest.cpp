// Events, their attributes and the log files they are written to, byte for
// byte; the crash metadata file; the start-up clean-up; compression and
// packaging of a rotated log.

#include "../core/ImageFixtures.h"
#include "KitLines.h"
#include "TallyFixtures.h"

#include "Tally/TLYAttributeDictionary.h"
#include "Tally/TLYCleanupFilesOperation.h"
#include "Tally/TLYCompressLogOperation.h"
#include "Tally/TLYCrashEvent.h"
#include "Tally/TLYCrashMetadata.h"
#include "Tally/TLYCustomEvent.h"
#include "Tally/TLYLifecycleEvent.h"
#include "Tally/TLYLogFile.h"
#include "Tally/TLYPackageLogOperation.h"
#include "Tally/TLYPredefinedEvent.h"
#include "Tally/TLYRotateCrashMetadataOperation.h"
#include "Tally/TLYWriteEventOperation.h"

#include "Trellis/TRLLog.h"

#include "pf/Files.h"
#include "pf/Json.h"
#include "pf/testing/BoundedChild.h"
#include "pf/testing/BoundedFifo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

using namespace tally_fixtures;
using fixtures::TemporaryDirectory;

namespace {

// A dictionary that can't be serialized gives "<invalid>" instead of an empty optional, so the
// test shows it as a failed comparison and goes on.
std::string json(const pf::Dictionary &dictionary)
{
    return pf::json::serialize(pf::Value(dictionary)).value_or("<invalid>");
}

// A file that can't be read gives "<missing>", which keeps it apart from an empty file. The log
// tests rely on this: there an expected "" means that the file exists and has no bytes.
std::string readText(const std::string &path)
{
    const auto data = pf::files::readFile(path);
    return data ? std::string(data->begin(), data->end()) : std::string("<missing>");
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed at the end
// of the statement and the next line can already read the file.
void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// gzread returns 0 at the end and a negative value on an error. Both end the loop, so a damaged
// file shows up as text shorter than expected.
std::string gunzip(const std::string &path)
{
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file)
        return "<unreadable>";
    std::string out;
    char buffer[4096];
    int got = 0;
    while ((got = gzread(file, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(got));
    gzclose(file);
    return out;
}

} // namespace

// ---- attributes -------------------------------------------------------------

TEST(TallyAttributes, RulesForCountTypesLengthAndNumbers)
{
    const std::string hundred(100, 'v');
    // 99 letters followed by one character of four UTF-8 bytes, which takes two UTF-16 units.
    // These are units 100 and 101, so a plain cut at 100 would keep half of the pair. The expected
    // value therefore ends after the 99 letters.
    const std::string emojiAtCut = std::string(99, 'a') + "\xF0\x9F\x98\x80" + "tail";
    // One input with the JSON it must become and the warnings it must log, in order. The input is
    // a function, so each dictionary is built while its own row runs.
    struct Row
    {
        const char *name;
        std::function<pf::Dictionary()> input;
        std::string expectedJson;
        std::vector<std::string> expectedLines;
    };
    const std::string cutMessage
        = "[Tally] Maximum length for an Event attributes exceeded. Truncating to 100 characters.";
    const std::vector<Row> rows = {
        {"25 entries keep the first 21",
         [] {
             // Keys k0 to k24 go in by number. Entries k21 to k24 are the ones refused, so the
             // limit follows the order of insertion; sorted by text, k9 would come last instead.
             pf::Dictionary d;
             for (int i = 0; i < 25; ++i)
                 d.set("k" + std::to_string(i), i);
             return d;
         },
         [] {
             // The expected side holds k0 to k20, which is 21 entries. Each of the other four
             // costs one warning, and none of them pushes out an earlier entry.
             pf::Dictionary d;
             for (int i = 0; i < 21; ++i)
                 d.set("k" + std::to_string(i), i);
             return json(d);
         }(),
         {"[Tally] Maximum number of Event attributes exceeded. Ignoring entry k21:21",
          "[Tally] Maximum number of Event attributes exceeded. Ignoring entry k22:22",
          "[Tally] Maximum number of Event attributes exceeded. Ignoring entry k23:23",
          "[Tally] Maximum number of Event attributes exceeded. Ignoring entry k24:24"}},
        {"100 units stay whole",
         [&] {
             return pf::Dictionary {{"k", hundred}};
         },
         "{\"k\":\"" + hundred + "\"}",
         {}},
        {"101 units are cut",
         [&] {
             return pf::Dictionary {{"k", hundred + "w"}};
         },
         "{\"k\":\"" + hundred + "\"}",
         {cutMessage}},
        {"a long key is cut",
         [&] {
             // The key has 103 units and loses "xyz". Keys share the limit and the warning text
             // with values, and the value 1 stays under the shortened key.
             return pf::Dictionary {{hundred + "xyz", 1}};
         },
         "{\"" + hundred + "\":1}",
         {cutMessage}},
        {"the cut never splits a surrogate pair",
         [&] {
             return pf::Dictionary {{"k", emojiAtCut}};
         },
         "{\"k\":\"" + std::string(99, 'a') + "\"}",
         {cutMessage}},
        {"invalid UTF-8 becomes U+FFFD",
         [] {
             // The literal is split because a hex escape takes every hex digit that follows:
             // "\xFFb" in one piece would be a single escape, not the byte FF and the letter b.
             // The expected text is split for the same reason.
             return pf::Dictionary {{"k",
                                     "a\xFF"
                                     "b"}};
         },
         "{\"k\":\"a\xEF\xBF\xBD"
         "b\"}",
         {}},
        {"not-a-number and infinities are left out",
         [] {
             // JSON has no form for these three values, so one of them let through would spoil the
             // whole line. They are dropped without a warning, and the finite number beside them
             // stays.
             const double infinity = std::numeric_limits<double>::infinity();
             pf::Dictionary d;
             d.set("nan", std::numeric_limits<double>::quiet_NaN());
             d.set("inf", infinity);
             d.set("ninf", -infinity);
             d.set("real", 2.5);
             return d;
         },
         "{\"real\":2.5}",
         {}},
        {"an array is refused",
         [] {
             // The warning names the key and shows the refused value as JSON. The entry after it
             // must still arrive, so one bad value doesn't cost the rest.
             pf::Dictionary d;
             d.set("list", pf::Array {1, 2});
             d.set("ok", "y");
             return d;
         },
         "{\"ok\":\"y\"}",
         {"[Tally] Event attribute values must be of type NSString or NSNumber. Ignoring entry "
          "list:[1,2]"}},
        {"null adds nothing silently",
         [] {
             pf::Dictionary d;
             d.set("none", pf::Value());
             return d;
         },
         "{}",
         {}},
        {"tab, newline, quote and slash survive",
         [] {
             // The slash is expected as \/ in the output. A JSON parser reads that back as a plain
             // slash, but the byte for byte comparisons here and in the log test depend on the
             // escaped form.
             return pf::Dictionary {{"t", "a\tb\nc\"d/e"}};
         },
         "{\"t\":\"a\\tb\\nc\\\"d\\/e\"}",
         {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Must stand before the attributes are built, since the constructor is what logs. A new
        // one for each row keeps the warnings of one row out of the next.
        KitLines captured;
        const TLYAttributeDictionary attributes(row.input());
        EXPECT_EQ(json(attributes.dictionaryRepresentation()), row.expectedJson);
        EXPECT_EQ(captured.lines(), row.expectedLines);
    }
}

TEST(TallyAttributes, PricesAndBooleans)
{
    KitLines captured;
    TLYAttributeDictionary attributes;
    // Prices are stored in millionths: 9.99 becomes 9990000 and 0.0000005 becomes 0.5, so a
    // fraction of a millionth is kept and not rounded away.
    attributes.addPriceAttribute(TLYDecimal::fromString("9.99"), "price");
    attributes.addPriceAttribute(TLYDecimal::fromString("0.0000005"), "tiny");
    // A hundred-thousandth of the largest decimal, multiplied by a million, would be ten times the
    // largest, so it is refused. The not-a-number and the absent price are left out too, yet one
    // warning is all that is logged for the whole test.
    attributes.addPriceAttribute(TLYDecimal::maximum().multiplyingByPowerOf10(-5), "huge");
    attributes.addPriceAttribute(TLYDecimal::notANumber(), "nan");
    attributes.addPriceAttribute(std::nullopt, "absent");
    // Booleans are stored as the strings "true" and "false", not as JSON booleans. An unset one
    // adds no entry, which keeps "not given" apart from false.
    attributes.addBooleanAttribute(false, "no");
    attributes.addBooleanAttribute(true, "yes");
    attributes.addBooleanAttribute(std::nullopt, "unset");
    EXPECT_EQ(json(attributes.dictionaryRepresentation()),
              "{\"price\":9990000,\"tiny\":0.5,\"no\":\"false\",\"yes\":\"true\"}");
    ASSERT_EQ(captured.lines().size(), 1u);
    EXPECT_NE(captured.lines()[0].find("Maximum value for a price attribute exceeded"),
              std::string::npos);
    // The limit itself passes; one step above it does not.
    const TLYDecimal limit = TLYDecimal::maximum().multiplyingByPowerOf10(-6);
    EXPECT_TRUE(TLYAttributeDictionary::serializePriceToMicros(limit));
    // The description is plain notation: the exponent is written out and trailing zeros go.
    EXPECT_EQ(TLYDecimal::fromString("-1.5e3")->description(), "-1500");
    EXPECT_EQ(TLYDecimal::fromString("0.010")->description(), "0.01");
    // The whole text has to be a number. "1.2.3" is refused and not read as 1.2 with a rest.
    EXPECT_FALSE(TLYDecimal::fromString("1.2.3"));
    EXPECT_FALSE(TLYDecimal::fromString("abc"));
}

// ---- events and their lines -------------------------------------------------

TEST(TallyEvents, LifecycleNamesAndFlushes)
{
    struct Row
    {
        const char *notification;
        const char *name;
        bool flushes;
    };
    for (const Row &row :
         {Row {"NSApplicationWillTerminateNotification", "app_terminated", false},
          Row {"NSApplicationWillResignActiveNotification", "app_became_inactive", true},
          Row {"NSApplicationDidBecomeActiveNotification", "app_became_active", true},
          Row {"SomethingElse", "unknown-notification", false}}) {
        SCOPED_TRACE(row.notification);
        // A notification the class doesn't know still gives an event, with a fixed name and no
        // flush, so the caller gets no null to handle.
        const auto event = TLYLifecycleEvent::eventWithNotification(row.notification);
        EXPECT_EQ(event->name(), row.name);
        EXPECT_EQ(event->triggersFlush(), row.flushes);
    }
    // Install and launch differ: the install event asks for a flush, the launch event doesn't.
    EXPECT_TRUE(TLYLifecycleEvent::installEvent()->triggersFlush());
    EXPECT_FALSE(TLYLifecycleEvent::appLaunchedEvent()->triggersFlush());
}

TEST(TallyEvents, WholeLogByteForByte)
{
    // Fixes the clock and the event ids, without which no byte for byte comparison would be
    // possible. Here the time is 1700000000.123 seconds.
    FixedSeams seams;
    TemporaryDirectory directory;
    const std::string log = directory.path() + "/A.log";
    const TLYMetadata metadata(metadataFields());

    pf::Dictionary five {
        {"screen", "Ping"}, {"count", 3}, {"ratio", 0.5}, {"note", "a\tb\nc\"d"}, {"path", "/x"}};
    // The ids uuid(1) to uuid(6) follow the order of this list. A braced list is evaluated from
    // left to right, and the loop below writes in the same order, so moving an entry changes the
    // id its line must carry.
    std::vector<std::shared_ptr<const TLYEvent>> events = {
        std::make_shared<TLYCustomEvent>("Button", five),
        TLYPredefinedEvent::purchaseEvent(TLYDecimal::fromString("9.99"), "EUR", false, "Pro",
                                          "licence", "p1", {{"via", "menu"}}),
        TLYLifecycleEvent::appLaunchedEvent(),
        std::make_shared<TLYCrashEvent>(1600000000.5, 1),
        std::make_shared<TLYCrashEvent>(1600000000.5, 2),
        std::make_shared<TLYCrashEvent>(1600000000.5, 7),
    };
    for (const auto &event : events) {
        // Every event gets an operation of its own on the same path, and each is given the
        // metadata. The expected text has one metadata line at the top, so an operation that finds
        // a log already begun adds just its event.
        TLYWriteEventOperation operation(event, metadata, log);
        operation.start();
        EXPECT_TRUE(operation.succeeded());
    }
    // The time column is in milliseconds, while the time inside the metadata is in whole seconds.
    // Crash events carry the time of the crash instead of the current one: 1600000000.5 becomes
    // 1600000000500. Their states 1 and 2 become foreground and background, and 7, which is
    // neither, becomes unknown.
    const std::string t = "1700000000123";
    const std::string expected = line(t, "metadata", metadataJson(1700000000))
        + line(t, "custom",
               "{\"eventId\":\"" + uuid(1)
                   + "\",\"custom_type\":\"Button\",\"custom_attributes\":{\"screen\":\"Ping\","
                     "\"count\":3,\"ratio\":0.5,\"note\":\"a\\tb\\nc\\\"d\",\"path\":\"\\/x\"}}")
        + line(t, "predefined",
               "{\"eventId\":\"" + uuid(2)
                   + "\",\"predefined_type\":\"purchase\",\"custom_attributes\":{\"via\":"
                     "\"menu\"},\"predefined_attributes\":{\"item_price\":9990000,\"currency\":"
                     "\"EUR\",\"success\":\"false\",\"item_name\":\"Pro\",\"item_type\":"
                     "\"licence\",\"item_id\":\"p1\"}}")
        + line(t, "app_launched", "{\"eventId\":\"" + uuid(3) + "\"}")
        + line("1600000000500", "app_crashed",
               "{\"eventId\":\"" + uuid(4) + "\",\"crash_state\":\"foreground\"}")
        + line("1600000000500", "app_crashed",
               "{\"eventId\":\"" + uuid(5) + "\",\"crash_state\":\"background\"}")
        + line("1600000000500", "app_crashed",
               "{\"eventId\":\"" + uuid(6) + "\",\"crash_state\":\"unknown\"}");
    EXPECT_EQ(readText(log), expected);
}

// An argument passed as nullopt leaves its key out altogether, as in the login row without
// "success" and the content view without "content_id". The order of the keys is part of the
// expectation, because the JSON is compared as text.
TEST(TallyEvents, EveryPredefinedKindNamesItsAttributes)
{
    FixedSeams seams;
    using E = TLYPredefinedEvent;
    const auto price = TLYDecimal::fromString("1.5");
    struct Row
    {
        E::Pointer event;
        const char *type;
        const char *attributes;
    };
    const std::vector<Row> rows = {
        {E::signUpEvent("mail", true, {}), "sign_up", "{\"method\":\"mail\",\"success\":\"true\"}"},
        {E::loginEvent("key", std::nullopt, {}), "login", "{\"method\":\"key\"}"},
        {E::shareEvent("m", "n", "t", "i", {}), "share",
         "{\"method\":\"m\",\"content_name\":\"n\",\"content_type\":\"t\",\"content_id\":\"i\"}"},
        {E::inviteEvent("m", {}), "invite", "{\"method\":\"m\"}"},
        {E::levelStartEvent("one", {}), "level_start", "{\"level_name\":\"one\"}"},
        {E::levelEndEvent("one", 12, true, {}), "level_end",
         "{\"level_name\":\"one\",\"score\":12,\"success\":\"true\"}"},
        {E::addToCartEvent(price, "USD", "n", "t", "i", {}), "add_to_cart",
         "{\"item_price\":1500000,\"currency\":\"USD\",\"item_name\":\"n\",\"item_type\":\"t\","
         "\"item_id\":\"i\"}"},
        {E::startCheckoutEvent(price, "USD", 3, {}), "start_checkout",
         "{\"total_price\":1500000,\"currency\":\"USD\",\"item_count\":3}"},
        {E::ratingEvent(5, "n", "t", "i", {}), "rating",
         "{\"rating\":5,\"content_name\":\"n\",\"content_type\":\"t\",\"content_id\":\"i\"}"},
        {E::contentViewEvent("Ping", "tab", std::nullopt, {}), "content_view",
         "{\"content_name\":\"Ping\",\"content_type\":\"tab\"}"},
        {E::searchEvent("dns", {}), "search", "{\"query\":\"dns\"}"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(row.event->name(), "predefined");
        const auto dictionary = row.event->dictionaryRepresentation();
        // An event may have no dictionary, so this has to hold before the lines below dereference
        // it.
        ASSERT_TRUE(dictionary);
        EXPECT_EQ(dictionary->get("predefined_type").toString(), row.type);
        EXPECT_EQ(json(*dictionary->get("predefined_attributes").dictionaryIf()), row.attributes);
    }
}

TEST(TallyEvents, LineColumnsAndRefusedEvents)
{
    // 1700000000.9999 seconds are 1700000000999.9 milliseconds. The column must read 999 at its
    // end; rounding would carry into the next second.
    FixedSeams seams(1700000000.9999);
    TemporaryDirectory directory;
    const TLYMetadata metadata(metadataFields("2:tok"));
    // The time column cuts the fraction; the length counts UTF-8 bytes.
    const auto event = std::make_shared<TLYCustomEvent>("Grüße", pf::Dictionary {});
    // This variable hides the fixture function of the same name, which is why the calls below
    // spell out tally_fixtures::line. The generated line has no newline at its end, whereas the
    // fixture's has one, hence the added "\n".
    const auto line = TLYWriteEventOperation::generateFormattedLogLineWithEvent(*event);
    ASSERT_TRUE(line);
    const std::string payload
        = "{\"eventId\":\"" + uuid(1) + "\",\"custom_type\":\"Grüße\",\"custom_attributes\":{}}";
    EXPECT_EQ(*line + "\n", tally_fixtures::line("1700000000999", "custom", payload));
    // The time passed in drives both places: 5.25 seconds give 5250 in the column and 5 in the
    // metadata.
    EXPECT_EQ(*TLYWriteEventOperation::generateFormattedLogLineWithMetdata(metadata, 5.25) + "\n",
              tally_fixtures::line("5250", "metadata", metadataJson(5, true)));

    // A directory named like the log, and a custom event without a name:
    // nothing is written.
    const std::string asDirectory = directory.path() + "/D.log";
    // The file helpers report an error as their result, so false means the directory was made.
    ASSERT_FALSE(pf::files::createDirectory(asDirectory));
    TLYWriteEventOperation intoDirectory(event, metadata, asDirectory);
    intoDirectory.start();
    EXPECT_FALSE(intoDirectory.succeeded());
    // Starts after the attempt on the directory, so that the single line counted below can come
    // just from the event without a name.
    KitLines captured;
    const std::string log = directory.path() + "/E.log";
    TLYWriteEventOperation unnamed(std::make_shared<TLYCustomEvent>(""), metadata, log);
    unnamed.start();
    EXPECT_FALSE(unnamed.succeeded());
    // The event is refused before the log is touched: not even a file with the metadata line is
    // left behind.
    EXPECT_FALSE(pf::files::exists(log));
    ASSERT_EQ(captured.lines().size(), 1u);
    EXPECT_NE(captured.lines()[0].find("need a name"), std::string::npos);
}

// A token is accepted when it is "2", one colon and the rest, and then the rest is returned.
// "2:a:b" has a second colon and is refused whole, not cut at the first or last one.
TEST(TallyEvents, BetaTokenUnwrapping)
{
    struct Row
    {
        std::optional<std::string> token;
        std::optional<std::string> expected;
    };
    for (const Row &row :
         {Row {"2:abc", "abc"}, Row {"3:abc", std::nullopt}, Row {"abc", std::nullopt},
          Row {"2:a:b", std::nullopt}, Row {std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(row.token.value_or("(none)"));
        EXPECT_EQ(TLYMetadata::unwrapBetaToken(row.token), row.expected);
    }
}

// ---- the open log under failing writes ---------------------------------------

namespace {

// Scripted write(2): each call takes the next rule; afterwards writes pass.
struct WriteScript
{
    // >= 0: write at most that many bytes; < 0: fail with -value as errno.
    std::vector<long> rules;
    // Index of the rule for the next write. It moves on with each scripted call, including those
    // that fail.
    std::size_t next = 0;
};
// The write hook is a plain function pointer and can carry no state, so the script reaches it
// through this global. It points at a local of the running test, which has to set it back to null
// before that local goes away.
WriteScript *s_script = nullptr;

ssize_t scriptedWrite(int fd, const void *bytes, std::size_t count)
{
    if (s_script && s_script->next < s_script->rules.size()) {
        // The rule is used up before it is applied, so a retry after a failure meets the next rule
        // and not the same one again.
        const long rule = s_script->rules[s_script->next++];
        if (rule < 0) {
            errno = static_cast<int>(-rule);
            return -1;
        }
        // The count is capped, never raised. Rule 7 on a 10 byte write stores 7 bytes and returns
        // 7, and rule 0 returns 0 without an error.
        return ::write(fd, bytes, std::min(count, static_cast<std::size_t>(rule)));
    }
    return ::write(fd, bytes, count);
}

} // namespace

// An append that can't finish must leave no part of its lines in the file; it cuts the file back
// and keeps the lines in memory for the next append.
TEST(TallyLogFile, FailedWritesAreCutBackAndRetriedFromTheBacklog)
{
    TemporaryDirectory directory;
    struct Row
    {
        const char *name;
        std::vector<long> rules;
    };
    // The header and the two lines are 10 bytes together, more than any script lets through: 3 + 3
    // + 3 is 9. Once a script is used up, writes pass, so the false result in the last two rows
    // also shows that append gives up after three short writes, or after a zero write, instead of
    // trying once more.
    for (const Row &row :
         {Row {"no space at once", {-ENOSPC}}, Row {"short, then no space", {7, -ENOSPC}},
          Row {"three short writes", {3, 3, 3}}, Row {"a zero write", {5, 0}}}) {
        SCOPED_TRACE(row.name);
        const std::string path = directory.path() + "/" + row.name + ".log";
        WriteScript script {row.rules};
        s_script = &script;
        // The hook is shared by all logs, so the previous function is kept and put back at the end
        // of each row.
        const auto previous = TLYLogFile::setWriteFunctionForTesting(&scriptedWrite);
        TLYLogFile log;
        ASSERT_TRUE(log.open(path));
        EXPECT_FALSE(log.append("H\n", "one\ntwo\n"));
        // Empty, not missing: the header is cut back too. Otherwise the retry would write it a
        // second time.
        EXPECT_EQ(readText(path), "");
        EXPECT_TRUE(log.hasBacklog());
        // Space returns: the header, the waiting lines, then the new one.
        EXPECT_TRUE(log.append("H\n", "three\n"));
        EXPECT_FALSE(log.hasBacklog());
        EXPECT_EQ(readText(path), "H\none\ntwo\nthree\n");
        // 2 bytes of header, 4 and 4 for the lines that waited, and 6 for "three" with its
        // newline.
        EXPECT_EQ(log.size(), 16u);
        TLYLogFile::setWriteFunctionForTesting(previous);
        s_script = nullptr;
    }
}

TEST(TallyLogFile, BacklogKeepsTheNewestMebibyteAndReopensAReplacedLog)
{
    TemporaryDirectory directory;
    const std::string path = directory.path() + "/B.log";
    // Enough failures to outlast the 12 appends below, even if each of them tried three times.
    WriteScript script {std::vector<long>(40, -ENOSPC)};
    s_script = &script;
    const auto previous = TLYLogFile::setWriteFunctionForTesting(&scriptedWrite);
    KitLines captured;
    TLYLogFile log;
    ASSERT_TRUE(log.open(path));
    // 101377 bytes with the newline; the number put in front adds one or two more.
    const std::string chunk = std::string(99 * 1024, 'x') + "\n";
    for (int i = 0; i < 12; ++i)
        EXPECT_FALSE(log.append("H\n", std::to_string(i) + chunk));
    // With no rules left, the position is past the end whatever its value, so writes pass from
    // here on.
    script.rules.clear();
    ASSERT_TRUE(log.append("H\n", "last\n"));
    const std::string text = readText(path);
    // 12 lines of ~99 KiB exceed the 1 MiB backlog: the two oldest went,
    // lines 2 to 11 wait and go out first.
    EXPECT_EQ(text.substr(0, 3), "H\n2");
    EXPECT_EQ(text.size(), 2 + 10 * chunk.size() + 8 * 1 + 2 * 2 + 5);
    bool counted = false;
    for (const std::string &message : captured.lines())
        counted = counted || message.find("dropped the 1 oldest") != std::string::npos;
    EXPECT_TRUE(counted);
    TLYLogFile::setWriteFunctionForTesting(previous);
    s_script = nullptr;

    // The log removed behind its back: a new file, headed again.
    ASSERT_FALSE(pf::files::removeItem(path));
    // Opening the same object on the same path again must notice that its file is gone. If it kept
    // the old descriptor, the next append would go to a file that no longer has a name.
    ASSERT_TRUE(log.open(path));
    ASSERT_TRUE(log.append("H\n", "again\n"));
    EXPECT_EQ(readText(path), "H\nagain\n");
}

// A real full disk: a 64 KiB tmpfs over the log's directory, in a child
// with a mount namespace of its own. Lines are appended until the disk is
// full; the log must end with a whole line; once a filler file goes, the
// waiting lines are written first.
TEST(TallyLogFile, RealFullDiskKeepsWholeLines)
{
    TemporaryDirectory directory;
    // The child does all the work and reports through its exit code: 77 means the mount isn't
    // possible here, and 10 to 14 tell which check failed. It leaves by _exit, so neither the
    // destructors nor the exit handlers inherited from the test program run twice.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters. The new namespace comes first, then its mounts are made private so
        // that the tmpfs doesn't spread to the rest of the system, and then the tmpfs is mounted.
        // It goes away with the child.
        if (::unshare(CLONE_NEWNS) != 0
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", directory.path().c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(77);
        const std::string filler = directory.path() + "/filler";
        // Takes half of the 64 KiB, so that deleting it later frees enough room for the waiting
        // line and the new one.
        writeText(filler, std::string(32 * 1024, 'f'));
        TLYLogFile log;
        const std::string path = directory.path() + "/F.log";
        if (!log.open(path))
            ::_exit(10);
        // Counts the appends that succeeded. The first line is number 0, so when the loop ends
        // this is the number of the line that was refused. A line has a little over 200 bytes and
        // the disk holds a few hundred, so passing 1000 means the disk never filled up.
        int appended = 0;
        while (log.append("H\n", "line " + std::to_string(appended) + std::string(200, '.') + "\n"))
            if (++appended > 1000)
                ::_exit(11);
        const std::string full = readText(path);
        // The refused line must be cut off entirely, leaving a newline as the last byte, and must
        // be waiting in the backlog.
        if (full.empty() || full.back() != '\n' || !log.hasBacklog())
            ::_exit(12);
        ::unlink(filler.c_str());
        if (!log.append("H\n", "after\n") || log.hasBacklog())
            ::_exit(13);
        const std::string text = readText(path);
        // The refused line has to be in the file now, and the new one must be the last 6 bytes,
        // which proves that the waiting line went first.
        const std::string lost = "line " + std::to_string(appended);
        if (text.find(lost) == std::string::npos || text.substr(text.size() - 6) != "after\n")
            ::_exit(14);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace here (needs root or user namespaces)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- crash metadata ------------------------------------------------------------

TEST(TallyCrashMetadata, RotatesAcrossRuns)
{
    FixedSeams seams(1000.0);
    TemporaryDirectory directory;
    const std::string path = directory.path() + "/crash_metadata";
    const TLYMetadata metadata(metadataFields());

    TLYRotateCrashMetadataOperation first(path, metadata);
    first.start();
    // With no file from an earlier run, the result is an empty dictionary, not a missing one. The
    // start also leaves this run's record behind for the next.
    EXPECT_EQ(first.crashMetadata()->rawMetadataDictionary(), pf::Dictionary {});
    EXPECT_EQ(readText(path), metadataJson(1000));

    seams.setNow(2000.0);
    // crashMetadata() gives the record the previous start wrote, stamped 1000, while the file now
    // holds the one stamped 2000. The old file must therefore be read before it is replaced.
    TLYRotateCrashMetadataOperation second(path, metadata);
    second.start();
    ASSERT_TRUE(second.crashMetadata()->rawMetadataDictionary());
    EXPECT_EQ(json(*second.crashMetadata()->rawMetadataDictionary()), metadataJson(1000));
    EXPECT_EQ(readText(path), metadataJson(2000));

    // A corrupt file is replaced and counts as an empty record, so the
    // crash can still be written under it.
    writeText(path, "{not json");
    TLYRotateCrashMetadataOperation third(path, metadata);
    third.start();
    EXPECT_EQ(third.crashMetadata()->rawMetadataDictionary(), pf::Dictionary {});
    EXPECT_EQ(readText(path), metadataJson(2000));
}

// The record of the last run is read at every start, on a background
// thread: whatever stands in its place must neither stall that thread nor
// be read without end. Only a regular file is read (the SDK writes none
// other), and the rotation then stores this run's record as usual.
TEST(TallyCrashMetadata, OnlyARegularFileOfBoundedLengthIsRead)
{
    FixedSeams seams(1000.0);
    TemporaryDirectory directory;
    const std::string path = directory.path() + "/crash_metadata";
    const std::string good = directory.path() + "/good";
    writeText(good, R"({"session_id":"OLD"})");
    // Valid JSON, but longer than the limit by the text around the padding. It is refused for its
    // length and not because it can't be parsed.
    const std::string longRecord = R"({"session_id":"OLD","pad":")"
        + std::string(TLYCrashMetadata::kMaximumFileLength, 'x') + R"("})";
    // Made inside its own case and reset after it, because the pipe has to stand at the very path
    // the other cases use.
    std::optional<pf::testing::BoundedFifo> fifo;
    struct Case
    {
        const char *name;
        std::function<bool()> make;
    };
    const Case cases[] = {
        {"named pipe",
         [&] {
             return fifo.emplace(path).made();
         }},
        {"link to /dev/zero",
         [&] {
             return ::symlink("/dev/zero", path.c_str()) == 0;
         }},
        {"longer than a record",
         [&] {
             writeText(path, longRecord);
             return true;
         }},
        {"link to a record",
         [&] {
             return ::symlink(good.c_str(), path.c_str()) == 0;
         }},
    };
    const TLYMetadata metadata(metadataFields());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The path must be free before the next case is set up: creating a link fails where
        // something already exists. The result is ignored, as there is nothing to remove the first
        // time.
        pf::files::removeItem(path);
        ASSERT_TRUE(c.make());
        // Runs in a child with a time limit, so a start that hangs on the pipe or reads /dev/zero
        // without end fails this case instead of stalling the tests. The files the child writes
        // remain for the checks below.
        const std::optional<int> outcome = pf::testing::runInBoundedChild([&] {
            TLYRotateCrashMetadataOperation rotation(path, metadata);
            rotation.start();
            // Each case must count as an empty record. That includes the link to a good record,
            // whose content would otherwise show up here as "OLD".
            return rotation.crashMetadata()->rawMetadataDictionary() == pf::Dictionary {} ? 0 : 1;
        });
        EXPECT_EQ(outcome, std::optional<int>(0)) << "nullopt when the start hung or aborted";
        // Not read with readText: a link to /dev/zero may still be there.
        const auto stored = pf::files::readRegularFile(path, TLYCrashMetadata::kMaximumFileLength);
        EXPECT_EQ(stored ? pf::stringFromData(*stored) : "<no record>", metadataJson(1000));
        if (fifo) {
            EXPECT_FALSE(fifo->released()) << "the start waited for the pipe's writer";
            fifo.reset();
        }
    }
    // The link was replaced by the new record. Had the rotation written through it, this file
    // would hold that record now.
    EXPECT_EQ(readText(good), R"({"session_id":"OLD"})");
}

// ---- clean-up at start -----------------------------------------------------------

TEST(TallyCleanup, SortsDeletesAndLimits)
{
    TemporaryDirectory directory;
    const std::string d = directory.path();
    const std::string a = "AAAAAAAA-0000-4000-8000-000000000001";
    const std::string b = "BBBBBBBB-0000-4000-8000-000000000002";
    const std::string p = "CCCCCCCC-0000-4000-8000-000000000003";
    // The log a has a gzip as well: the log is kept and the gzip deleted. The gzip b has no log,
    // so it is kept. The text file, the unheld partial file and the package whose name isn't in
    // the form of an id are deleted.
    for (const std::string &name :
         {a + ".log", a + ".gz", b + ".gz", p + ".multipartmime", std::string("notes.txt"),
          b + ".gz-partial", std::string("lower-case.multipartmime")})
        writeText(d + "/" + name, "x");
    // What another instance holds stays out of it: the log it is writing,
    // a gzip it is about to package, a partial file it is writing.
    const std::vector<std::string> busy
        = {"DDDDDDDD-0000-4000-8000-000000000004.log", "DDDDDDDD-0000-4000-8000-000000000009.gz",
           "DDDDDDDD-0000-4000-8000-000000000009.gz-partial"};
    std::vector<int> holders;
    for (const std::string &name : busy) {
        writeText(d + "/" + name, "x");
        holders.push_back(::open((d + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
        // A flock belongs to the open file, not to the process. The clean-up opens these files
        // anew and meets the lock as if another program held it, so one process can play both
        // sides.
        ASSERT_EQ(::flock(holders.back(), LOCK_EX), 0);
    }
    // Under the names of logs and packages, what is no file of the kit: a
    // pipe (never waited on) and links to a file elsewhere.
    pf::testing::BoundedFifo fifo(d + "/EEEEEEEE-0000-4000-8000-000000000005.log");
    ASSERT_TRUE(fifo.made());
    TemporaryDirectory elsewhere;
    const std::string outside = elsewhere.path() + "/outside.txt";
    writeText(outside, "not the kit's");
    for (const char *link :
         {"/FFFFFFFF-0000-4000-8000-000000000006.log", "/FFFFFFFF-0000-4000-8000-000000000007.gz",
          "/FFFFFFFF-0000-4000-8000-000000000008.multipartmime"})
        ASSERT_EQ(::symlink(outside.c_str(), (d + link).c_str()), 0);

    // The limit of 100 packages isn't reached here; the next test covers it.
    TLYCleanupFilesOperation cleanup(d, 100);
    TLYCleanupFilesOperation::Paths logs, compressed, packages;
    // Called from within start(), so the three sets are filled by the time the checks run.
    cleanup.setSuccessBlock([&](const auto &l, const auto &c, const auto &p) {
        logs = l;
        compressed = c;
        packages = p;
    });
    cleanup.start();
    for (const int holder : holders)
        ::close(holder);
    EXPECT_FALSE(fifo.released()) << "the clean-up waited for the pipe's writer";
    EXPECT_EQ(readText(outside), "not the kit's");
    // The held files must appear in none of the three sets, or this instance would go on to
    // process them. They do stay on disk, as the listing below shows.
    EXPECT_EQ(logs, TLYCleanupFilesOperation::Paths {d + "/" + a + ".log"});
    EXPECT_EQ(compressed, TLYCleanupFilesOperation::Paths {d + "/" + b + ".gz"});
    EXPECT_EQ(packages, TLYCleanupFilesOperation::Paths {d + "/" + p + ".multipartmime"});
    const auto left = pf::files::contentsOfDirectory(d).value_or(std::vector<std::string> {});
    // Neither the pipe nor the links are in the list: they are removed from the directory, and the
    // file the links point to stays as it was.
    EXPECT_EQ(left,
              (std::vector<std::string> {a + ".log", b + ".gz", p + ".multipartmime", busy[0],
                                         busy[1], busy[2]}));
}

TEST(TallyCleanup, KeepsTheNewestPackages)
{
    TemporaryDirectory directory;
    TLYCleanupFilesOperation::Paths all;
    for (int i = 0; i < 105; ++i) {
        char name[64];
        // The padded number completes the first eight digits, so every name has the form of an id.
        std::snprintf(name, sizeof name, "/0000%04d-0000-4000-8000-000000000000.multipartmime", i);
        const std::string path = directory.path() + name;
        writeText(path, "x");
        // Birth times cannot be set; modification times can, and order
        // the files where the file system keeps no birth time.
        const struct utimbuf times
        {
            // Access and modification time in seconds. Each file is one second newer than the one
            // before, from 1000 to 1104.
            1000 + i, 1000 + i
        };
        ::utime(path.c_str(), &times);
        all.insert(path);
    }
    // Returns the paths that stay and deletes the others from disk: 105 files with a limit of 100
    // lose five. The second check makes sure the files are really gone and not just left out of
    // the result.
    const auto kept = TLYCleanupFilesOperation::URLsByRemovingOldFiles(all, 100);
    EXPECT_EQ(kept.size(), 100u);
    EXPECT_EQ(pf::files::contentsOfDirectory(directory.path())->size(), 100u);
}

// ---- compression and packaging -------------------------------------------------------

TEST(TallyCompression, RoundTripsAndNeverLeavesAPartialFile)
{
    TemporaryDirectory directory;
    const std::string d = directory.path();
    struct Row
    {
        const char *name;
        std::string content;
    };
    std::string big;
    // Goes on past 300 KiB, far more than the 4096 bytes gunzip takes at a time. The changing
    // numbers keep the lines from being all alike.
    for (int i = 0; big.size() < 300 * 1024; ++i)
        big += std::to_string(i * 7919) + "\tcustom\t12\t{\"eventId\":1}\n";
    for (const Row &row : {Row {"empty", ""}, Row {"small", "one line\n"}, Row {"big", big}}) {
        SCOPED_TRACE(row.name);
        const std::string log = d + "/" + row.name + ".log";
        writeText(log, row.content);
        const std::string gz = TLYCompressLogOperation::compressedURLForUncompressedURL(log);
        EXPECT_EQ(gz, d + "/" + row.name + ".gz");
        TLYCompressLogOperation compress(log, gz);
        compress.start();
        EXPECT_TRUE(compress.succeeded());
        EXPECT_EQ(gunzip(gz), row.content);
        // A second run keeps the first output.
        const std::string first = readText(gz);
        // An output that is already there counts as success and isn't written again, so the
        // changed log doesn't reach it.
        writeText(log, "changed\n");
        TLYCompressLogOperation again(log, gz);
        again.start();
        EXPECT_TRUE(again.succeeded());
        EXPECT_EQ(readText(gz), first);
    }
    // Missing input, and an output that cannot be created.
    TLYCompressLogOperation missing(d + "/none.log", d + "/none.gz");
    missing.start();
    EXPECT_FALSE(missing.succeeded());
    // A link is no input, and a link where the partial output goes is
    // replaced, not written through.
    TemporaryDirectory elsewhere;
    const std::string outside = elsewhere.path() + "/outside.txt";
    writeText(outside, "not the kit's");
    ASSERT_EQ(::symlink(outside.c_str(), (d + "/linked.log").c_str()), 0);
    // The link leads to a readable file, so it is refused for being a link and not for lack of
    // content.
    TLYCompressLogOperation linked(d + "/linked.log", d + "/linked.gz");
    linked.start();
    EXPECT_FALSE(linked.succeeded());
    EXPECT_FALSE(pf::files::exists(d + "/linked.gz"));
    writeText(d + "/own.log", "own\n");
    // The output is first written under its own name with "-partial" added. With a link waiting
    // there, writing through it would overwrite the file outside, which is checked below.
    ASSERT_EQ(::symlink(outside.c_str(), (d + "/own.gz-partial").c_str()), 0);
    TLYCompressLogOperation own(d + "/own.log", d + "/own.gz");
    own.start();
    EXPECT_TRUE(own.succeeded());
    EXPECT_EQ(gunzip(d + "/own.gz"), "own\n");
    EXPECT_EQ(readText(outside), "not the kit's");
    writeText(d + "/x.log", "x\n");
    TLYCompressLogOperation unwritable(d + "/x.log", d + "/no-such-dir/x.gz");
    unwritable.start();
    EXPECT_FALSE(unwritable.succeeded());
    // After a failed compression the log must still be there, as it is the sole copy of its
    // events.
    EXPECT_TRUE(pf::files::exists(d + "/x.log"));
}

// Two instances share the events directory: a log or gzip that another
// one holds is on its way through that one's chain, and compressing or
// packaging it here as well would send its events twice.
TEST(TallyCompression, InputsAnotherInstanceHoldsAreLeftAlone)
{
    struct Row
    {
        const char *name;
        const char *input;
        // Takes the input path and the output directory, and returns whether the operation
        // succeeded.
        std::function<bool(const std::string &, const std::string &)> run;
    };
    const std::vector<Row> rows = {
        {"compression", "X.log",
         [](const std::string &input, const std::string &output) {
             TLYCompressLogOperation operation(input, output + "/X.gz");
             operation.start();
             return operation.succeeded();
         }},
        {"packaging", "X.gz",
         [](const std::string &input, const std::string &output) {
             TLYPackageLogOperation operation(input, output + "/B.multipartmime", "B");
             operation.start();
             return operation.succeeded();
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TemporaryDirectory directory;
        const std::string input = directory.path() + "/" + row.input;
        writeText(input, "1\tcustom\t2\t{}\n");
        // A second opening of the same file meets this lock even within one process, so the test
        // can stand in for the other instance.
        const int holder = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        EXPECT_FALSE(row.run(input, directory.path()));
        // The input is the one thing in the directory: a refused operation leaves neither an
        // output nor a partial file.
        EXPECT_EQ(
            pf::files::contentsOfDirectory(directory.path()).value_or(std::vector<std::string> {}),
            std::vector<std::string> {row.input});
        ::close(holder);
        // Once let go (the other instance ended), it is taken up.
        EXPECT_TRUE(row.run(input, directory.path()));
    }
}

TEST(TallyPackaging, OnePartNamedAfterTheGzip)
{
    TemporaryDirectory directory;
    const std::string d = directory.path();
    const std::string gz = d + "/X.gz";
    // Not real gzip data: the packaging copies the bytes as they are.
    writeText(gz, "GZBYTES");
    const std::string boundary = "B0UNDARY";
    // The package is named after the boundary, not after the gzip. The gzip's name appears inside,
    // as the name and filename of the part.
    const std::string package = TLYPackageLogOperation::multipartURLForCompressedURL(gz, boundary);
    EXPECT_EQ(package, d + "/B0UNDARY.multipartmime");
    TLYPackageLogOperation operation(gz, package, boundary);
    operation.start();
    EXPECT_TRUE(operation.succeeded());
    const std::string text = readText(package);
    // Searching backwards from position 0 can match just at the start, so this tests the beginning
    // of the text.
    EXPECT_EQ(text.rfind("MIME-Version: 1.0\r\n--B0UNDARY\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("name=\"X.gz\"; filename=\"X.gz\""), std::string::npos) << text;
    EXPECT_NE(text.find("Content-Type: application/vnd.faultline.mac.events\r\n"
                        "Content-Transfer-Encoding: binary\r\n\r\nGZBYTES\r\n"),
              std::string::npos)
        << text;
    // The closing boundary with its dashes and line end is 14 bytes, and nothing may follow it.
    EXPECT_EQ(text.substr(text.size() - 14), "--B0UNDARY--\r\n");

    // A directory is no input: no package.
    ASSERT_FALSE(pf::files::createDirectory(d + "/Y.gz"));
    TLYPackageLogOperation fromDirectory(d + "/Y.gz", d + "/C.multipartmime", "C");
    fromDirectory.start();
    EXPECT_FALSE(fromDirectory.succeeded());
    EXPECT_FALSE(pf::files::exists(d + "/C.multipartmime"));
}
