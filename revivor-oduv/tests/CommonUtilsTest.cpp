/*
 * Pins down the error factory and the text helpers for addresses, MAC addresses and hosts. Most of
 * the tests are tables of input and expected result, and a failed row prints its input. Several
 * rows fix lenient or surprising results on purpose, so a change that makes a helper stricter
 * shows up here.
 */
#include <Kestrane/CommonUtils.h>
#include <Kestrane/KRErrors.h>

#include <gtest/gtest.h>

TEST(KRErrors, FactoryFillsOnlyTheDescription)
{
    const pf::Error described
        = errorWithDomain(KRKestraneErrorDomain, RemoteServicesInvalidDomainError, "Bad domain");
    EXPECT_EQ(described.domain(), "KRKestraneErrorDomain");
    EXPECT_EQ(described.code(), 10090);
    EXPECT_EQ(described.localizedDescription(), "Bad domain");
    // One entry means that the description is the sole key the factory stores.
    EXPECT_EQ(described.userInfo().size(), 1u);

    const pf::Error generic = errorWithDomain("Invalid Response", 7, std::nullopt);
    EXPECT_EQ(generic.localizedDescription(), "Generic error");
    EXPECT_EQ(generic.userInfo().size(), 1u);
    // An empty description is a description, not a missing one.
    EXPECT_EQ(errorWithDomain("d", 1, "").localizedDescription(), "");
}

TEST(CommonUtils, IPv4CheckIsLenientPastTheLeadingDigits)
{
    // The rows show the rule: four parts, each with a leading number of at most 255, and a part
    // that reads as 0 must be written with zeros. "000" passes and "0000" does not, while "a"
    // reads as 0 without any zero and fails.
    const std::pair<const char *, bool> cases[] = {
        {"1.2.3.4", true},
        {"0.0.0.0", true},
        {"000.00.0.0", true},
        {"255.255.255.255", true},
        {"192.168.001.010", true},
        {"1a.2.3.4", true}, // only the leading digits are read
        {"01.2.3.4", true},
        {" 1.2.3.4", true}, // leading blanks are skipped when reading
        {"+1.2.3.4", true},
        {"1.2.3", false}, // three parts
        {"1.2.3.4.5", false}, // five parts
        {"256.1.1.1", false},
        {"-1.2.3.4", false}, // negative reads as a huge unsigned value
        {"a.b.c.d", false}, // reads as 0 without being written "0"
        {"0000.0.0.0", false},
        {"1.2.3.", false},
        {"1..2.3", false},
        {"1.2.34", false},
        {"99999999999999999999.1.1.1", false},
        {"", false},
        {"é.é.é.é", false},
    };
    for (const auto &[text, valid] : cases)
        EXPECT_EQ(CommonUtils::isValidIPv4Address(text), valid) << text;
}

TEST(CommonUtils, IPAddressChecksFollowInetPton)
{
    EXPECT_TRUE(CommonUtils::isValidIPAddress("10.0.0.1"));
    EXPECT_TRUE(CommonUtils::isValidIPAddress("::1"));
    EXPECT_TRUE(CommonUtils::isValidIPAddress("2001:db8::ff00:42:8329"));
    // The general check refuses this text and the next one, although the lenient IPv4 check above
    // accepts both, so the two functions cannot stand in for each other.
    EXPECT_FALSE(CommonUtils::isValidIPAddress("01.2.3.4"));
    EXPECT_FALSE(CommonUtils::isValidIPAddress("1a.2.3.4"));
    EXPECT_FALSE(CommonUtils::isValidIPAddress("example.com"));
    EXPECT_FALSE(CommonUtils::isValidIPAddress(""));
    EXPECT_TRUE(CommonUtils::isValidIPv6Address("fe80::1"));
    EXPECT_TRUE(CommonUtils::isValidIPv6Address("::ffff:10.0.0.1"));
    EXPECT_FALSE(CommonUtils::isValidIPv6Address("10.0.0.1"));
    EXPECT_FALSE(CommonUtils::isValidIPv6Address("fe80::1::2"));
}

TEST(CommonUtils, MACAddressNeedsSixHexPairs)
{
    // Length alone does not decide: "aabb:cc:dd:ee:ff0" has the right 17 characters, but its
    // separators stand in the wrong places.
    const std::pair<pf::str::OptString, bool> cases[] = {
        {"00:1A:2b:3C:4d:5E", true},  {"aa:bb:cc:dd:ee:ff", true},
        {"AA-BB-CC-DD-EE-FF", true},  {"aa:bb-cc:dd-ee:ff", true}, // separators may be mixed
        {"aa.bb.cc.dd.ee.ff", false}, {"aa:bb:cc:dd:ee:ff:", false}, // 18 characters
        {"aa:bb:cc:dd:ee:f", false},  {"aa:bb:cc:dd:ee:fg", false},
        {"aabb:cc:dd:ee:ff0", false}, {"", false},
        {std::nullopt, false},
    };
    for (const auto &[text, valid] : cases)
        EXPECT_EQ(CommonUtils::isValidMACAddress(text), valid) << text.value_or("<nil>");
}

TEST(CommonUtils, FilterJoinsEveryRunOfDigitsAndDots)
{
    EXPECT_EQ(CommonUtils::filterFirstIPInsideText("at 10.0.0.1 port 5"), "10.0.0.15");
    EXPECT_EQ(CommonUtils::filterFirstIPInsideText("inet 192.168.1.20/24 brd\n192.168.1.255"),
              "192.168.1.2024192.168.1.255");
    EXPECT_EQ(CommonUtils::filterFirstIPInsideText("no numbers here"), "");
    EXPECT_EQ(CommonUtils::filterFirstIPInsideText("é1·2"), "12");
    EXPECT_EQ(CommonUtils::filterFirstIPInsideText(std::nullopt), std::nullopt);
}

TEST(CommonUtils, HostFromStringTakesTheURLHostOrKeepsTheText)
{
    const std::pair<pf::str::OptString, pf::str::OptString> cases[] = {
        {"http://example.com/path", "example.com"},
        {"https://user@www.example.org:8443/a?b#c", "www.example.org"},
        {"http://[2001:db8::1]/", "2001:db8::1"},
        {"example.com", "example.com"},
        {"10.0.0.1", "10.0.0.1"},
        {"example.com/path", "example.com/path"},
        {"file:///etc/hosts", "file:///etc/hosts"},
        {"exa mple.com", std::nullopt},
        {"http://example.com/a b", std::nullopt},
        {"bad%zz", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &[text, host] : cases)
        EXPECT_EQ(CommonUtils::hostFromString(text), host) << text.value_or("<nil>");
}
