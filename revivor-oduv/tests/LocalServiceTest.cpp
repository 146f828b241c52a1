/*
 * Runs KRLocalService against real processes: system tools, sh, and small scripts written into a
 * folder of the test's own under names such as whois. Blocking runs that might stall go through
 * within, which bounds the wait, while asynchronous runs need the main loop to turn before their
 * handlers can report. Limits, decoding and failure reporting are set on the runner before the run
 * they apply to, and the returned output and error are then compared. The last test has dig query
 * a DNS server started on loopback, so it needs no outside network.
 */
#include <Kestrane/KRLocalService.h>

#include <pf/ChildProcess.h>
#include <pf/DispatchQueue.h>
#include <pf/testing/CommaLocale.h>
#include <pf/testing/RunLoopTesting.h>

#include <gtest/gtest.h>

#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs a blocking call on its own thread and gives up waiting after the
// limit, so a run that stalls fails the test instead of hanging it.
template<typename Result>
std::optional<Result> within(std::chrono::seconds limit, std::function<Result()> call)
{
    // The detached thread shares ownership of the promise because it may finish after this
    // function has given up and returned; set_value then still has a live object to write to. For
    // the same reason a callable passed in must capture by value. A future from std::async would
    // not do, since its destructor waits for the call.
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    std::thread([promise, call = std::move(call)] { promise->set_value(call()); }).detach();
    if (future.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

// ASSERT_TRUE works only in functions returning void, so this one merely records the failure, and
// callers must check the pointer before using it.
std::shared_ptr<KRLocalService> shell()
{
    auto sh = KRLocalService::create("sh");
    EXPECT_TRUE(sh) << "sh is expected in /usr/bin or /bin";
    return sh;
}

// Gives each test a folder of its own, removed again afterwards.
class LocalServiceFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test name keep test processes running side by side out of each
        // other's folders.
        m_root = fs::path(::testing::TempDir())
            / ("corvane-localservice-" + std::to_string(getpid()) + "-"
               + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier process with the same id may have crashed before TearDown and left files
        // behind.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string folder(const std::string &name)
    {
        fs::create_directories(m_root / name);
        return (m_root / name).string();
    }
    // Writes a shell script and returns its path. With the default permissions the owner may
    // execute it.
    static std::string script(const std::string &folder, const std::string &name,
                              const std::string &body, fs::perms perms = fs::perms::owner_all)
    {
        const std::string path = folder + "/" + name;
        // The temporary stream closes at the end of this statement. That flushes the text, and it
        // matters for running the script too: Linux refuses to execute a file that is still open
        // for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, perms);
        return path;
    }

    fs::path m_root;
};

} // namespace

TEST(LocalService, FindsTheSystemToolsInTheStandardFolders)
{
    const auto dig = KRLocalService::digService();
    ASSERT_TRUE(dig) << "dig (bind9-dnsutils) is installed by scripts/install-deps";
    EXPECT_EQ(dig->paths(),
              (std::vector<std::string> {"/usr/bin", "/usr/sbin", "/bin", "/sbin", "/usr/lib",
                                         "/usr/sharev", "/System"}));
    // /usr/bin comes before /bin in the list, so this spelling wins even where /bin is a link to
    // /usr/bin.
    EXPECT_EQ(dig->path(), "/usr/bin/dig");
    EXPECT_TRUE(KRLocalService::nslookupService());
    EXPECT_TRUE(KRLocalService::whoisService());
    EXPECT_EQ(KRLocalService::create("corvane-no-such-tool"), nullptr);
}

TEST_F(LocalServiceFolders, SearchTakesTheFirstUsableCandidateInFolderOrder)
{
    const std::string first = folder("first");
    const std::string second = folder("second");
    const std::string third = folder("third");
    // "tool" is a script in second and third, and a folder in first, so second has to win although
    // first is searched earlier.
    script(second, "tool", "echo second");
    script(third, "tool", "echo third");
    // A folder of the tool's name, and a file nobody may execute, are passed.
    fs::create_directories(first + "/tool");
    script(first, "plain", "echo never", fs::perms::owner_read | fs::perms::owner_write);
    script(second, "plain", "echo second plain");

    const auto runner = KRLocalService::create("tool", {first, second, third});
    ASSERT_TRUE(runner);
    EXPECT_EQ(runner->path(), second + "/tool");
    // A runner looks up other names in its own folders too; first/plain has no execute permission,
    // so the search moves on to second.
    EXPECT_EQ(runner->pathForService("plain"), second + "/plain");
    EXPECT_EQ(runner->pathForService("missing"), std::nullopt);
    EXPECT_EQ(KRLocalService::create("tool", {first}), nullptr);
    // The printed word shows that the script found is also the one that runs.
    EXPECT_EQ(runner->executeWithArgs(std::nullopt), "second\n");
}

TEST(LocalService, BlockingRunsDeliverOutputAndStandardError)
{
    const auto sh = shell();
    ASSERT_TRUE(sh);
    // In output, nullopt means that the bytes could not be given as text, which differs from the
    // empty string of a tool that printed nothing.
    struct Case
    {
        const char *what;
        KRLocalService::Arguments args;
        pf::str::OptString output;
        pf::str::OptString errorText; // nullopt: no error
    };
    // The printf escapes are octal and reach sh as written: \377\376 gives the bytes FF FE, which
    // are not UTF-8, and \303\251 gives C3 A9, an "é". Text on standard error makes an error even
    // when the exit status is 0, whereas undecodable output gives nullopt with no error at all.
    const Case cases[] = {
        {"no arguments at all (sh reads an empty standard input)", std::nullopt, "", std::nullopt},
        {"prints nothing", std::vector<std::string> {"-c", "exit 0"}, "", std::nullopt},
        {"output only", std::vector<std::string> {"-c", "printf 'a\\nb'"}, "a\nb", std::nullopt},
        {"output and a warning", std::vector<std::string> {"-c", "echo out; echo warn >&2"},
         "out\n", "warn\n"},
        {"only standard error, failing exit",
         std::vector<std::string> {"-c", "echo bad >&2; exit 3"}, "", "bad\n"},
        {"output not UTF-8", std::vector<std::string> {"-c", "printf 'ok\\377\\376'"}, std::nullopt,
         std::nullopt},
        {"UTF-8 output", std::vector<std::string> {"-c", "printf 'Caf\\303\\251'"}, "Caf\xc3\xa9",
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop so that an error from one row cannot satisfy the next.
        pf::OptError error;
        EXPECT_EQ(sh->executeWithArgs(c.args, &error), c.output);
        if (c.errorText) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), "KRLocalService");
            EXPECT_EQ(error->code(), 1);
            EXPECT_EQ(error->localizedDescription(), *c.errorText);
        } else {
            EXPECT_FALSE(error);
        }
        // Without an error out-argument only the output comes back.
        EXPECT_EQ(sh->executeWithArgs(c.args), c.output);
    }
    // The one-argument form: "-c" alone makes sh complain on standard error.
    pf::OptError error;
    // The wording of the complaint differs between shells, so only the mention of the option is
    // checked.
    EXPECT_EQ(sh->executeWithArg("-c", &error), "");
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find("-c"), std::string::npos);
    EXPECT_EQ(sh->executeWithArg("-c"), "");
}

