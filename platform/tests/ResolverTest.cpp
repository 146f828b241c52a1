/*
 * Checks which IPv4 name servers are taken from resolver configuration, from plain text up to the
 * system path. The parser is tested on literal texts, and the choice between a local stub and its
 * upstream servers on fixture files passed by path. For the system path, a forked child mounts
 * fixtures over the real files and sends the servers it read through a pipe, one per line. Its
 * exit status tells the parent whether to compare or skip.
 */
#include <pf/ResolverConfig.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using pf::ResolverConfig;
using Servers = std::vector<std::string>;

namespace {

std::string dataPath(const std::string &name)
{
    return std::string(CORVANE_TEST_DATA_DIR) + "/resolver/" + name;
}

// A file that cannot be opened reads as an empty string, so a wrong fixture name looks like a
// configuration without servers.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Even the parent directory is absent, so opening this path fails.
const char *const kMissing = "/nonexistent/corvane-resolver-test/resolv.conf";

} // namespace

TEST(ResolverConfig, ParsesNameServerLinesAsTheLibraryDoes)
{
    struct Case
    {
        const char *text;
        Servers expected;
    };
    const Case cases[] = {
        {"", {}},
        {"nameserver 192.0.2.1\n", {"192.0.2.1"}},
        {"nameserver 192.0.2.1", {"192.0.2.1"}}, // no final line feed
        {"nameserver\t192.0.2.1 more words\n", {"192.0.2.1"}},
        {"nameserver 127.1\n", {"127.0.0.1"}}, // short form, normalised
        {"nameserver 192.0.2.1x\nnameserver 192.0.2.2\n", {"192.0.2.2"}},
        {"nameserver 192.0.2.1\r\n", {}},
        {" nameserver 192.0.2.1\nnameserverX 192.0.2.2\n# nameserver 192.0.2.3\n", {}},
        {"nameserver\nnameserver \n", {}},
        // IPv6 servers take a place among the three but are not listed.
        {"nameserver 2001:db8::1\nnameserver 192.0.2.1\nnameserver 192.0.2.2\n"
         "nameserver 192.0.2.3\n",
         {"192.0.2.1", "192.0.2.2"}},
        {"nameserver fe80::1%4294967296\nnameserver 192.0.2.1\n", {"192.0.2.1"}},
        {"nameserver fe80::1%corvane-nope\nnameserver 192.0.2.1\n", {"192.0.2.1"}},
        {"nameserver 192.0.2.1\nnameserver 192.0.2.2\nnameserver 192.0.2.3\n"
         "nameserver 192.0.2.4\n",
         {"192.0.2.1", "192.0.2.2", "192.0.2.3"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ResolverConfig::parseIpv4NameServers(c.text), c.expected) << c.text;
    EXPECT_EQ(ResolverConfig::parseIpv4NameServers(readFile(dataPath("mixed.conf"))),
              (Servers {"192.0.2.1", "127.0.0.1"}));
}

TEST(ResolverConfig, ReplacesTheLocalStubByThePublishedUpstreamServers)
{
    const std::string stub = dataPath("stub-resolv.conf");
    // The first path is the configuration itself, the second the published list that may replace
    // it.
    EXPECT_EQ(ResolverConfig(stub, dataPath("resolved-upstream.conf")).ipv4NameServers(),
              (Servers {"192.0.2.53", "198.51.100.53"}));
    // Upstream servers that are all IPv6 give an empty list, not the stub.
    EXPECT_EQ(ResolverConfig(stub, dataPath("ipv6-only.conf")).ipv4NameServers(), Servers {});
    // Without a published list the stub is all there is to show.
    EXPECT_EQ(ResolverConfig(stub, kMissing).ipv4NameServers(), Servers {"127.0.0.53"});
}

TEST(ResolverConfig, KeepsTheStubWhenOtherServersAreConfiguredToo)
{
    const std::string dir = ::testing::TempDir();
    const std::string config = dir + "/stub-and-more.conf";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read below.
    std::ofstream(config) << "nameserver 127.0.0.53\nnameserver 192.0.2.8\n";
    EXPECT_EQ(ResolverConfig(config, dataPath("resolved-upstream.conf")).ipv4NameServers(),
              (Servers {"127.0.0.53", "192.0.2.8"}));
    // A configuration with no IPv4 server is not a stub either, and neither is a missing one: the
    // upstream list does not fill the gap.
    EXPECT_EQ(ResolverConfig(dataPath("ipv6-only.conf"), dataPath("resolved-upstream.conf"))
                  .ipv4NameServers(),
              Servers {});
    EXPECT_EQ(ResolverConfig(kMissing, dataPath("resolved-upstream.conf")).ipv4NameServers(),
              Servers {});
}

// The system path goes through the C library. To feed it a fixture without
// touching the machine, a child process gets a private mount namespace and
// bind-mounts the fixture over /etc/resolv.conf (and a scratch /run for the
// systemd-resolved list), then reports what it read.
class ResolverLibraryTest : public ::testing::Test
{
protected:
    // Differs from the 0 and 1 that runChild returns once its mounts are in place, so the parent
    // can tell "not possible here" from a real failure.
    static constexpr int kSkipStatus = 77;

    // nullopt when the namespace could not be set up (the test is skipped).
    std::optional<Servers> systemServersWith(const std::string &config,
                                             const std::optional<std::string> &upstream)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return std::nullopt;
        const pid_t child = fork();
        // The child leaves through _exit, which runs no exit handlers and does not flush stdio
        // buffers inherited from the test process.
        if (child == 0) {
            close(fds[0]);
            _exit(runChild(fds[1], config, upstream));
        }
        // While the parent holds a write end, the pipe never reports end of file and the read
        // below would run into its deadline.
        close(fds[1]);
        std::string output;
        // Reading comes before waitpid, since a child blocked on a full pipe would never exit.
        const bool finished = readWithDeadline(fds[0], output, 20000);
        close(fds[0]);
        // Without this, waitpid could hang on a child that is stuck.
        if (!finished)
            kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(finished) << "the child did not finish in time";
        // A killed child did not exit normally and also ends here, but the expectation above has
        // already failed the test by then.
        if (!WIFEXITED(status) || WEXITSTATUS(status) == kSkipStatus)
            return std::nullopt;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // Stays empty when the child found no servers, which is a valid answer and distinct from
        // nullopt.
        Servers servers;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            servers.push_back(line);
        return servers;
    }

private:
    static int runChild(int out, const std::string &config,
                        const std::optional<std::string> &upstream)
    {
        // The order matters: the mounts are made private before the first bind mount, so that it
        // does not propagate back to the machine's own namespace.
        if (unshare(CLONE_NEWNS) != 0
            || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount(config.c_str(), ResolverConfig::kSystemConfigPath, nullptr, MS_BIND, nullptr)
                != 0)
            return kSkipStatus;
        // The empty /run hides a list published on the machine itself, so passing no upstream
        // really means that none exists.
        if (mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0)
            return kSkipStatus;
        if (upstream) {
            mkdir("/run/systemd", 0755);
            mkdir("/run/systemd/resolve", 0755);
            std::ofstream(ResolverConfig::kResolvedUpstreamPath) << readFile(*upstream);
        }
        std::string text;
        // The default constructor is what selects the system paths, now covered by the fixtures.
        for (const std::string &server : ResolverConfig().ipv4NameServers())
            text += server + "\n";
        return write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
    }

    // Returns true only at end of file. The timeout applies to each wait for data, not to the
    // whole read, so a child that keeps writing can take longer.
    static bool readWithDeadline(int fd, std::string &output, int timeoutMs)
    {
        char buffer[4096];
        for (;;) {
            pollfd p {fd, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                return false;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n == 0;
            output.append(buffer, static_cast<std::size_t>(n));
        }
    }
};

TEST_F(ResolverLibraryTest, LibraryAndParserAgreeOnTheFixtures)
{
    // None of these fixtures is the lone stub, so no replacement takes place and both routes must
    // give the same list.
    for (const char *name : {"mixed.conf", "ipv6-only.conf", "resolved-upstream.conf"}) {
        const auto servers = systemServersWith(dataPath(name), std::nullopt);
        if (!servers)
            GTEST_SKIP() << "no private mount namespace here (needs root)";
        EXPECT_EQ(*servers, ResolverConfig::parseIpv4NameServers(readFile(dataPath(name)))) << name;
    }
}

TEST_F(ResolverLibraryTest, SystemStubIsReplacedByTheUpstreamList)
{
    const auto servers
        = systemServersWith(dataPath("stub-resolv.conf"), dataPath("resolved-upstream.conf"));
    if (!servers)
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(*servers, (Servers {"192.0.2.53", "198.51.100.53"}));

    const auto stubOnly = systemServersWith(dataPath("stub-resolv.conf"), std::nullopt);
    // An assertion rather than a skip, because the run above has already shown that the namespace
    // can be set up here.
    ASSERT_TRUE(stubOnly);
    EXPECT_EQ(*stubOnly, Servers {"127.0.0.53"});
}
