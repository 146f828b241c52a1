// The application identifier model on executables built byte by byte
// (fat and thin Mach-O, ELF) and on this test program itself.

#include "BundleInfo.h"
#include "ImageFixtures.h"

#include "Trellis/FLTElf.h"
#include "Trellis/TRLApplicationIdentiferModel.h"
#include "Trellis/TRLHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

using namespace fixtures;

namespace {

// Gives the expected instance identifier from the UUID texts, joined without a separator in the
// order of the architecture names.
std::string sha1(const std::string &text)
{
    return TRLSHA1HexString(text.data(), static_cast<std::uint32_t>(text.size()));
}

// The CPU type 7 used for i386 below, with the 64-bit flag 0x01000000 added. 0x0100000C is type 12
// with the same flag.
const std::int32_t kX86_64 = 0x01000007;
// The UUID texts of uuidBytes(0x10) and uuidBytes(0x20).
const std::string kUUID10 = "101112131415161718191a1b1c1d1e1f";
const std::string kUUID20 = "202122232425262728292a2b2c2d2e2f";
// The text of sequence(20, 0xA0): twenty bytes from 0xA0 to 0xB3, two digits each.
const std::string kBuildID = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3";

// Writes each executable to disk, builds a model from it and checks the UUID map, the instance
// identifier and both versions.
TEST(ApplicationIdentiferModel, executablesGiveTheirIdentifiers)
{
    const Bytes i386 = machO(7, 3, false)
                           .uuid(0x10)
                           .versionMinimum(36, packedVersion(10, 6, 0), packedVersion(10, 9, 0))
                           .build();
    const Bytes x86_64 = MachO {}
                             .uuid(0x20)
                             .versionMinimum(36, packedVersion(10, 13, 6), packedVersion(11, 3, 1))
                             .build();
    using Map = std::map<std::string, std::string>;
    struct Case
    {
        const char *name;
        Bytes bytes;
        // Keyed by architecture name and so sorted as text, which is also the order in which the
        // UUIDs are hashed.
        Map uuids;
        std::string instance;
        std::string minimum;
        // The ELF rows expect the glibc version the tests are compiled against, even for the file
        // without notes, so this value does not come from the file's notes.
        std::string built;
    };
    // The first two rows hold the same slices in opposite order: map and identifier stay equal,
    // while the versions follow the last slice, 11.3.1 with x86_64 last and 10.9.0 with i386 last.
    // In the third, ppc comes first in the file and has the lower CPU type, but arm64 sorts before
    // it, so kUUID20 is hashed first.
    const std::vector<Case> cases = {
        {"fat i386 and x86_64: sorted names, the later slice's versions",
         fat({{7, 3, i386}, {kX86_64, 3, x86_64}}),
         {{"i386", kUUID10}, {"x86_64", kUUID20}},
         sha1(kUUID10 + kUUID20),
         "10.13.6",
         "11.3.1"},
        {"fat in the other order: the same identifier",
         fat({{kX86_64, 3, x86_64}, {7, 3, i386}}),
         {{"i386", kUUID10}, {"x86_64", kUUID20}},
         sha1(kUUID10 + kUUID20),
         "10.6.0",
         "10.9.0"},
        {"names sort as text, not by CPU type or file order",
         fat({{18, 0, machO(18, 3, false, true).uuid(0x10).build()},
              {0x0100000C, 0, machO(0x0100000C, 0).uuid(0x20).build()}}),
         {{"arm64", kUUID20}, {"ppc", kUUID10}},
         sha1(kUUID20 + kUUID10),
         "0.0.0",
         "0.0.0"},
        {"thin, swapped, phone version minimum",
         [] {
             // The lambda is called on the spot, so the row holds the finished bytes and not the
             // builder.
             MachO m = machO(0x0100000C, 0, true, true);
             m.uuid(0x10).versionMinimum(37, packedVersion(12, 1, 0), packedVersion(14, 4, 0));
             return m.build();
         }(),
         {{"arm64", kUUID10}},
         sha1(kUUID10),
         "12.1.0",
         "14.4.0"},
        {"no UUID command: SHA-1 of nothing",
         MachO {}.build(),
         {},
         "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "0.0.0",
         "0.0.0"},
        {"not an executable at all", Bytes(64, 'x'), {}, sha1(""), "0.0.0", "0.0.0"},
        {"ELF: build-id under its machine's name, ABI tag as minimum",
         elf({{{buildIDNote(sequence(20, 0xA0)), abiTagNote(false, 0, 3, 7, 0)}}}, 183).build(),
         {{"arm64", kBuildID}},
         sha1(kBuildID),
         "3.7.0",
         std::to_string(__GLIBC__) + "." + std::to_string(__GLIBC_MINOR__) + ".0"},
        {"ELF without notes",
         Elf {}.build(),
         {},
         sha1(""),
         "0.0.0",
         std::to_string(__GLIBC__) + "." + std::to_string(__GLIBC_MINOR__) + ".0"},
    };
    TemporaryDirectory directory;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = TRLApplicationIdentiferModel::initWithInstallID(
            "install", directory.write("executable", c.bytes));
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->architectureUUIDMap(), c.uuids);
        EXPECT_EQ(model->instanceIdentifier(), c.instance);
        EXPECT_EQ(model->minimumSDKString(), c.minimum);
        EXPECT_EQ(model->builtSDKString(), c.built);
    }
}

