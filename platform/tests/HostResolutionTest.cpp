#include <pf/HostResolver.h>
#include <pf/IPv6Literal.h>
#include <pf/RunLoop.h>
#include <pf/testing/PingSandbox.h>
#include <pf/testing/RunLoopTesting.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using pf::Data;
using pf::HostResolver;
using pf::testing::PingSandbox;

namespace {

// "4 127.0.0.1" or "6 ::1" for sockaddr bytes.
std::string describe(const Data &address)
{
    sockaddr_storage storage {};
    std::memcpy(&storage, address.data(), std::min(address.size(), sizeof storage));
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET && address.size() >= sizeof(sockaddr_in)) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in &>(storage).sin_addr, text, sizeof text);
        return std::string("4 ") + text;
    }
    if (storage.ss_family == AF_INET6 && address.size() >= sizeof(sockaddr_in6)) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 &>(storage).sin6_addr, text,
                    sizeof text);
        return std::string("6 ") + text;
    }
    return "family " + std::to_string(storage.ss_family);
}

std::vector<std::string> describe(const std::vector<Data> &addresses)
{
    std::vector<std::string> texts;
    for (const Data &address : addresses)
        texts.push_back(describe(address));
    return texts;
}

// What one lookup delivered, and where.
struct Outcome
{
    int calls = 0;
    std::vector<std::string> addresses;
    pf::OptError error;
    std::thread::id thread;
};

HostResolver::Callback recordInto(Outcome &outcome)
{
    return [&outcome](const std::vector<Data> &addresses, const pf::OptError &error) {
        ++outcome.calls;
        outcome.addresses = describe(addresses);
        outcome.error = error;
        outcome.thread = std::this_thread::get_id();
    };
}

} // namespace