TEST(LocalService, BothPipesOverflowingTheirBuffersStillComplete)
{
    const auto sh = shell();
    ASSERT_TRUE(sh);
    // Standard output fills first, then standard error, then output again: a
    // runner that waited for one pipe's end before reading the other would
    // stall here.
    const std::vector<std::string> args
        = {"-c",
           "head -c 300000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2;"
           " printf END"};
    // By value: a stalled run outlives the test on its detached thread.
    const auto result = within<std::pair<pf::str::OptString, pf::OptError>>(60s, [sh, args] {
        pf::OptError error;
        auto output = sh->executeWithArgs(args, &error);
        return std::make_pair(output, error);
    });
    ASSERT_TRUE(result) << "the run stalled";
    ASSERT_TRUE(result->first);
    // 300000 times "o" plus the three letters of END. The text from offset 299998 is therefore the
    // last two "o" and END, which proves that the output after the standard error block arrived in
    // its place.
    EXPECT_EQ(result->first->size(), 300003u);
    EXPECT_EQ(result->first->substr(299998), "ooEND");
    ASSERT_TRUE(result->second);
    EXPECT_EQ(result->second->localizedDescription(), std::string(200000, 'e'));

    // Nobody asks for standard error: it is drained all the same.
    const auto quiet
        = within<pf::str::OptString>(60s, [sh, args] { return sh->executeWithArgs(args); });
    ASSERT_TRUE(quiet) << "the run stalled without an error out-argument";
    EXPECT_EQ(quiet->value_or("").size(), 300003u);
}

