// The application icon: PNG headers read for the size, the SHA-1 text of the
// bytes, and the bundle's icon file found through the information
// dictionary.

#include "BundleInfo.h"
#include "ImageFixtures.h"

#include "Trellis/TRLAppIconUtility.h"
#include "Trellis/TRLHelpers.h"
#include "Trellis/TRLIcon.h"

#include "pf/Bundle.h"

#include <gtest/gtest.h>

using fixtures::Bytes;
using fixtures::TemporaryDirectory;

namespace {

// Appends the number with its most significant byte first, the order PNG uses. 512 is 0x00000200,
// so the bytes pushed are 00 00 02 00.
void putWord(Bytes &bytes, std::uint32_t value)
{
    // The counter has to be signed: it ends the loop by falling from 0 to -8, where an unsigned
    // one would wrap round.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Signature, a header chunk of `length` bytes named `type`, its CRC (not
// checked by the reader) and an end chunk.
Bytes png(std::uint32_t width, std::uint32_t height, std::uint32_t length = 13,
          const char *type = "IHDR")
{
    Bytes bytes {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The length is written as given, but 13 bytes of body follow whatever it says: 4 for the
    // width, 4 for the height and 5 more. A caller passing 12 gets a header whose length field is
    // wrong and nothing else.
    putWord(bytes, length);
    // Copies exactly four letters, so the text's terminating null stays out of the picture.
    bytes.insert(bytes.end(), type, type + 4);
    putWord(bytes, width);
    putWord(bytes, height);
    bytes.insert(bytes.end(), {8, 6, 0, 0, 0});
    putWord(bytes, 0x12345678);
    // The end chunk carries no data, so its length is zero and its name is followed directly by
    // its CRC.
    putWord(bytes, 0);
    bytes.insert(bytes.end(), {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    return bytes;
}

// Expected hashes come from the library's own function, so comparing with them shows which bytes
// were hashed. The digest itself is pinned by the fixed text in initialisersKeepWhatTheyAreGiven.
std::string sha1(const Bytes &bytes)
{
    return TRLSHA1HexStringFromData(bytes);
}

// Points the main bundle's resources at a folder for one test.
class ResourceDirectory
{
public:
    explicit ResourceDirectory(const std::string &path)
    {
        pf::Bundle::mainBundle().setResourceDirectory(path);
    }
    // Sets an empty value instead of the directory that was there before, so two of these must not
    // be nested: the inner one would leave the outer without its folder.
    ~ResourceDirectory() { pf::Bundle::mainBundle().setResourceDirectory({}); }
    ResourceDirectory(const ResourceDirectory &) = delete;
    ResourceDirectory &operator=(const ResourceDirectory &) = delete;
};

TEST(Icon, pngHeaderGivesTheSizeAndTheBytesTheirHash)
{
    // The sides differ so that a reader mixing up width and height would fail.
    const Bytes bytes = png(512, 256);
    const auto icon = TRLIcon::initWithImage(bytes);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->size().width, 512.0);
    EXPECT_EQ(icon->size().height, 256.0);
    EXPECT_TRUE(icon->prerendered());
    EXPECT_EQ(icon->data(), bytes);
    EXPECT_EQ(icon->dataHash(), sha1(bytes));
    // SHA-1 gives 20 bytes, hence 40 hex digits, in lower case.
    EXPECT_EQ(icon->dataHash().size(), 40u);
    EXPECT_EQ(icon->dataHash().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Icon, bytesThatAreNoPngPictureGiveNoIcon)
{
    Bytes badSignature = png(16, 16);
    badSignature[1] = 'J';
    Bytes truncated = png(16, 16);
    // Keeps the signature (8), the chunk's length and name (8) and its body (13), 29 bytes in all.
    // Width and height are still there, yet the picture is refused because the four CRC bytes are
    // gone.
    truncated.resize(8 + 8 + 13);
    Bytes signatureOnly = png(16, 16);
    signatureOnly.resize(8);
    // Each row must give no icon. 0x80000000 is one more than 2^31 - 1, the largest width PNG
    // allows, and would turn negative if read as a signed number.
    const struct
    {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"signature only", signatureOnly},
        {"bad signature", badSignature},
        {"header cut before its CRC", truncated},
        {"first chunk is not the header", png(16, 16, 13, "IDAT")},
        {"header of the wrong length", png(16, 16, 12)},
        {"zero width", png(0, 16)},
        {"zero height", png(16, 0)},
        {"width beyond the format's range", png(0x80000000u, 16)},
        {"JPEG bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TRLIcon::initWithImage(row.bytes), nullptr);
    }
}

TEST(Icon, initialisersKeepWhatTheyAreGiven)
{
    // Three bytes that are no PNG: these initialisers take size and data on trust from the caller
    // and do not parse the picture, so even fractional sizes come back unchanged.
    const Bytes bytes {1, 2, 3};
    const auto hashed = TRLIcon::initWithData(bytes, {512.7, 512.2}, false);
    EXPECT_FALSE(hashed->prerendered());
    EXPECT_EQ(hashed->dataHash(), "7037807198c22a7d2b0807371d763779a84fdfcf");
    EXPECT_EQ(hashed->size().width, 512.7);
    EXPECT_EQ(hashed->size().height, 512.2);

    // A hash passed in is stored as it is, without being compared with the data.
    const auto given = TRLIcon::initWithData(bytes, "not-a-hash", {1, 2}, true);
    EXPECT_EQ(given->dataHash(), "not-a-hash");
    EXPECT_TRUE(given->prerendered());
    EXPECT_EQ(given->data(), bytes);
}

TEST(AppIconUtility, iconFileIsFoundByItsNameWithOrWithoutExtension)
{
    TemporaryDirectory resources;
    const Bytes bytes = png(128, 64);
    resources.write("AppIcon.png", bytes);
    // Declared after the temporary directory and so destroyed before it: the bundle stops pointing
    // at the folder first.
    ResourceDirectory folder(resources.path());
    for (const char *name : {"AppIcon", "AppIcon.png"}) {
        SCOPED_TRACE(name);
        BundleInfo info({{"CFBundleIdentifier", "com.example.app"}, {"CFBundleIconFile", name}});
        // A new utility for each name, because a utility keeps its first icon and would answer the
        // second row from memory.
        TRLAppIconUtility utility;
        const auto icon = utility.applicationIcon();
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->dataHash(), sha1(bytes));
        EXPECT_EQ(icon->size().width, 128.0);
        EXPECT_EQ(icon->size().height, 64.0);
    }
}

TEST(AppIconUtility, noIconWithoutAReadablePngFile)
{
    TemporaryDirectory resources;
    resources.write("Text.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    // A valid picture under a name without .png, so the Plain.icns row fails because of the name
    // and not because of the bytes.
    resources.write("Plain", png(16, 16));
    ResourceDirectory folder(resources.path());
    const struct
    {
        const char *name;
        pf::Value iconFile;
    } cases[] = {
        {"no icon key", pf::Value()},
        {"key is not a string", pf::Value(std::int64_t(3))},
        {"file missing", pf::Value("Missing")},
        {"file is no PNG picture", pf::Value("Text")},
        // Only PNG files are looked for.
        {"file without the extension", pf::Value("Plain.icns")},
        {"name leaves the resource folder", pf::Value("../AppIcon")},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        pf::Dictionary dictionary {{"CFBundleIdentifier", "com.example.app"}};
        // A null value marks the row without the key: the key is then left out altogether, not
        // stored as null.
        if (!row.iconFile.isNull())
            dictionary.set("CFBundleIconFile", row.iconFile);
        BundleInfo info(dictionary);
        TRLAppIconUtility utility;
        EXPECT_EQ(utility.applicationIcon(), nullptr);
    }
}

TEST(AppIconUtility, iconIsFetchedOnceAndKept)
{
    TemporaryDirectory resources;
    const Bytes first = png(32, 32);
    resources.write("AppIcon.png", first);
    ResourceDirectory folder(resources.path());
    BundleInfo info({{"CFBundleIconFile", "AppIcon"}});
    TRLAppIconUtility utility;
    const auto icon = utility.applicationIcon();
    ASSERT_NE(icon, nullptr);

    // Replaces the file behind the utility's back; the different size and hash tell a kept icon
    // from one read again.
    resources.write("AppIcon.png", png(64, 64));
    // Compares the pointers, so it must be the very same object and not an equal copy.
    EXPECT_EQ(utility.applicationIcon(), icon);
    EXPECT_EQ(utility.applicationIcon()->dataHash(), sha1(first));
    // A fresh fetch sees the new file.
    EXPECT_EQ(utility.fetchApplicationIcon()->size().width, 64.0);
}

} // namespace