TEST(HostResolution, NumericAddressesComeBackOnTheStartingThreadsRunLoop)
{
    const struct
    {
        const char *name;
        std::vector<std::string> addresses;
    } cases[] = {
        {"127.0.0.1", {"4 127.0.0.1"}},
        {"::1", {"6 ::1"}},
        {"127.1", {"4 127.0.0.1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostResolver resolver(c.name);
        Outcome outcome;
        pf::OptError error;
        ASSERT_TRUE(resolver.start(recordInto(outcome), error));
        EXPECT_FALSE(error);
        EXPECT_TRUE(resolver.isResolving());
        // Never from inside start(), even when the answer is at hand.
        EXPECT_EQ(outcome.calls, 0);
        ASSERT_TRUE(pf::runMainLoopUntil([&] { return outcome.calls > 0; }, 10.0));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(outcome.addresses, c.addresses);
        EXPECT_EQ(outcome.thread, std::this_thread::get_id());
        EXPECT_FALSE(resolver.isResolving());
    }
}

// Numeric-only lookups answer addresses as the others do and never ask a
// name service: a name fails, through the run loop like any answer.
TEST(HostResolution, NumericOnlyLookupRefusesNames)
{
    const struct
    {
        const char *name;
        std::vector<std::string> addresses;
        bool fails;
    } cases[] = {
        {"192.0.2.7", {"4 192.0.2.7"}, false},
        {"::1", {"6 ::1"}, false},
        {"localhost", {}, true},
        {"", {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostResolver resolver(c.name);
        resolver.setNumericHostOnly(true);
        Outcome outcome;
        pf::OptError error;
        ASSERT_TRUE(resolver.start(recordInto(outcome), error));
        EXPECT_EQ(outcome.calls, 0);
        ASSERT_TRUE(pf::runMainLoopUntil([&] { return outcome.calls > 0; }, 10.0));
        EXPECT_EQ(outcome.addresses, c.addresses);
        ASSERT_EQ(bool(outcome.error), c.fails);
        if (c.fails) {
            EXPECT_EQ(outcome.error->domain(), pf::kCFErrorDomainCFNetwork);
            EXPECT_EQ(outcome.error->userInfo().get(pf::kCFGetAddrInfoFailureKey).toInteger(),
                      EAI_NONAME);
            EXPECT_EQ(outcome.error->localizedDescription(),
                      "Cannot find the host \u201c" + std::string(c.name)
                          + "\u201d: Name or service not known.");
        }
    }
}

TEST(HostResolution, ResultWaitsWhileTheRunLoopIsInAnotherMode)
{
    HostResolver resolver("127.0.0.1");
    Outcome outcome;
    pf::OptError error;
    ASSERT_TRUE(resolver.start(recordInto(outcome), error));
    pf::runMainLoopFor(0.3, "CorvaneTestMode");
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_TRUE(pf::runMainLoopUntil([&] { return outcome.calls > 0; }, 10.0));
}

TEST(HostResolution, CancelledOrDestroyedLookupNeverCallsBack)
{
    Outcome cancelled;
    HostResolver resolver("127.0.0.1");
    pf::OptError error;
    ASSERT_TRUE(resolver.start(recordInto(cancelled), error));
    resolver.cancel();
    EXPECT_FALSE(resolver.isResolving());

    Outcome destroyed;
    {
        HostResolver shortLived("::1");
        ASSERT_TRUE(shortLived.start(recordInto(destroyed), error));
    }
    // A lookup that finishes afterwards shows the loop was given the time.
    Outcome witness;
    HostResolver later("127.0.0.1");
    ASSERT_TRUE(later.start(recordInto(witness), error));
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return witness.calls > 0; }, 10.0));
    pf::runMainLoopFor(0.2);
    EXPECT_EQ(cancelled.calls, 0);
    EXPECT_EQ(destroyed.calls, 0);
}

TEST(HostResolution, SecondStartIsRefused)
{
    HostResolver resolver("127.0.0.1");
    Outcome first, second;
    pf::OptError error;
    ASSERT_TRUE(resolver.start(recordInto(first), error));
    EXPECT_FALSE(resolver.start(recordInto(second), error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), pf::kCFErrorDomainCFNetwork);
    EXPECT_EQ(error->code(), pf::kCFHostErrorUnknown);
    EXPECT_TRUE(error->userInfo().empty());
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return first.calls > 0; }, 10.0));
    EXPECT_EQ(second.calls, 0);
}

// The test runs in the "C" locale, where the resolver's own conversion
// (AI_IDN) refuses every non-ASCII name.
TEST(HostResolution, NamesWithNonASCIILettersTakeTheirASCIIForm)
{
    const struct
    {
        std::string name;
        std::optional<std::string> ascii;
    } cases[] = {
        {"m\u00fcnchen.test", "xn--mnchen-3ya.test"},
        {"M\u00dcNCHEN.Test", "xn--mnchen-3ya.test"},
        {"stra\u00dfe.test", "xn--strae-oqa.test"},
        {"\u4f8b\u3048.\u30c6\u30b9\u30c8", "xn--r8jz45g.xn--zckzah"},
        {"m\u00fcnchen.test.", "xn--mnchen-3ya.test."},
        // ASCII names go to the resolver as written.
        {"Example.COM", "Example.COM"},
        {"xn--mnchen-3ya.test", "xn--mnchen-3ya.test"},
        {"under_score.test", "under_score.test"},
        // An IPv6 address names its link by the link's own name, which may
        // hold any letters: it stays an address.
        {"fe80::1%\u00ebth0", "fe80::1%\u00ebth0"},
        {"::1%\u00fc", "::1%\u00fc"},
        // A joiner where no script needs one, an empty label, and a label
        // longer than 63 characters have no ASCII form.
        {"m\u00fcn\u200dchen.test", std::nullopt},
        {"m\u00fcnchen..test", std::nullopt},
        {std::string(64, 'a') + "\u00fc.test", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HostResolver::asciiName(c.name), c.ascii);
    }
}