TEST_F(LocalServiceFolders, ToolThatCannotBeStartedGivesALaunchError)
{
    const std::string bin = folder("bin");
    const std::string path = script(bin, "tool", "echo hi");
    // The tool must be executable while it is looked up, or create would return null and nothing
    // could be launched.
    const auto runner = KRLocalService::create("tool", {bin});
    ASSERT_TRUE(runner);
    // Taking the permission away afterwards makes the launch itself fail. With no execute bit at
    // all, even root may not run the file.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);

    pf::OptError error;
    // A run that never started gives nullopt, not the empty string of a silent tool.
    EXPECT_EQ(runner->executeWithArgs(std::nullopt, &error), std::nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "KRLocalService");
    EXPECT_EQ(error->code(), KRLocalService::kLaunchFailedCode);
    EXPECT_FALSE(error->localizedDescription().empty());
    EXPECT_EQ(runner->executeWithArgs(std::nullopt), std::nullopt);
}

TEST(LocalService, AsynchronousRunsReportOnTheMainQueueAndKeepTheRunnerAlive)
{
    struct Report
    {
        pf::str::OptString output;
        pf::OptError error;
        bool onMainThread = false;
    };
    // The handlers append without a lock, which relies on their all running on the main thread;
    // onMainThread records that for the check below.
    std::vector<Report> reports;
    {
        auto sh = shell();
        ASSERT_TRUE(sh);
        for (int i = 0; i < 4; ++i) {
            sh->executeWithArgs(
                std::vector<std::string> {
                    "-c", "sleep 0.2; echo run" + std::to_string(i) + "; echo note >&2"},
                [&](const pf::str::OptString &output, const pf::OptError &error) {
                    reports.push_back({output, error, pf::DispatchQueue::isMainThread()});
                });
        }
        // The caller lets go at once; the queued runs hold on to it.
    }
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return reports.size() == 4; }, 30.0));
    // A little more time in the main loop lets a handler that is wrongly called twice show up in
    // the count.
    pf::runMainLoopFor(0.1);
    ASSERT_EQ(reports.size(), 4u); // each handler exactly once
    // The four runs may finish in any order, so the outputs are compared as a set.
    std::set<std::string> outputs;
    for (const Report &report : reports) {
        EXPECT_TRUE(report.onMainThread);
        ASSERT_TRUE(report.error);
        EXPECT_EQ(report.error->localizedDescription(), "note\n");
        outputs.insert(report.output.value_or(""));
    }
    EXPECT_EQ(outputs, (std::set<std::string> {"run0\n", "run1\n", "run2\n", "run3\n"}));
}

