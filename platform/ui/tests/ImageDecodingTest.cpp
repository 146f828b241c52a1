/*
 * Checks that encoded image bytes decode to the right pixels, using Qt both to make the inputs and
 * to judge the results. Pictures are drawn in memory, turned into bytes by encoded(), and in
 * places altered by helpers that add a PNG chunk or change the header while keeping the checksums
 * valid. BitmapImage::imageWithData then reads them, once installImageDecoder has set up the
 * decoder. The last test also sends PNGs through a separate program and compares the pixels before
 * and after.
 */
#include <pfui/ImageDecoding.h>

#include <pf/BitmapImage.h>

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

pf::Data encoded(const QImage &image, const char *format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    const QByteArray bytes = buffer.data();
    return pf::Data(bytes.begin(), bytes.end());
}

TEST(ImageDecodingTest, DecodesEveryFormatByContent)
{
    pfui::installImageDecoder();
    ASSERT_TRUE(pf::BitmapImage::hasDecoder());
    QImage picture(5, 3, QImage::Format_ARGB32);
    picture.fill(QColor(255, 0, 0));
    // One blue corner in a red picture shows both the channel order and where the pixels start: as
    // 0xAARRGGBB, index 0 must be 0xFF0000FF and index 1 0xFFFF0000.
    picture.setPixelColor(0, 0, QColor(0, 0, 255));
    for (const char *format : {"png", "jpeg", "bmp", "tiff", "ico"}) {
        SCOPED_TRACE(format);
        const std::shared_ptr<pf::BitmapImage> image
            = pf::BitmapImage::imageWithData(encoded(picture, format));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelsWide(), 5);
        EXPECT_EQ(image->pixelsHigh(), 3);
        ASSERT_EQ(image->pixels().size(), 15u);
        // JPEG is lossy, so exact colours are checked only for the other formats.
        if (std::string_view(format) != "jpeg") {
            EXPECT_EQ(image->pixels()[0], 0xFF0000FFu);
            EXPECT_EQ(image->pixels()[1], 0xFFFF0000u);
        }
    }
    EXPECT_FALSE(pf::BitmapImage::imageWithData(pf::dataFromString("no picture at all")));
    EXPECT_FALSE(pf::BitmapImage::imageWithData(pf::Data {}));
}