// A path that is a directory, a missing file and a file of 15 bytes give no model at all. That
// differs from the 64 bytes of text above, which can be read but hold no executable and give a
// model with an empty map.
TEST(ApplicationIdentiferModel, unreadableExecutableGivesNoModel)
{
    TemporaryDirectory directory;
    for (const std::string &path : {directory.path(), directory.path() + "/missing",
                                    directory.write("short", Bytes(15, 0xCF))}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(TRLApplicationIdentiferModel::initWithInstallID("install", path), nullptr);
    }
}

TEST(ApplicationIdentiferModel, runningProgramIsIdentifiedByItsBuildId)
{
    BundleInfo info({{"CFBundleIdentifier", "com.example/app"}});
    int iconsMade = 0;
    // Without a path the model describes the running program. The icon comes from a callback here,
    // which counts its calls and may return null without the model failing.
    const auto model = TRLApplicationIdentiferModel::initWithInstallID("0A1B-install", [&] {
        ++iconsMade;
        return std::shared_ptr<TRLIcon>();
    });
    ASSERT_NE(model, nullptr);
    // Must stop the test when it fails, since the next line dereferences the first entry.
    ASSERT_EQ(model->architectureUUIDMap().size(), 1u);
    const auto &[architecture, buildID] = *model->architectureUUIDMap().begin();
#if defined(__x86_64__)
    EXPECT_EQ(architecture, "x86_64");
#endif
    // Forty digits are a build-id of 20 bytes, so the test program has to be linked with one of
    // that length; a 16-byte id would fail here.
    EXPECT_EQ(buildID.size(), 40u);
    EXPECT_EQ(buildID.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(model->instanceIdentifier(), sha1(buildID));

    // The same build-id as the ELF reader finds in the file.
    FLTElfFile file;
    ASSERT_TRUE(FLTElfFileInitWithCurrentImage(&file));
    std::optional<std::string> read;
    // Walks all notes of all slices and keeps the first build-id found.
    FLTElfFileEnumerateSlices(&file, [&](const FLTElfSlice &slice) {
        FLTElfEnumerateNotes(slice, [&](const FLTElfNote &note) {
            if (!read)
                read = FLTElfGetBuildID(note);
        });
    });
    // Comes after the walk, since slices and notes belong to the open file. The text in `read` is
    // a string of its own and outlives it.
    FLTElfFileDestroy(&file);
    EXPECT_EQ(read, buildID);

    // The exact minimum depends on the toolchain that linked the tests, so only its presence is
    // checked.
    EXPECT_NE(model->minimumSDKString(), "0.0.0");
    EXPECT_EQ(model->builtSDK().major, static_cast<std::uint32_t>(__GLIBC__));
    EXPECT_EQ(model->installID(), "0A1B-install");
    EXPECT_EQ(model->bundleIdentifier(), "com.example_app");
    // The callback has run exactly once by now, however many properties were read.
    EXPECT_EQ(iconsMade, 1);
}

// Only the slash is replaced, one underscore for each, so "/a//b/" becomes "_a__b_". Percent
// signs, backslashes and non-ASCII letters stay.
TEST(ApplicationIdentiferModel, bundleIdentifierIsEscaped)
{
    struct Case
    {
        pf::Dictionary info;
        // An empty identifier stays an empty string, while a missing one or one that is no string
        // gives no value; the two must not be merged.
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{{"CFBundleIdentifier", "com.example/app"}}, "com.example_app"},
        {{{"CFBundleIdentifier", "/a//b/"}}, "_a__b_"},
        {{{"CFBundleIdentifier", "com.corvane.Corvane"}}, "com.corvane.Corvane"},
        {{{"CFBundleIdentifier", "com.ex%2Fapp\\x"}}, "com.ex%2Fapp\\x"},
        {{{"CFBundleIdentifier", "io.ünïcode/ä"}}, "io.ünïcode_ä"},
        {{{"CFBundleIdentifier", ""}}, ""},
        {{{"CFBundleIdentifier", 42}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.value_or("(none)"));
        // Has to be in place before the model is made and stay until the checks are done.
        BundleInfo info(c.info);
        const auto model = TRLApplicationIdentiferModel::initWithInstallID("install");
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->bundleIdentifier(), c.expected);
        // No row names an icon file, so no icon is expected.
        EXPECT_EQ(model->icon(), nullptr);
    }
}

} // namespace