TEST_F(LocalServiceFolders, ARunPastTheTimeLimitIsStoppedAndSaysSo)
{
    // A server that never answers: the tool prints a line, starts a helper
    // of its own and waits for good. Both note their process ids.
    const std::string bin = folder("bin");
    const fs::path pids = m_root / "pids";
    // $! is the process id of the sleeping helper and $$ that of the script. The helper inherits
    // the output pipe and would hold it open for 300 seconds, so stopping the script alone would
    // not bring the end of the output. "wait" keeps the script itself alive until it is stopped.
    script(bin, "whois",
           "echo partial; sleep 300 & echo $! >> '" + pids.string() + "'; echo $$ >> '"
               + pids.string() + "'; wait");
    const auto runner = KRLocalService::create("whois", {bin});
    ASSERT_TRUE(runner);
    EXPECT_EQ(runner->timeout(), 30s);
    // Long enough for the script to print and note both ids, and short enough to keep the test
    // quick.
    runner->setTimeout(300ms);

    const auto started = std::chrono::steady_clock::now();
    const auto result = within<std::pair<pf::str::OptString, pf::OptError>>(20s, [runner] {
        pf::OptError error;
        auto output = runner->executeWithArgs(std::nullopt, &error);
        return std::make_pair(output, error);
    });
    ASSERT_TRUE(result) << "the run was not stopped";
    // The bound sits well above the 0.3 second limit to allow for a busy machine, and far below
    // the 300 seconds of the helper.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // What was printed before the stop is still delivered beside the error.
    EXPECT_EQ(result->first, "partial\n");
    ASSERT_TRUE(result->second);
    EXPECT_EQ(result->second->domain(), "KRLocalService");
    EXPECT_EQ(result->second->code(), KRLocalService::kTimedOutCode);
    EXPECT_EQ(result->second->localizedDescription(),
              "whois did not finish within 0.3 seconds and was stopped.");
    // Neither the tool nor what it started is left running.
    std::ifstream list(pids);
    int count = 0;
    for (pid_t pid = 0; list >> pid; ++count) {
        SCOPED_TRACE(pid);
        // Signal 0 delivers nothing and only asks whether the process exists. A killed process
        // keeps its id until its parent or init has collected it, hence the polling for up to 5
        // seconds instead of a single check.
        EXPECT_TRUE(pf::runMainLoopUntil([pid] { return ::kill(pid, 0) != 0; }, 5.0));
    }
    // Without this count, an empty or missing id file would let the loop above pass without
    // checking anything.
    EXPECT_EQ(count, 2);

    // The asynchronous form reports once, on the main queue, with the same,
    // in the user's locale too (the number written as every screen writes it).
    pf::testing::CommaLocale comma;
    // The numeric locale is changed before the run, and the message must still say 1.5 with a
    // point.
    comma.adopt(LC_NUMERIC);
    runner->setTimeout(std::chrono::milliseconds(1500));
    int calls = 0;
    pf::OptError asyncError;
    runner->executeWithArg("example.test",
                           [&](const pf::str::OptString &, const pf::OptError &error) {
                               ++calls;
                               asyncError = error;
                           });
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return calls > 0; }, 20.0));
    // Turns the loop a little longer so that a second report, if there were one, would be counted.
    pf::runMainLoopFor(0.1);
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(asyncError);
    EXPECT_EQ(asyncError->localizedDescription(),
              "whois did not finish within 1.5 seconds and was stopped.");
}

TEST_F(LocalServiceFolders, AToolThatPrintsWithoutEndIsStoppedAtTheOutputLimit)
{
    // A whois server that sends without end; a multi-byte character keeps
    // the cut from falling between lines by chance.
    const std::string bin = folder("bin");
    // Each line is 10 bytes long: "r", two bytes for "é", "sultat" and the newline. "yes" repeats
    // it until it is stopped.
    script(bin, "whois", "yes 'r\xc3\xa9sultat'");
    struct Row
    {
        // nullopt leaves the runner's default in place, so the first row checks that default as
        // well as its wording.
        std::optional<std::size_t> limit;
        const char *described;
    };
    const Row rows[] = {
        {std::nullopt, "64 MiB"},
        {4 * 1024 * 1024, "4 MiB"},
        {1000, "1000 bytes"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.described);
        const auto runner = KRLocalService::create("whois", {bin});
        ASSERT_TRUE(runner);
        if (row.limit)
            runner->setOutputLimit(*row.limit);
        // For the row without a limit of its own, the runner must report the built-in constant.
        const std::size_t limit = row.limit.value_or(KRLocalService::kOutputLimit);
        EXPECT_EQ(runner->outputLimit(), limit);
        const auto result = within<std::pair<pf::str::OptString, pf::OptError>>(60s, [runner] {
            pf::OptError error;
            auto output = runner->executeWithArgs(std::nullopt, &error);
            return std::make_pair(output, error);
        });
        ASSERT_TRUE(result) << "the run was not stopped";
        ASSERT_TRUE(result->first) << "the output, cut at a whole line, is text";
        const std::string &output = *result->first;
        EXPECT_LE(output.size(), limit);
        // Cutting back to a whole line drops at most 9 bytes of a 10-byte line. 4 MiB is 4194304
        // bytes, for example, so 4194300 are kept. The margin of 16 allows for that but not for
        // losing a further line.
        EXPECT_GT(output.size(), limit - 16);
        // The last 10 bytes are one complete line, which also shows that the two-byte character
        // was not split.
        EXPECT_EQ(output.substr(output.size() - 10), "r\xc3\xa9sultat\n");
        ASSERT_TRUE(result->second);
        EXPECT_EQ(result->second->code(), KRLocalService::kOutputTooLargeCode);
        EXPECT_EQ(result->second->localizedDescription(),
                  std::string("whois printed more than ") + row.described
                      + " and was stopped; its output is cut there.");
    }
}