// The address part decides; the zone comes back as written, for each caller
// to judge (a link that exists, a number, a name the library accepts).
TEST(IPv6LiteralTest, SplitsAddressAndZone)
{
    const struct
    {
        std::string text;
        std::optional<std::string> address;
        std::optional<std::string> zone;
    } cases[] = {
        {"::1", "::1", std::nullopt},
        {"fe80::1%eth0", "fe80::1", "eth0"},
        {"fe80::1%2", "fe80::1", "2"},
        {"fe80::1%", "fe80::1", ""},
        {"fe80::1%a%b", "fe80::1", "a%b"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1", std::nullopt},
        {"%eth0", std::nullopt, std::nullopt},
        {"192.0.2.1", std::nullopt, std::nullopt},
        {"fe80::1 ", std::nullopt, std::nullopt},
        {"host.test%eth0", std::nullopt, std::nullopt},
        {std::string(60, ':') + "%lo", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto literal = pf::IPv6Literal::parse(c.text);
        ASSERT_EQ(literal.has_value(), c.address.has_value());
        if (!literal)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, &literal->address, text, sizeof text);
        EXPECT_EQ(text, *c.address);
        EXPECT_EQ(literal->zone, c.zone);
    }
}

// Names go to a DNS server the sandbox runs on its own loopback; a name it
// does not know fails with the lookup's own error code.
TEST(HostResolution, NamesFromTheSandboxDnsServer)
{
    PingSandbox::Options options;
    options.dnsServer = true;
    options.dnsRecords
        = {{"both.corvane.test", {"127.0.0.1", "::1"}}, {"v6only.corvane.test", {"::1"}}};
    std::string whyNot;
    auto sandbox = PingSandbox::create(options, &whyNot);
    if (!sandbox)
        GTEST_SKIP() << "needs a network namespace with a DNS server: " << whyNot;

    const bool ran = sandbox->run(
        [] {
            const struct
            {
                const char *name;
                std::vector<std::string> addresses; // in any order
                int failure;
            } cases[] = {
                {"both.corvane.test", {"4 127.0.0.1", "6 ::1"}, 0},
                {"v6only.corvane.test", {"6 ::1"}, 0},
                {"localhost", {"4 127.0.0.1"}, 0}, // from /etc/hosts
                {"nosuchhost.corvane.test", {}, EAI_NONAME},
            };
            for (const auto &c : cases) {
                SCOPED_TRACE(c.name);
                HostResolver resolver(c.name);
                Outcome outcome;
                pf::OptError error;
                ASSERT_TRUE(resolver.start(recordInto(outcome), error));
                ASSERT_TRUE(
                    PingSandbox::runCurrentLoopUntil([&] { return outcome.calls > 0; }, 10.0));
                EXPECT_EQ(outcome.thread, std::this_thread::get_id());
                if (c.failure) {
                    ASSERT_TRUE(outcome.error);
                    EXPECT_EQ(outcome.error->domain(), pf::kCFErrorDomainCFNetwork);
                    EXPECT_EQ(outcome.error->code(), pf::kCFHostErrorUnknown);
                    EXPECT_EQ(outcome.error->userInfo().size(), 2u);
                    EXPECT_EQ(outcome.error->userInfo().get(pf::kCFGetAddrInfoFailureKey),
                              pf::Value(c.failure));
                    EXPECT_EQ(outcome.error->localizedDescription(),
                              "Cannot find the host \u201c" + std::string(c.name)
                                  + "\u201d: Name or service not known.");
                    EXPECT_TRUE(outcome.addresses.empty());
                    continue;
                }
                EXPECT_FALSE(outcome.error);
                for (const std::string &address : c.addresses) {
                    EXPECT_NE(
                        std::find(outcome.addresses.begin(), outcome.addresses.end(), address),
                        outcome.addresses.end())
                        << address;
                }
                if (std::string(c.name) != "localhost") {
                    EXPECT_EQ(outcome.addresses.size(), c.addresses.size());
                }
            }
        },
        PingSandbox::Privileges::Keep, &whyNot);
    if (!ran)
        GTEST_SKIP() << "cannot run inside the namespace: " << whyNot;
}

// The C library looks a name with non-ASCII letters up as raw UTF-8 (in the
// "C" locale of the tests as in any other), which no DNS server holds: the
// resolver asks for its ASCII form, the one every screen uses.
TEST(HostResolution, NamesWithNonASCIILettersAreLookedUpInTheirASCIIForm)
{
    PingSandbox::Options options;
    options.dnsServer = true;
    options.dnsRecords
        = {{"xn--mnchen-3ya.corvane.test", {"127.0.0.1"}}, {"xn--r8jz45g.corvane.test", {"::1"}}};
    std::string whyNot;
    auto sandbox = PingSandbox::create(options, &whyNot);
    if (!sandbox)
        GTEST_SKIP() << "needs a network namespace with a DNS server: " << whyNot;

    const bool ran = sandbox->run(
        [] {
            const struct
            {
                std::string name;
                std::vector<std::string> addresses; // empty: the name has no ASCII form
            } cases[] = {
                {"m\u00fcnchen.corvane.test", {"4 127.0.0.1"}},
                {"M\u00dcNCHEN.corvane.test", {"4 127.0.0.1"}},
                {"m\u00fcnchen.corvane.test.", {"4 127.0.0.1"}},
                {"\u4f8b\u3048\u3002corvane\uff0etest", {"6 ::1"}},
                {"m\u00fcnchen..corvane.test", {}},
                {std::string(64, 'a') + "\u00fc.corvane.test", {}},
            };
            for (const auto &c : cases) {
                SCOPED_TRACE(c.name);
                HostResolver resolver(c.name);
                Outcome outcome;
                pf::OptError error;
                ASSERT_TRUE(resolver.start(recordInto(outcome), error));
                ASSERT_TRUE(
                    PingSandbox::runCurrentLoopUntil([&] { return outcome.calls > 0; }, 10.0));
                EXPECT_EQ(outcome.addresses, c.addresses);
                if (c.addresses.empty()) {
                    ASSERT_TRUE(outcome.error);
                    EXPECT_EQ(outcome.error->domain(), pf::kCFErrorDomainCFNetwork);
                    EXPECT_EQ(outcome.error->code(), pf::kCFHostErrorUnknown);
                    EXPECT_EQ(outcome.error->userInfo().get(pf::kCFGetAddrInfoFailureKey),
                              pf::Value(EAI_NONAME));
                    EXPECT_EQ(outcome.error->localizedDescription().rfind(
                                  "Cannot find the host \u201c" + c.name
                                      + "\u201d: it is not a valid host name",
                                  0),
                              0u)
                        << outcome.error->localizedDescription();
                } else {
                    EXPECT_FALSE(outcome.error) << outcome.error->localizedDescription();
                }
            }
        },
        PingSandbox::Privileges::Keep, &whyNot);
    if (!ran)
        GTEST_SKIP() << "cannot run inside the namespace: " << whyNot;
}

// A hosts file, like multicast DNS, keeps a name with non-ASCII letters as
// it is written, in UTF-8: such a name is found there when its ASCII form is
// not, and the ASCII form still wins where both are known.
TEST(HostResolution, NamesWithNonASCIILettersFromTheHostsFile)
{
    PingSandbox::Options options;
    options.dnsServer = true;
    options.dnsRecords = {{"xn--mnchen-3ya.corvane.test", {"127.0.0.1"}}};
    std::string whyNot;
    auto sandbox = PingSandbox::create(options, &whyNot);
    if (!sandbox)
        GTEST_SKIP() << "needs a network namespace with a DNS server: " << whyNot;
    char hostsPath[] = "/tmp/corvane-hosts-XXXXXX";
    const int fd = ::mkstemp(hostsPath);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string hosts = "127.0.0.9 caf\u00e9.corvane.test\n"
                              "127.0.0.10 m\u00fcnchen.corvane.test\n";
    const bool written = ::write(fd, hosts.data(), hosts.size()) == ssize_t(hosts.size());
    ::close(fd);
    ASSERT_TRUE(written);

    const bool ran = sandbox->run(
        [&] {
            // The thread's mount namespace is the sandbox's own.
            ASSERT_EQ(::mount(hostsPath, "/etc/hosts", nullptr, MS_BIND, nullptr), 0)
                << std::strerror(errno);
            const struct
            {
                std::string name;
                std::vector<std::string> addresses; // empty: not found
            } cases[] = {
                {"caf\u00e9.corvane.test", {"4 127.0.0.9"}},
                {"m\u00fcnchen.corvane.test", {"4 127.0.0.1"}},
                {"nowhere-\u00fc.corvane.test", {}},
            };
            for (const auto &c : cases) {
                SCOPED_TRACE(c.name);
                pf::OptError error;
                EXPECT_EQ(describe(HostResolver::resolve(c.name, error)), c.addresses);
                EXPECT_EQ(error.has_value(), c.addresses.empty());
                if (error) {
                    EXPECT_EQ(error->userInfo().get(pf::kCFGetAddrInfoFailureKey),
                              pf::Value(EAI_NONAME));
                }
            }
        },
        PingSandbox::Privileges::Keep, &whyNot);
    ::unlink(hostsPath);
    if (!ran)
        GTEST_SKIP() << "cannot run inside the namespace: " << whyNot;
}

// The C library reads these as IPv4 addresses other than the ones a reader
// sees; a resolver for typed text refuses them, through the run loop like
// any answer, and says which address they stand for.
TEST(HostResolution, ShorthandIPv4IsRefusedWhenAsked)
{
    const struct
    {
        const char *name;
        const char *standsFor; // nullptr: looked up as usual
    } cases[] = {
        {"127.1", "127.0.0.1"},
        {"010.0.0.1", "8.0.0.1"},
        {"0x7f.1", "127.0.0.1"},
        {"2130706433", "127.0.0.1"},
        {"192.168.010.020", "192.168.8.16"},
        // Full-width digits and dots are the same digits and dots.
        {"\uff10\uff11\uff10\uff0e\uff10\uff0e\uff10\uff0e\uff11", "8.0.0.1"},
        {"127.0.0.1", nullptr},
        {"::ffff:127.0.0.1", nullptr},
        {"::1", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostResolver resolver(c.name);
        resolver.setRefusesShorthandIPv4(true);
        Outcome outcome;
        pf::OptError error;
        ASSERT_TRUE(resolver.start(recordInto(outcome), error));
        EXPECT_EQ(outcome.calls, 0);
        ASSERT_TRUE(pf::runMainLoopUntil([&] { return outcome.calls > 0; }, 10.0));
        if (!c.standsFor) {
            EXPECT_FALSE(outcome.error) << outcome.error->localizedDescription();
            EXPECT_EQ(outcome.addresses.size(), 1u);
            continue;
        }
        EXPECT_TRUE(outcome.addresses.empty());
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), pf::kCFErrorDomainCFNetwork);
        EXPECT_EQ(outcome.error->code(), pf::kCFHostErrorUnknown);
        EXPECT_EQ(outcome.error->localizedDescription(),
                  "Cannot find the host \u201c" + std::string(c.name)
                      + "\u201d: it reads as the IPv4 address " + c.standsFor
                      + ". Write an IPv4 address as four decimal numbers from 0 to 255, such as "
                        "192.0.2.1.");
    }
    // A blank ends no address: the text is a name that is not found.
    EXPECT_FALSE(HostResolver::readsAsShorthandIPv4("127.0.0.1 "));
    EXPECT_FALSE(HostResolver::readsAsShorthandIPv4("127.1 x"));
}
