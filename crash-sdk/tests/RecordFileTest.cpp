// The record-file writer and reader: JSON lines built with plain system
// calls, read back with the lines a crash cut short skipped.

#include "FaultlineTestContext.h"

#include "Faultline/FLTFile.h"
#include "Faultline/FLTRecordNames.h"

#include "pf/testing/BoundedFifo.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <unistd.h>

namespace {

// Drives the record writer against a file under the test context and checks the outcome both as
// raw bytes and as JSON read back by FLTFileReadSections. One line is built by a section start, a
// hash or array, and a section end, so calls must nest in that order. Some tests read the file
// while the writer is still open, to see what has reached the disk and what still sits in a
// buffer. The reader is also fed content the writer would not produce, written directly. The last
// two tests need no report directory and call the hex decoder and the write loop on their own.
class RecordFileTest : public ::testing::Test
{
protected:
    FaultlineTestContext m_report;
    // Members are initialized in declaration order, so m_report must stay declared above the path
    // that is taken from it.
    std::string m_path = m_report.path("test.clsrecord");
};

// One line holds each kind of value next to the others, so a misplaced comma or quote after any of
// them makes the whole line unreadable and the section count below drops to 0.
TEST_F(RecordFileTest, NumbersBooleansNullAndHexReadBack)
{
    FLTFile file;
    // The last argument turns buffering on; BufferedWritesFlushAtTheEdge passes true there.
    ASSERT_TRUE(FLTFileInitWithPathMode(&file, m_path.c_str(), false, false));
    FLTFileWriteSectionStart(&file, "values");
    FLTFileWriteHashStart(&file);
    FLTFileWriteHashEntryUint64(&file, "zero", 0);
    FLTFileWriteHashEntryUint64(&file, "max", std::numeric_limits<uint64_t>::max());
    // The smallest int64_t has no positive counterpart in its own type, so a writer that merely
    // negated it and printed the digits would overflow.
    FLTFileWriteHashEntryInt64(&file, "min", std::numeric_limits<int64_t>::min());
    FLTFileWriteHashEntryInt64(&file, "minus_five", -5);
    FLTFileWriteHashEntryBoolean(&file, "yes", true);
    // A null string is written as JSON null: the key stays in the record and is not confused with
    // an empty string.
    FLTFileWriteHashEntryString(&file, "missing", nullptr);
    // Two lower-case digits a byte: A is 41, the quote 22, the backslash 5c, the line feed 0a and
    // the last byte ff, which gives 41225c0aff. Nothing in that form needs escaping.
    FLTFileWriteHashEntryHexEncodedString(&file, "hex", "A\"\\\n\xff");
    // A key written alone takes the next container as its value. The hash inside the array and the
    // "after" entry behind it check that commas are still right once inner containers have closed.
    FLTFileWriteHashKey(&file, "list");
    FLTFileWriteArrayStart(&file);
    FLTFileWriteArrayEntryUint64(&file, 7);
    FLTFileWriteArrayEntryString(&file, "seven");
    FLTFileWriteArrayEntryHexEncodedString(&file, nullptr);
    FLTFileWriteHashStart(&file);
    FLTFileWriteHashEntryUint64(&file, "inner", 1);
    FLTFileWriteHashEnd(&file);
    FLTFileWriteArrayEnd(&file);
    FLTFileWriteHashEntryUint64(&file, "after", 2);
    FLTFileWriteHashEnd(&file);
    FLTFileWriteSectionEnd(&file);
    uint64_t size = 0;
    ASSERT_TRUE(FLTFileCloseWithOffset(&file, &size));

    const std::string text = readWholeFile(m_path);
    // The offset given at close must equal the file's length, with the final line feed counted.
    EXPECT_EQ(size, text.size());
    EXPECT_NE(text.find("\"max\":18446744073709551615"), std::string::npos) << text;
    EXPECT_NE(text.find("\"min\":-9223372036854775808"), std::string::npos) << text;
    EXPECT_NE(text.find("\"hex\":\"41225c0aff\""), std::string::npos) << text;
    ASSERT_EQ(text.back(), '\n');

    const auto sections = FLTFileReadSections(m_path.c_str(), false);
    ASSERT_TRUE(sections);
    ASSERT_EQ(sections->size(), 1u);
    const nlohmann::json &values = (*sections)[0]["values"];
    EXPECT_EQ(values["zero"], 0u);
    // Read as uint64_t because a double cannot hold 18446744073709551615 exactly and would hide a
    // wrong last digit.
    EXPECT_EQ(values["max"].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(values["min"].get<int64_t>(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(values["minus_five"], -5);
    EXPECT_EQ(values["yes"], true);
    EXPECT_TRUE(values["missing"].is_null());
    EXPECT_EQ(FLTFileHexDecodeString(values["hex"]), "A\"\\\n\xff");
    EXPECT_EQ(values["list"], nlohmann::json::parse(R"([7,"seven",null,{"inner":1}])"));
    EXPECT_EQ(values["after"], 2);
}

TEST_F(RecordFileTest, NumberDigits)
{
    struct Case
    {
        uint64_t value;
        bool hex;
        const char *digits;
    };
    // Zero needs its one digit even though a loop that divides until nothing is left would give
    // none. 4096 is 1000 in hex, so zeros after the first digit must be kept while leading ones
    // are not written.
    const Case cases[] = {
        {0, false, "0"},
        {0, true, "0"},
        {4096, true, "1000"},
        {255, true, "ff"},
        {std::numeric_limits<uint64_t>::max(), false, "18446744073709551615"},
        {std::numeric_limits<uint64_t>::max(), true, "ffffffffffffffff"},
    };
    for (const Case &c : cases) {
        // The longest result is the 20 decimal digits of the largest uint64_t; in hex that value
        // takes 16.
        char buffer[21];
        const size_t count = FLTFormatUInt64(buffer, c.value, c.hex);
        // The string is built from the returned count, so the test does not depend on a
        // terminating zero.
        EXPECT_EQ(std::string(buffer, count), c.digits) << c.value << (c.hex ? " hex" : "");
    }
}

// Plain strings are JSON strings: the characters that used to break a line
// are escaped, and bytes that are not UTF-8 come back as U+00XX, not as the
// raw byte.
TEST_F(RecordFileTest, PlainStringsAreEscaped)
{
    struct Case
    {
        const char *text;
        std::string readBack;
    };
    // Each invalid byte becomes a character of its own. Read back in UTF-8, a byte from 0xc0 up is
    // c3 followed by the byte minus 0x40, and one from 0x80 to 0xbf is c2 followed by the byte
    // itself: the cut sequence e2 82 turns into c3 a2 c2 82.
    const Case cases[] = {
        {"plain /usr/lib/x.so", "plain /usr/lib/x.so"},
        {"quote\" backslash\\ newline\n tab\t", "quote\" backslash\\ newline\n tab\t"},
        {"bell\x07 del\x7f", "bell\x07 del\x7f"},
        {"UTF-8 \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "UTF-8 \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        // 0xff and a lone continuation byte: read back as U+00FF and U+0080.
        {"bad \xff \x80", "bad \xc3\xbf \xc2\x80"},
        // A truncated sequence and an overlong encoding of "/".
        {"cut \xe2\x82 over \xc0\xaf", "cut \xc3\xa2\xc2\x82 over \xc3\x80\xc2\xaf"},
        // A surrogate half encoded in UTF-8 is not valid either.
        {"sur \xed\xa0\x80", "sur \xc3\xad\xc2\xa0\xc2\x80"},
    };
    FLTFile file;
    ASSERT_TRUE(FLTFileInitWithPathMode(&file, m_path.c_str(), false, false));
    // One line per case keeps section i in step with cases[i]. A string that broke its line would
    // be skipped by the reader and show up in the count check.
    for (const Case &c : cases) {
        FLTFileWriteSectionStart(&file, "s");
        FLTFileWriteHashStart(&file);
        FLTFileWriteHashEntryString(&file, "k", c.text);
        FLTFileWriteHashEnd(&file);
        FLTFileWriteSectionEnd(&file);
    }
    FLTFileClose(&file);
    const auto sections = FLTFileReadSections(m_path.c_str(), false);
    ASSERT_TRUE(sections);
    ASSERT_EQ(sections->size(), std::size(cases)) << readWholeFile(m_path);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ((*sections)[i]["s"]["k"].get<std::string>(), cases[i].readBack) << i;
}

// The crash record's writer: nothing of a line reaches the file before the
// line ends (a recorder that dies mid-line leaves only whole lines), each
// finished line is on disk at once, a line longer than the buffer comes out
// whole in parts, and the caller's buffer is not freed at close.
TEST_F(RecordFileTest, LineBufferedWriterWritesWholeLines)
{
    // 64 bytes hold the first line, which is 18 bytes long, but not the "long" one: 9 bytes of
    // opening, 40 numbers of 7 digits, 39 commas and 3 closing bytes make 331. The array lives on
    // the stack, so a close that tried to free it would fail here.
    char buffer[64];
    FLTFile file;
    ASSERT_TRUE(FLTFileInitWithPathAndLineBuffer(&file, m_path.c_str(), buffer, sizeof buffer));
    FLTFileWriteSectionStart(&file, "first");
    FLTFileWriteHashStart(&file);
    FLTFileWriteHashEntryUint64(&file, "n", 1);
    FLTFileWriteHashEnd(&file);
    // Closing the hash is not enough to write anything; the section end, which adds the last brace
    // and the line feed, is what sends the line out.
    EXPECT_EQ(readWholeFile(m_path), "");
    FLTFileWriteSectionEnd(&file);
    const std::string firstLine = "{\"first\":{\"n\":1}}\n";
    EXPECT_EQ(readWholeFile(m_path), firstLine);

    FLTFileWriteSectionStart(&file, "long");
    FLTFileWriteArrayStart(&file);
    for (uint64_t i = 0; i < 40; ++i)
        FLTFileWriteArrayEntryUint64(&file, 1000000 + i);
    FLTFileWriteArrayEnd(&file);
    FLTFileWriteSectionEnd(&file);
    // This line is left without its end, as by a recorder that died. Its 22 bytes fit in the
    // buffer, so they must not be in the file yet.
    FLTFileWriteSectionStart(&file, "cut");
    FLTFileWriteHashStart(&file);
    FLTFileWriteHashEntryString(&file, "never", "ends");
    const std::string written = readWholeFile(m_path);
    ASSERT_EQ(written.back(), '\n') << written;
    const auto sections = FLTFileReadSections(m_path.c_str(), false);
    ASSERT_TRUE(sections);
    ASSERT_EQ(sections->size(), 2u) << written;
    EXPECT_EQ((*sections)[1]["long"].size(), 40u) << written;
    EXPECT_EQ((*sections)[1]["long"][39].get<uint64_t>(), 1000039u);

    uint64_t size = 0;
    // Close writes out what the buffer still holds, even an unfinished line.
    ASSERT_TRUE(FLTFileCloseWithOffset(&file, &size));
    EXPECT_EQ(size, readWholeFile(m_path).size());
    // The unfinished line has to start exactly where the earlier content stopped, with nothing
    // repeated or lost between them.
    EXPECT_EQ(readWholeFile(m_path).rfind("{\"cut\":{\"never\":\"ends\"", std::string::npos),
              written.size());
}

// The buffer holds at most 999 bytes: a write that would reach 1,000 first
// tops it up to 999 and flushes.
TEST_F(RecordFileTest, BufferedWritesFlushAtTheEdge)
{
    FLTFile file;
    ASSERT_TRUE(FLTFileInitWithPathMode(&file, m_path.c_str(), false, true));
    const std::string first(998, 'a');
    // 998 bytes and then one more make 999, which still fits, so the file stays empty.
    FLTFileWriteWithSize(&file, first.data(), first.size());
    FLTFileWriteWithSize(&file, "b", 1);
    EXPECT_EQ(file.writeBufferLength, 999u);
    EXPECT_EQ(readWholeFile(m_path).size(), 0u);
    // Two more would make 1,001. The buffer is already at 999, so it is flushed as it is and "cd"
    // starts the next fill.
    FLTFileWriteWithSize(&file, "cd", 2);
    EXPECT_EQ(readWholeFile(m_path), first + "b");
    EXPECT_EQ(file.writeBufferLength, 2u);
    const std::string big(2500, 'e');
    FLTFileWriteWithSize(&file, big.data(), big.size());
    // The 2 waiting bytes take 997 of the 2,500 to reach 999 and are flushed, then another 999 go
    // out. With the earlier flush that is 2,997 on disk, and 504 stay buffered until close.
    EXPECT_EQ(readWholeFile(m_path).size(), 999u * 3);
    uint64_t size = 0;
    ASSERT_TRUE(FLTFileCloseWithOffset(&file, &size));
    EXPECT_EQ(readWholeFile(m_path), first + "bcd" + big);
    EXPECT_EQ(size, first.size() + 3 + big.size());
}

// Opening an existing file this way keeps its content, and bytesWritten starts at the present
// length. Without that the second close would report 3 and not 8.
TEST_F(RecordFileTest, AppendModeCountsExistingBytes)
{
    FLTFile file;
    ASSERT_TRUE(FLTFileInitWithPath(&file, m_path.c_str(), false));
    FLTFileWriteWithSize(&file, "12345", 5);
    FLTFileClose(&file);
    ASSERT_TRUE(FLTFileInitWithPath(&file, m_path.c_str(), false));
    EXPECT_EQ(file.bytesWritten, 5u);
    FLTFileWriteWithSize(&file, "678", 3);
    uint64_t size = 0;
    FLTFileCloseWithOffset(&file, &size);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(readWholeFile(m_path), "12345678");
}

// A JSON value nested `depth` arrays deep.
std::string nestedArrays(size_t depth)
{
    // A depth of 2 gives [[]].
    return std::string(depth, '[') + std::string(depth, ']');
}

// A bad line costs only itself: the call still succeeds with the lines around it, and the file
// stays in place whatever was skipped.
TEST_F(RecordFileTest, ReaderSkipsBadLinesAndKeepsTheFile)
{
    const size_t limit = FLTFileMaximumLineNesting;
    struct Case
    {
        const char *name;
        std::string content;
        size_t sections;
    };
    // The object around the value counts as one level, so limit - 1 arrays inside it are just
    // allowed and limit arrays are one too many. In the last case the brackets follow an escaped
    // quote inside a string; a depth count that lost track of strings or escapes would reject that
    // line.
    const Case cases[] = {
        {"empty", "", 0},
        {"cut off last line", "{\"a\":{\"x\":1}}\n{\"b\":{\"y\":2}}\n{\"c\":{\"z\":", 2},
        {"bad line in the middle", "{\"a\":1}\nnot json\n{\"b\":2}\n", 2},
        {"raw invalid UTF-8", "{\"a\":\"\xff\"}\n{\"b\":2}\n", 1},
        {"no final line feed", "{\"a\":1}", 1},
        {"nested as deep as allowed", "{\"a\":" + nestedArrays(limit - 1) + "}\n", 1},
        {"nested one level deeper", "{\"a\":" + nestedArrays(limit) + "}\n{\"b\":2}\n", 1},
        {"nested far too deep", nestedArrays(200000) + "\n{\"b\":2}\n", 1},
        {"brackets in strings", "{\"a\":\"\\\"" + std::string(200000, '[') + "\"}\n", 1},
    };
    for (const Case &c : cases) {
        // Written with plain calls because FLTFile would escape or complete this content. O_TRUNC
        // keeps a longer earlier case from leaving its tail behind.
        const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, c.content.data(), c.content.size()),
                  static_cast<ssize_t>(c.content.size()));
        close(fd);
        const auto sections = FLTFileReadSections(m_path.c_str(), true);
        ASSERT_TRUE(sections) << c.name;
        EXPECT_EQ(sections->size(), c.sections) << c.name;
        EXPECT_EQ(access(m_path.c_str(), F_OK), 0) << c.name << ": the file must stay";
    }
    // A file that is missing, or a null path, gives no result at all, unlike the empty file above,
    // which gives an empty list.
    EXPECT_FALSE(FLTFileReadSections(m_report.path("missing.clsrecord").c_str(), true));
    EXPECT_FALSE(FLTFileReadSections(nullptr, false));
}

TEST_F(RecordFileTest, ReaderTakesOnlyRegularFilesUpToTheLimit)
{
    // One line whose text fills `length` bytes with its line feed.
    const auto lineOf = [](size_t length) {
        // The text around the filler is 9 bytes: 6 before it and 3 after, line feed included.
        // Length must therefore be at least 9.
        return "{\"a\":\"" + std::string(length - 9, 'x') + "\"}\n";
    };
    const std::string atLimit = m_report.path("at-limit.clsrecord");
    const std::string overLimit = m_report.path("over-limit.clsrecord");
    const std::string link = m_report.path("link.clsrecord");
    {
        // Each stream is a temporary that closes at the end of its statement, so the bytes are in
        // the file before the reader opens it.
        std::ofstream(atLimit, std::ios::binary) << lineOf(FLTFileMaximumReadLength);
        std::ofstream(overLimit, std::ios::binary) << lineOf(FLTFileMaximumReadLength + 1);
        std::ofstream(m_path, std::ios::binary) << "{\"a\":1}\n";
    }
    ASSERT_EQ(symlink(m_path.c_str(), link.c_str()), 0);
    // Opening a named pipe for reading normally blocks until a writer comes, so the reader has to
    // refuse it without waiting; released() tells afterwards whether it did wait.
    pf::testing::BoundedFifo fifo(m_report.path("fifo.clsrecord"));
    ASSERT_TRUE(fifo.made());
    struct Case
    {
        const char *name;
        std::string path;
        size_t sections; // 0: refused
    };
    const Case cases[] = {
        {"as long as allowed", atLimit, 1},
        {"one byte longer", overLimit, 0},
        {"symbolic link to a record", link, 0},
        {"named pipe without a writer", fifo.path(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto sections = FLTFileReadSections(c.path.c_str(), false);
        // No result and an empty list both count as 0 here.
        EXPECT_EQ(sections ? sections->size() : 0u, c.sections);
    }
    EXPECT_FALSE(fifo.released()) << "the reader waited for the pipe's writer";
    EXPECT_TRUE(FLTFileReadSections(m_path.c_str(), false)) << "the link's target itself reads";
}

TEST_F(RecordFileTest, FilterReplacesAndDropsLines)
{
    FLTFile file;
    ASSERT_TRUE(FLTFileInitWithPathMode(&file, m_path.c_str(), false, false));
    for (uint64_t i = 0; i < 4; ++i) {
        FLTFileWriteSectionStart(&file, "n");
        FLTFileWriteHashStart(&file);
        FLTFileWriteHashEntryUint64(&file, "v", i);
        FLTFileWriteHashEnd(&file);
        FLTFileWriteSectionEnd(&file);
    }
    FLTFileClose(&file);
    // The filter sees each parsed line. Returning nullopt drops the line, and a returned value
    // takes its place in the result, so 0 to 3 become the bare numbers 1 and 3.
    const auto odd = FLTFileReadSections(
        m_path.c_str(), false, [](const nlohmann::json &line) -> std::optional<nlohmann::json> {
            const uint64_t v = line["n"]["v"];
            if (v % 2 == 0)
                return std::nullopt;
            return nlohmann::json(v);
        });
    ASSERT_TRUE(odd);
    EXPECT_EQ(nlohmann::json(*odd), nlohmann::json::parse("[1,3]"));
}

TEST(RecordHexDecode, StopsAtTheFirstBadPair)
{
    struct Case
    {
        std::string hex;
        std::string text;
    };
    // Decoding goes pair by pair and keeps what came before the first bad one: "414" gives A and
    // drops the lone 4, while "zz41" gives nothing although a good pair follows. Both letter cases
    // are accepted.
    const Case cases[] = {
        {"", ""}, {"41", "A"}, {"41g2", "A"}, {"414", "A"}, {"4A4b", "JK"}, {"zz41", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FLTFileHexDecodeString(c.hex), c.text) << c.hex;
}

// The write loop retries a partial write and an interrupted one, within its
// bound, and reports a call that claims more than was asked.
TEST(RecordWriteLoop, PartialInterruptedAndNonsenseWrites)
{
    // The lambda below captures nothing and can use these two only because they are static. Both
    // are set anew for each case, as the values would otherwise carry over.
    static int calls;
    static int mode;
    auto writer = [](int, const void *, size_t length) -> ssize_t {
        ++calls;
        switch (mode) {
        case 0: // one byte at a time
            return 1;
        case 1: // interrupted every other call
            // Calls are counted from 1, so the first is interrupted and the second takes all the
            // bytes: 10 bytes need 2 calls.
            if (calls % 2 == 1) {
                errno = EINTR;
                return -1;
            }
            return static_cast<ssize_t>(length);
        case 2:
            return static_cast<ssize_t>(length) + 1;
        default:
            return 0;
        }
    };
    struct Case
    {
        int mode;
        size_t length;
        bool ok;
        int calls;
    };
    // The bound is 50 calls. At one byte a call 50 bytes just succeed, and 51 fail with one byte
    // left. A write that returns 0 or too much ends the loop after one call, and a length of 0 is
    // reported as failure without a call.
    const Case cases[] = {
        {0, 50, true, 50}, {0, 51, false, 50}, {1, 10, true, 2},
        {2, 10, false, 1}, {3, 10, false, 1},  {0, 0, false, 0},
    };
    const std::string bytes(64, 'x');
    for (const Case &c : cases) {
        calls = 0;
        mode = c.mode;
        EXPECT_EQ(FLTFileLoopWithWriteBlock(bytes.data(), c.length, writer, -1), c.ok)
            << "mode " << c.mode << " length " << c.length;
        EXPECT_EQ(calls, c.calls) << "mode " << c.mode << " length " << c.length;
    }
}

} // namespace