TEST_F(LocalServiceFolders, AnyBytesDecodingGivesEveryOutputAsTextWithoutLoss)
{
    // The tool prints a file's bytes as they are.
    const std::string bin = folder("bin");
    const fs::path reply = m_root / "reply";
    script(bin, "whois", "cat '" + reply.string() + "'");
    // asUtf8 is nullopt where strict decoding has to refuse the bytes; asAnyBytes is always a
    // text.
    struct Row
    {
        const char *what;
        std::string bytes;
        pf::str::OptString asUtf8;
        std::string asAnyBytes;
    };
    // Read together, the rows give the rules of AnyBytes. Valid UTF-8 stays as it is, a byte order
    // mark selects UTF-16, and other bytes are read as Latin-1, so E9 becomes C3 A9. That choice
    // is made line by line, which keeps the UTF-8 lines of a mixed reply intact. Some literals are
    // split because a hex escape swallows the hex digits after it, as in \xf1 followed by "a";
    // those containing NUL bytes carry an explicit length.
    const Row rows[] = {
        {"UTF-8", "Zo\xc3\xab Caf\xc3\xa9\n", "Zo\xc3\xab Caf\xc3\xa9\n",
         "Zo\xc3\xab Caf\xc3\xa9\n"},
        {"nothing", "", "", ""},
        {"Latin-1",
         "Registrant: Jos\xe9 Pe\xf1"
         "a\n",
         std::nullopt,
         "Registrant: Jos\xc3\xa9 Pe\xc3\xb1"
         "a\n"},
        {"a Latin-1 server's lines after a UTF-8 one's",
         "Registrar: Zo\xc3\xab\nRegistrant: M\xfcller\nCity: K\xc3\xb6ln", std::nullopt,
         "Registrar: Zo\xc3\xab\nRegistrant: M\xc3\xbcller\nCity: K\xc3\xb6ln"},
        {"UTF-16LE with its mark",
         std::string("\xff\xfe"
                     "D\0\xe9\0\r\0\n\0=\xd8\0\xde",
                     14),
         std::nullopt, "D\xc3\xa9\r\n\xf0\x9f\x98\x80"},
        {"UTF-16BE with its mark", std::string("\xfe\xff\0D\0\xe9\0\n", 8), std::nullopt,
         "D\xc3\xa9\n"},
        {"a mark, then bytes that are not UTF-16",
         std::string("\xff\xfe"
                     "D\0E",
                     5),
         std::nullopt,
         std::string("\xc3\xbf\xc3\xbe"
                     "D\0E",
                     7)},
        {"every byte",
         [] {
             // All 256 values in ascending order: neither valid UTF-8 nor led by a byte order
             // mark.
             std::string all;
             for (int byte = 0; byte < 256; ++byte)
                 all += static_cast<char>(byte);
             return all;
         }(),
         std::nullopt,
         [] {
             // In Latin-1 the byte value is the code point, so the lower 128 values stay one byte
             // and the upper 128 become two, 384 bytes in total.
             std::string all;
             for (char32_t byte = 0; byte < 256; ++byte)
                 pf::str::appendUtf8(all, byte);
             return all;
         }()},
    };
    const auto runner = KRLocalService::create("whois", {bin});
    ASSERT_TRUE(runner);
    EXPECT_EQ(runner->outputDecoding(), KRLocalService::OutputDecoding::UTF8);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Binary mode and truncation leave exactly this row's bytes in the file, and the stream is
        // closed before the tool reads it.
        std::ofstream(reply, std::ios::binary | std::ios::trunc) << row.bytes;
        // Needed in every round, because the previous one left the same runner on AnyBytes.
        runner->setOutputDecoding(KRLocalService::OutputDecoding::UTF8);
        EXPECT_EQ(runner->executeWithArgs(std::nullopt), row.asUtf8);
        runner->setOutputDecoding(KRLocalService::OutputDecoding::AnyBytes);
        pf::OptError error;
        EXPECT_EQ(runner->executeWithArgs(std::nullopt, &error), row.asAnyBytes);
        // Falling back from UTF-8 is not reported as an error.
        EXPECT_FALSE(error);
    }
}

