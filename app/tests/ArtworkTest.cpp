/*
 * Checks that the images the program looks up by name exist, have the expected size and really
 * show something. Names come from three sources: a fixed list built from the tabs, the JSON
 * interface files in the resources, and the brand map of the LAN scanner. Each name is then loaded
 * through pfui::Image, and inkedPixels() tells a drawing from an empty bitmap. Every test sets up
 * the program before it loads an image.
 */
#include <Corvane/LANScannerViewController.h>
#include <Corvane/TabID.h>
#include <Corvane/testing/AppTesting.h>

#include <LanScan/LNLANScanner.h>

#include <pfui/Image.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Opaque pixels of the image, at its full resolution.
int inkedPixels(const QImage &bitmap)
{
    // QImage measures in device pixels, so an image of 32 by 32 points at double resolution is
    // counted over 64 by 64 pixels.
    int count = 0;
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x)
            count += qAlpha(bitmap.pixel(x, y)) > 128 ? 1 : 0;
    }
    return count;
}

struct ArtworkCase
{
    // The name to look the image up by, and its expected size in points rather than pixels.
    std::string name;
    QSizeF points;
};

std::vector<ArtworkCase> artwork()
{
    std::vector<ArtworkCase> cases;
    // Each tab needs two images, for example "Ping" and "PingSelected", so a tab added to
    // AllTabIDs is covered without a change here.
    for (TabID tab : AllTabIDs) {
        const std::string name(rawValue(tab));
        cases.push_back({name, QSizeF(32, 32)});
        cases.push_back({name + "Selected", QSizeF(32, 32)});
    }
    for (const char *header : {"GlobeIcon", "WiFiIcon", "BluetoothIcon", "ThunderboltIcon",
                               "BridgeIcon", "EthernetIcon"})
        cases.push_back({header, QSizeF(20, 20)});
    for (const char *bar : {"RefreshIcon", "LogoInner", "LogoOuter"})
        cases.push_back({bar, QSizeF(32, 32)});
    for (const char *device :
         {"generic", "gateway", "android", "windows", "linux", "ipad", "iphone", "imac", "macbook",
          "appletv", "router", "modem", "computer"})
        cases.push_back({std::string("DeviceIcon-") + device, QSizeF(40, 40)});
    return cases;
}

// Every image an interface file names: the values of its objects'
// properties whose key ends in "image" (image, alternateImage, innerImage...).
void collectImageNames(const QJsonValue &value, const QString &file,
                       std::vector<std::pair<QString, QString>> &names)
{
    // Arrays carry no names themselves; their entries are searched under the same file name.
    if (value.isArray()) {
        for (const QJsonValue &entry : value.toArray())
            collectImageNames(entry, file, names);
        return;
    }
    if (!value.isObject())
        return;
    const QJsonObject object = value.toObject();
    // An object without "properties" gives an empty object here, so the loop below simply finds
    // nothing.
    const QJsonObject properties = object.value(QStringLiteral("properties")).toObject();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (it.key().endsWith(QLatin1String("image"), Qt::CaseInsensitive) && it->isString())
            names.emplace_back(file + QStringLiteral(" ") + object.value("name").toString(),
                               it->toString());
    }
    // Goes down into every value, "properties" included. That adds no name twice, because strings
    // return above and the "properties" object is searched only for a "properties" key of its own.
    for (const QJsonValue &child : object)
        collectImageNames(child, file, names);
}

TEST(ArtworkTest, EveryTabAndHeaderImageIsFoundByNameAtDoubleResolution)
{
    setUpProgramForTests();
    for (const ArtworkCase &c : artwork()) {
        SCOPED_TRACE(c.name);
        const pfui::Image image = pfui::Image::named(c.name);
        // Stops at the first missing image, as size and pixel checks would mean nothing for it.
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), c.points);
        const QImage bitmap = image.bitmap();
        EXPECT_EQ(bitmap.devicePixelRatio(), 2.0);
        // A drawing, not an empty or a filled square.
        const int inked = inkedPixels(bitmap);
        // For 64 by 64 pixels, 4096 in all, the count must lie above 204 and below 3072.
        EXPECT_GT(inked, bitmap.width() * bitmap.height() / 20);
        EXPECT_LT(inked, bitmap.width() * bitmap.height() * 3 / 4);
    }
}

TEST(ArtworkTest, EveryImageThatAnInterfaceFileNamesExists)
{
    setUpProgramForTests();
    const QStringList files = QDir(QStringLiteral(":/interfaces")).entryList(QDir::Files);
    // Without this, an empty resource folder would let the test pass with nothing checked.
    ASSERT_FALSE(files.isEmpty());
    std::vector<std::pair<QString, QString>> names;
    for (const QString &file : files) {
        QFile text(QStringLiteral(":/interfaces/") + file);
        ASSERT_TRUE(text.open(QIODevice::ReadOnly)) << file.toStdString();
        const QJsonDocument document = QJsonDocument::fromJson(text.readAll());
        ASSERT_TRUE(document.isObject()) << file.toStdString();
        collectImageNames(document.object(), file, names);
    }
    // The tab images and the top bar's at least.
    EXPECT_GE(names.size(), 10u);
    // The first part of each pair holds the file and the object's name, so a failure tells where
    // the missing image is used.
    for (const auto &[where, name] : names)
        EXPECT_FALSE(pfui::Image::named(name.toStdString()).isNull())
            << where.toStdString() << " names the missing image \"" << name.toStdString() << "\"";
}

TEST(ArtworkTest, EveryBrandOfTheMapIsAVendorNameWithABadge)
{
    setUpProgramForTests();
    const auto brands
        = LANScannerViewController::loadBrandsIds(LANScannerViewController::BrandsMapResource);
    ASSERT_FALSE(brands.empty());
    const auto vendorTable = LNLANScanner::loadBrandDictionary();
    ASSERT_TRUE(vendorTable) << "the vendor table beside the test program";
    // The table goes from prefix to vendor and several prefixes can share one, so the names are
    // gathered in a set for the lookup by brand.
    std::set<std::string> vendors;
    for (const auto &[prefix, vendor] : *vendorTable)
        vendors.insert(vendor);
    for (const auto &[brand, identifier] : brands) {
        SCOPED_TRACE(brand);
        // The comparison is exact, so a difference in case or punctuation counts as an unknown
        // vendor.
        EXPECT_TRUE(vendors.count(brand)) << "spelled as the vendor table spells it";
        const pfui::Image logo = pfui::Image::named("BrandLogo-" + identifier);
        ASSERT_FALSE(logo.isNull());
        EXPECT_EQ(logo.size(), QSizeF(120, 36));
        EXPECT_GT(inkedPixels(logo.bitmap()), 0);
    }
}

TEST(ArtworkTest, SelectedTabImagesDifferFromTheirNormalOnes)
{
    setUpProgramForTests();
    for (TabID tab : AllTabIDs) {
        const std::string name(rawValue(tab));
        SCOPED_TRACE(name);
        const QImage normal = pfui::Image::named(name).bitmap();
        const QImage selected = pfui::Image::named(name + "Selected").bitmap();
        EXPECT_NE(normal, selected);
        // Equal counts are allowed, since a selected image may differ in colour alone.
        EXPECT_GE(inkedPixels(selected), inkedPixels(normal));
    }
}

} // namespace