// The CRC-32 that PNG puts at the end of each chunk, worked out bit by bit: low bit first,
// starting from all ones and inverted at the end.
std::uint32_t crc32(const std::uint8_t *bytes, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its integers with the high byte first: 100000, or 0x000186A0, is appended as 00 01 86
// A0.
void appendBigEndian(pf::Data &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// The PNG with a chunk put in right after its header chunk.
pf::Data withChunk(pf::Data png, const char *type, const pf::Data &payload)
{
    pf::Data chunk;
    appendBigEndian(chunk, std::uint32_t(payload.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), payload.begin(), payload.end());
    // The checksum covers the type and the payload but not the four length bytes, hence the offset
    // of 4.
    appendBigEndian(chunk, crc32(chunk.data() + 4, chunk.size() - 4));
    // The header chunk's 25 bytes are length 4, type 4, data 13 and checksum 4, so the new chunk
    // goes in at offset 33.
    constexpr std::size_t afterHeader = 8 + 25; // signature, IHDR
    png.insert(png.begin() + afterHeader, chunk.begin(), chunk.end());
    return png;
}

// The PNG with its header's width and height replaced.
pf::Data withSize(pf::Data png, std::uint32_t width, std::uint32_t height)
{
    pf::Data header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    // The width starts at 16, after the signature (8), the length (4) and the type (4); the height
    // follows at 20.
    std::copy(header.begin(), header.end(), png.begin() + 16);
    pf::Data crc;
    // The checksum must match the new size, or a reader could reject the file for that alone. It
    // covers type and data, 4 + 13 = 17 bytes from offset 12, and is stored right after them at
    // 29.
    appendBigEndian(crc, crc32(png.data() + 12, 17));
    std::copy(crc.begin(), crc.end(), png.begin() + 29);
    return png;
}

// A small gradient whose channels all stay in range: at the far corner (6, 4) red is 216, green
// 240, blue 80 and alpha 25. No pixel is fully clear before the conversion.
QImage varied(QImage::Format format)
{
    QImage picture(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixelColor(x, y, QColor(x * 36, y * 60, 200 - x * 20, 255 - (x + y) * 23));
    return picture.convertToFormat(format);
}

// PNG images read with libpng read as Qt's own reader reads them, the
// colour conversions Qt does not make included (those go to Qt), and bytes
// that hold no whole image read as nothing.
TEST(ImageDecodingTest, PngsReadAsQtReadsThem)
{
    pfui::installImageDecoder();
    QImage indexed = varied(QImage::Format_Indexed8);
    indexed.setColor(0, qRgba(0, 0, 0, 0));
    const pf::Data plain = encoded(varied(QImage::Format_ARGB32), "png");
    // gAMA holds the gamma times 100000: 0x000186A0 is 100000, and 0x0000B18F below is 45455.
    const pf::Data linearGamma = pf::Data {0, 1, 0x86, 0xA0}; // 1.0
    const pf::Data srgbGamma = pf::Data {0, 0, 0xB1, 0x8F}; // 1/2.2
    pf::Data truncated = plain;
    // The closing IEND chunk takes 12 bytes, so dropping 30 also removes 18 bytes from what stands
    // before it.
    truncated.resize(truncated.size() - 30);
    const struct
    {
        const char *name;
        pf::Data png;
        bool readable;
    } cases[] = {
        {"colour with alpha", plain, true},
        {"opaque colour", encoded(varied(QImage::Format_RGB32), "png"), true},
        {"palette with a clear entry", encoded(indexed, "png"), true},
        {"grey", encoded(varied(QImage::Format_Grayscale8), "png"), true},
        {"one bit", encoded(varied(QImage::Format_Mono), "png"), true},
        {"sixteen-bit grey", encoded(varied(QImage::Format_Grayscale16), "png"), true},
        {"sixteen-bit colour", encoded(varied(QImage::Format_RGBA64), "png"), true},
        {"linear gamma", withChunk(plain, "gAMA", linearGamma), true},
        {"sRGB gamma", withChunk(plain, "gAMA", srgbGamma), true},
        {"cut short", truncated, false},
        {"signature only", pf::Data(plain.begin(), plain.begin() + 8), false},
        {"header claims 100000 x 100000", withSize(plain, 100000, 100000), false},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        const QByteArray bytes(reinterpret_cast<const char *>(each.png.data()),
                               qsizetype(each.png.size()));
        const QImage byQt = QImage::fromData(bytes, "PNG");
        const std::shared_ptr<pf::BitmapImage> ours = pf::BitmapImage::imageWithData(each.png);
        ASSERT_EQ(ours != nullptr, each.readable);
        ASSERT_EQ(!byQt.isNull(), each.readable);
        if (!ours)
            continue;
        // The decoded pixels are premultiplied, so Qt's image is brought to the same form; red 216
        // with alpha 25 becomes about 21. For this format QImage::pixel returns the stored value
        // without dividing the alpha out again.
        const QImage expected = byQt.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(ours->pixelsWide(), expected.width());
        ASSERT_EQ(ours->pixelsHigh(), expected.height());
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                ASSERT_EQ(ours->pixels()[std::size_t(y * expected.width() + x)],
                          expected.pixel(x, y))
                    << "at " << x << "," << y;
    }
}

// The build step that stores the programs' PNG images for quick reading
// (tools/StorePng.cpp): what it writes reads to the same pixels, with the
// image data unfiltered and uncompressed where the image is one of eight
// bits a sample; other images pass unchanged; a cut file is refused.
TEST(ImageDecodingTest, StoredPngsReadAsTheirSources)
{
    pfui::installImageDecoder();
    QImage noisy(64, 48, QImage::Format_ARGB32);
    // A fixed seed gives the same noise on each run. The top eight bits of the generator go into
    // blue, while red and green rise smoothly to 252 and 235.
    std::uint32_t seed = 12345;
    for (int y = 0; y < noisy.height(); ++y)
        for (int x = 0; x < noisy.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            noisy.setPixel(x, y, qRgba(x * 4, y * 5, int(seed >> 24), (x + y) % 3 ? 255 : 90));
        }
    QImage indexed = varied(QImage::Format_Indexed8);
    indexed.setColor(0, qRgba(0, 0, 0, 0));
    const pf::Data plain = encoded(varied(QImage::Format_ARGB32), "png");
    pf::Data truncated = plain;
    truncated.resize(truncated.size() - 30);
    const struct
    {
        const char *name;
        pf::Data png;
        bool rewritten;
    } cases[] = {
        {"colour with alpha", plain, true},
        {"noisy colour, filtered rows", encoded(noisy, "png"), true},
        {"opaque colour", encoded(varied(QImage::Format_RGB32), "png"), true},
        {"palette with a clear entry", encoded(indexed, "png"), true},
        {"grey", encoded(varied(QImage::Format_Grayscale8), "png"), true},
        {"linear gamma", withChunk(plain, "gAMA", pf::Data {0, 1, 0x86, 0xA0}), true},
        {"one bit", encoded(varied(QImage::Format_Mono), "png"), false},
        {"sixteen-bit colour", encoded(varied(QImage::Format_RGBA64), "png"), false},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto store = [&](const pf::Data &png, const QString &name) {
        QFile input(folder.filePath(name + ".in.png"));
        EXPECT_TRUE(input.open(QIODevice::WriteOnly));
        input.write(reinterpret_cast<const char *>(png.data()), qsizetype(png.size()));
        // Closing flushes the buffered bytes, so the tool finds the whole file.
        input.close();
        QProcess tool;
        tool.start(QStringLiteral(CORVANE_STORE_PNG),
                   {input.fileName(), folder.filePath(name + ".png")});
        EXPECT_TRUE(tool.waitForFinished(10000));
        QFile output(folder.filePath(name + ".png"));
        if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0
            || !output.open(QIODevice::ReadOnly))
            return std::optional<pf::Data> {};
        const QByteArray bytes = output.readAll();
        return std::optional<pf::Data>(pf::Data(bytes.begin(), bytes.end()));
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        const auto stored = store(each.png, QString::fromUtf8(each.name).replace(' ', '-'));
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored != each.png, each.rewritten);
        const auto before = pf::BitmapImage::imageWithData(each.png);
        const auto after = pf::BitmapImage::imageWithData(*stored);
        ASSERT_TRUE(before && after);
        ASSERT_EQ(after->pixelsWide(), before->pixelsWide());
        ASSERT_EQ(after->pixelsHigh(), before->pixelsHigh());
        EXPECT_EQ(after->pixels(), before->pixels());
        // Uncompressed data takes at least one byte a pixel, so the 64 x 48 image must come out at
        // 3072 bytes or more.
        if (each.rewritten) {
            EXPECT_GE(stored->size(), std::size_t(before->pixelsWide() * before->pixelsHigh()));
        }
    }
    EXPECT_FALSE(store(truncated, "cut"));
    EXPECT_FALSE(QFile::exists(folder.filePath("cut.png")));
}

} // namespace