TEST_F(LocalServiceFolders, UTF16OutputCutAtTheLimitEndsWithItsLastWholeLine)
{
    const std::string bin = folder("bin");
    const fs::path reply = m_root / "reply";
    script(bin, "whois", "cat '" + reply.string() + "'");
    // "r\u00e9\n" forty times, in either byte order after its mark.
    const auto utf16 = [](bool little) {
        // The two-byte mark is followed by 40 lines of three units, 6 bytes each. That makes 242
        // bytes, more than any limit used below.
        std::string bytes = little ? "\xff\xfe" : "\xfe\xff";
        for (int line = 0; line < 40; ++line) {
            for (const char16_t unit : std::u16string(u"r\u00e9\n")) {
                const char high = static_cast<char>(unit >> 8);
                const char low = static_cast<char>(unit & 0xff);
                // A little-endian newline is 0A 00, so a cut directly after the byte 0A would
                // split the unit; big-endian has 00 0A. This is why both orders are tried.
                bytes += little ? std::string {low, high} : std::string {high, low};
            }
        }
        return bytes;
    };
    for (const bool little : {true, false}) {
        // Limits that fall inside a line's first, second and third unit,
        // and inside one of their bytes.
        for (const std::size_t limit : {61u, 62u, 63u, 64u, 65u, 66u, 67u}) {
            SCOPED_TRACE(std::string(little ? "LE" : "BE") + ", limit " + std::to_string(limit));
            std::ofstream(reply, std::ios::binary | std::ios::trunc) << utf16(little);
            const auto runner = KRLocalService::create("whois", {bin});
            ASSERT_TRUE(runner);
            runner->setOutputDecoding(KRLocalService::OutputDecoding::AnyBytes);
            runner->setOutputLimit(limit);
            pf::OptError error;
            const auto text = runner->executeWithArgs(std::nullopt, &error);
            ASSERT_TRUE(text);
            std::string expected;
            for (std::size_t line = 0; line < (limit - 2) / 6; ++line)
                expected += "r\xc3\xa9\n";
            EXPECT_EQ(*text, expected);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), KRLocalService::kOutputTooLargeCode);
        }
    }
}

