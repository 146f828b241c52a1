/*
 * Checks the free helper functions: application facts read from the main bundle's dictionary,
 * system version numbers, hex, SHA-1 and UUID texts, and the walk over a data object's bytes. The
 * dictionary is state shared by the whole program, so a test that needs one sets it through
 * BundleInfo, which puts the old one back at the end of its scope. The remaining checks pass their
 * input directly or compare with what the host reports. No test leaves anything for another, so
 * their order does not matter.
 */
#include "Trellis/TRLHelpers.h"

#include "BundleInfo.h"

#include "pf/MainBundle.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The name is taken from the display name, then the bundle name, then the version, which is why
// the first block gets "63". The installation source is 3 with the distribution flag and 1 without
// it.
TEST(Helpers, applicationInformation)
{
    {
        BundleInfo info({{"CFBundleIdentifier", "com.example/app"}, {"CFBundleVersion", "63"}});
        EXPECT_EQ(TRLEscapedBundleIdentifier(), "com.example_app");
        EXPECT_EQ(TRLApplicationName(), "63");
        EXPECT_EQ(TRLApplicationInstallationSource(), 1);
        EXPECT_TRUE(TRLShouldCollectDeviceIdentifiers());
    }
    {
        // ReportIdentifiers inside the Trellis dictionary wins over the top-level key: false beats
        // true here. With neither key, as above, collecting is on.
        BundleInfo info({{"CFBundleName", "Corvane"},
                         {"CFBundleShortVersionString", "2.1"},
                         {"FaultlineSignedForDistribution", true},
                         {"Trellis", pf::Dictionary {{"ReportIdentifiers", false}}},
                         {"FaultlineCollectDeviceIdentifiers", true}});
        EXPECT_EQ(TRLEscapedBundleIdentifier(), std::nullopt);
        EXPECT_EQ(TRLApplicationName(), "Corvane");
        EXPECT_EQ(TRLApplicationDisplayVersion(), "2.1");
        EXPECT_EQ(TRLApplicationInstallationSource(), 3);
        EXPECT_FALSE(TRLShouldCollectDeviceIdentifiers());
    }
    // With no Trellis dictionary the top-level key decides.
    BundleInfo info({{"CFBundleDisplayName", "Shown"},
                     {"CFBundleName", "Corvane"},
                     {"FaultlineCollectDeviceIdentifiers", false}});
    EXPECT_EQ(TRLApplicationName(), "Shown");
    EXPECT_FALSE(TRLShouldCollectDeviceIdentifiers());
}

TEST(Helpers, operatingSystemVersionNumbers)
{
    struct Case
    {
        TRLOperatingSystemVersionValue version;
        std::uint32_t number;
    };
    // The patch number is dropped, and the form changes with the minor version: 10.7.5 gives 1070,
    // but 10.13.6 gives 101300 with two digits for each part. 10.5 and 10.14 lie outside the known
    // range and give 0.
    const std::vector<Case> cases = {
        {{10, 6, 0}, 1060},
        {{10, 7, 5}, 1070},
        {{10, 13, 6}, 101300},
        {{10, 14, 0}, 0},
        {{10, 5, 0}, 0},
        // Only major version 10 has numbers: Debian 12 or a 13.x is no 10.x.
        {{12, 7, 0}, 0},
        {{13, 10, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(TRLOSDisplayVersionFor(c.version));
        EXPECT_EQ(TRLOperatingSystemVersionNumberFor(c.version), c.number);
    }
    EXPECT_EQ(TRLOSDisplayVersionFor({10, 13, 6}), "10.13.6");
    EXPECT_FALSE(TRLAppStoreReceiptIsPresent());
    // Compared with the system's own answer, so it holds on whatever machine runs the tests.
    EXPECT_EQ(TRLHostModelName(), TRLSysctlString("hw.model"));
}

TEST(Helpers, hexDigestsAndUUIDs)
{
    // Two digits for each of three bytes plus the terminating null. The filling of x makes a
    // missing null show.
    char buffer[7] = {'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    const std::uint8_t bytes[] = {0x00, 0xAB, 0x7f};
    TRLHexEncodeBytes(bytes, 3, buffer);
    EXPECT_STREQ(buffer, "00ab7f");
    // No input still writes the terminating null, which clears the text left from the call before.
    TRLHexEncodeBytes(nullptr, 0, buffer);
    EXPECT_STREQ(buffer, "");
    // A null buffer must simply be tolerated; returning is the whole check.
    TRLHexEncodeBytes(bytes, 3, nullptr);
    EXPECT_EQ(TRLHexStringFromData({0xde, 0xad}), "dead");

    EXPECT_EQ(TRLSHA1HexString("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(TRLSHA1HexStringFromData({}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // With 56 bytes, the padding byte and the 8-byte length no longer fit in one 64-byte block (56
    // + 1 + 8 = 65), so a second block is hashed.
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(TRLSHA1HexString(twoBlocks.data(), static_cast<std::uint32_t>(twoBlocks.size())),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");

    std::uint8_t uuid[16];
    // 17 is 0x11, so byte i shows as its digit twice: 5 gives 85, which is 55 in hex.
    for (int i = 0; i < 16; ++i)
        uuid[i] = static_cast<std::uint8_t>(i * 17);
    EXPECT_EQ(TRLUUIDBytesToHexString(uuid), "00112233445566778899aabbccddeeff");

    std::set<std::string> seen;
    // Generated UUIDs are in upper case with dashes, 32 digits and 4 dashes, unlike the plain
    // lower-case text above.
    for (int i = 0; i < 50; ++i) {
        const std::string text = TRLGenerateUUIDString();
        ASSERT_EQ(text.size(), 36u);
        for (std::size_t dash : {8u, 13u, 18u, 23u})
            EXPECT_EQ(text[dash], '-');
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Helpers, enumeratesTheWholeDataOnce)
{
    const pf::Data data = pf::dataFromString("abcdef");
    int calls = 0;
    TRLEnumerateDataByteRanges(
        data, [&](const std::uint8_t *bytes, std::size_t offset, std::size_t length, bool &) {
            ++calls;
            EXPECT_EQ(std::string(bytes, bytes + length), "abcdef");
            EXPECT_EQ(offset, 0u);
        });
    // The data arrives as one piece at offset 0, not split over several calls.
    EXPECT_EQ(calls, 1);
}

} // namespace