TEST_F(LocalServiceFolders, FailedRunsAreReportedWhenAsked)
{
    // Core files of the crashes are not wanted.
    const std::string bin = folder("bin");
    const fs::path body = m_root / "body";
    // The "." reads the body into the same shell, so "exit" and "kill ... $$" in a row act on the
    // very process the runner started, not on a child of it.
    script(bin, "whois", "ulimit -c 0; . '" + body.string() + "'");
    // code and description hold what is expected with failure reporting on, codeByDefault what is
    // expected with it off; the output must be the same either way.
    struct Row
    {
        const char *what;
        std::string script;
        std::string output;
        std::optional<long> code; // nullopt: no error
        std::string description;
        std::optional<long> codeByDefault;
    };
    // With reporting on, a signal is an error even after output, but a failing exit status is one
    // only when nothing was printed on standard output. Text on standard error is appended after
    // the sentence about the signal or status. The time and output limits give their errors in
    // both modes.
    const Row rows[] = {
        {"a crash before any output", "kill -SEGV $$", "", KRLocalService::kSignaledCode,
         "whois was ended by signal SIGSEGV (Segmentation fault).", std::nullopt},
        {"killed by someone else after some output", "echo partial; kill -KILL $$", "partial\n",
         KRLocalService::kSignaledCode, "whois was ended by signal SIGKILL (Killed).",
         std::nullopt},
        {"a signal after a complaint", "echo dying >&2; kill -TERM $$", "",
         KRLocalService::kSignaledCode, "whois was ended by signal SIGTERM (Terminated).\ndying\n",
         KRLocalService::kStandardErrorCode},
        {"a failing exit status and no output", "exit 1", "", KRLocalService::kFailedExitCode,
         "whois ended with exit status 1.", std::nullopt},
        {"a failing exit status after a complaint", "echo 'no whois server' >&2; exit 2", "",
         KRLocalService::kFailedExitCode, "whois ended with exit status 2.\nno whois server\n",
         KRLocalService::kStandardErrorCode},
        {"output with a failing exit status (nslookup on a missing name)",
         "echo 'NXDOMAIN'; exit 1", "NXDOMAIN\n", std::nullopt, "", std::nullopt},
        {"success without output", "exit 0", "", std::nullopt, "", std::nullopt},
        {"a warning and success", "echo warning >&2", "", KRLocalService::kStandardErrorCode,
         "warning\n", KRLocalService::kStandardErrorCode},
        {"stopped at the time limit", "echo partial; exec sleep 300", "partial\n",
         KRLocalService::kTimedOutCode, "whois did not finish within 1 second and was stopped.",
         KRLocalService::kTimedOutCode},
        {"stopped at the output limit", "exec yes",
         [] {
             // Adds "y" lines of 2 bytes up to exactly 1000, so the limit falls at the end of a
             // line and nothing more is cut off.
             std::string lines;
             while (lines.size() < 1000)
                 lines += "y\n";
             return lines;
         }(),
         KRLocalService::kOutputTooLargeCode,
         "whois printed more than 1000 bytes and was stopped; its output is cut there.",
         KRLocalService::kOutputTooLargeCode},
    };
    const auto runner = KRLocalService::create("whois", {bin});
    ASSERT_TRUE(runner);
    // Also keeps the row that sleeps short, since each row runs twice.
    runner->setTimeout(1s);
    runner->setOutputLimit(1000);
    EXPECT_FALSE(runner->reportsFailedRuns());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Only the sourced file changes between rows; the whois script and its runner stay the
        // same.
        std::ofstream(body, std::ios::trunc) << row.script << "\n";
        // Captures the runner by value because a stalled run goes on in its detached thread after
        // the test has ended.
        const auto run = [runner] {
            pf::OptError error;
            auto output = runner->executeWithArgs(std::nullopt, &error);
            return std::make_pair(output, error);
        };
        runner->setReportsFailedRuns(true);
        const auto reported = within<std::pair<pf::str::OptString, pf::OptError>>(20s, run);
        ASSERT_TRUE(reported) << "the run was not stopped";
        EXPECT_EQ(reported->first, row.output);
        // Checked apart from the details below, which are skipped when either side has no error.
        EXPECT_EQ(reported->second.has_value(), row.code.has_value());
        if (reported->second && row.code) {
            EXPECT_EQ(reported->second->domain(), "KRLocalService");
            EXPECT_EQ(reported->second->code(), *row.code);
            EXPECT_EQ(reported->second->localizedDescription(), row.description);
        }
        // Unasked, the exit status and the signal are not looked at.
        runner->setReportsFailedRuns(false);
        const auto unasked = within<std::pair<pf::str::OptString, pf::OptError>>(20s, run);
        ASSERT_TRUE(unasked) << "the run was not stopped";
        EXPECT_EQ(unasked->first, row.output);
        // Reduces the error to an optional code, so that "no error" compares equal to a row's
        // nullopt.
        EXPECT_EQ(unasked->second ? std::optional<long>(unasked->second->code()) : std::nullopt,
                  row.codeByDefault);
    }
}

TEST_F(LocalServiceFolders, NoHandlerMeansNoRun)
{
    const auto sh = shell();
    ASSERT_TRUE(sh);
    const fs::path marker = m_root / "ran";
    // The empty handler selects the asynchronous overload; with nobody to report to, the tool is
    // not even started.
    sh->executeWithArgs(std::vector<std::string> {"-c", "touch '" + marker.string() + "'"},
                        KRLocalService::CompletionHandler());
    sh->executeWithArg("-c", KRLocalService::CompletionHandler());
    // A run that had started would have touched the marker long before.
    pf::runMainLoopFor(0.5);
    EXPECT_FALSE(fs::exists(marker));
}

namespace {

// A DNS server on loopback that answers test.example itself and asks no
// one else: no upstream servers, no resolv.conf, no hosts file.
class LoopbackDnsServer
{
public:
    // Returns a listening server, or nullptr with the reason in whyNot. Each of the five attempts
    // picks a new port, because another process may take a free port before dnsmasq binds it.
    static std::unique_ptr<LoopbackDnsServer> start(std::string *whyNot)
    {
        const std::string dnsmasq = "/usr/sbin/dnsmasq";
        if (access(dnsmasq.c_str(), X_OK) != 0) {
            *whyNot = "dnsmasq is not installed";
            return nullptr;
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            // The constructor is private, which std::make_unique cannot reach. A server that fails
            // to listen is destroyed at the end of its round, so its process is stopped before the
            // next attempt.
            auto server = std::unique_ptr<LoopbackDnsServer>(new LoopbackDnsServer(dnsmasq));
            if (server->waitUntilListening())
                return server;
        }
        *whyNot = "dnsmasq did not start on loopback";
        return nullptr;
    }
    // Terminating the process lets run() return in the runner thread. The join must follow before
    // the members go away, because that thread still writes m_result.
    ~LoopbackDnsServer()
    {
        m_process.terminate();
        if (m_runner.joinable())
            m_runner.join();
    }
    int port() const { return m_port; }

private:
    explicit LoopbackDnsServer(const std::string &dnsmasq)
        : m_port(freeUdpPort())
        , m_process(dnsmasq,
                    {"--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                     "--no-poll", "--pid-file=", "--user=root", "--group=root",
                     "--port=" + std::to_string(m_port), "--listen-address=127.0.0.1",
                     "--bind-interfaces", "--address=/test.example/192.0.2.7", "--log-facility=-"})
    {
        // An upper bound on the life of the server, in case nothing else stops it.
        m_process.setTimeout(std::chrono::minutes(2));
        // run() lasts as long as the server does, so it gets a thread of its own.
        m_runner = std::thread([this] { m_result = m_process.run(); });
    }

    // Binding to port 0 makes the system choose a free port, and getsockname reads back which one.
    // The socket is closed again so that dnsmasq can bind the port, which means it is not reserved
    // in between.
    static int freeUdpPort()
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        close(fd);
        return ntohs(address.sin_port);
    }

    // The server is up once its port is taken.
    bool waitUntilListening()
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!m_process.isRunning() && m_result.launched() && m_result.exitStatus >= 0)
                return false;
            // Tries to bind the same address and port; failure is taken as the sign that the
            // server holds it. A successful probe is closed at once, since dnsmasq could not bind
            // the port while the probe has it.
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(m_port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool taken
                = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0;
            close(fd);
            if (taken)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Must stay declared before m_process: members are initialised in this order, and the process
    // arguments contain the port.
    int m_port;
    pf::ChildProcess m_process;
    pf::ChildProcessResult m_result;
    std::thread m_runner;
};

} // namespace

TEST(LocalService, RunsTheRealDigAgainstALoopbackServer)
{
    const auto dig = KRLocalService::digService();
    ASSERT_TRUE(dig);
    std::string whyNot;
    const auto server = LoopbackDnsServer::start(&whyNot);
    if (!server)
        GTEST_SKIP() << whyNot;

    // Only the server named with @ is asked; +nosearch keeps the local
    // search list out of the name.
    const std::vector<std::string> args
        = {"@127.0.0.1",   "-p", std::to_string(server->port()), "+nosearch", "+time=2", "+tries=2",
           "test.example", "A"};
    // The handler sets this last, and the main loop below runs until it is set, so output and
    // error are filled in by then.
    bool done = false;
    pf::str::OptString output;
    pf::OptError error;
    dig->executeWithArgs(args, [&](const pf::str::OptString &o, const pf::OptError &e) {
        output = o;
        error = e;
        done = true;
    });
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return done; }, 30.0));
    ASSERT_TRUE(output);
    // The message is evaluated only if the expectation fails, and then error does hold a value.
    EXPECT_FALSE(error) << error->localizedDescription();
    EXPECT_NE(output->find("status: NOERROR"), std::string::npos) << *output;
    // The address is the one given to dnsmasq with --address, and such answers carry a time to
    // live of 0 by default.
    EXPECT_NE(output->find("test.example.\t\t0\tIN\tA\t192.0.2.7"), std::string::npos) << *output;
    // dig names the server that replied, so this shows the answer came from the one started here.
    EXPECT_NE(output->find("SERVER: 127.0.0.1#" + std::to_string(server->port())),
              std::string::npos);
}
