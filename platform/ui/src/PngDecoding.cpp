#include "PngDecoding.h"

#include <png.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cstdint>
#include <cstring>

namespace pfui {

namespace {

// Qt's own default limit for an image reader's allocation.
constexpr std::uint64_t kMaximumBytes = 128ull * 1024 * 1024;

// QImage::Format_ARGB32 holds each pixel as one native 32-bit word.
constexpr png_uint_32 kArgb32Layout =
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    PNG_FORMAT_BGRA;
#else
    PNG_FORMAT_ARGB;
#endif

std::uint32_t bigEndian32(const unsigned char *bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16
        | std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]);
}

// Whether libpng reads the samples as they are stored, as Qt's reader
// does: eight bits or fewer, and no colour chunk before the image data
// that libpng converts by (a gamma other than sRGB's, chromaticities, an
// ICC profile).
bool samplesReadAsStored(const unsigned char *bytes, std::size_t size)
{
    constexpr std::size_t kSignature = 8;
    constexpr std::size_t kChunkHead = 8; // length, type
    constexpr std::size_t kBitDepth = kSignature + kChunkHead + 8; // in IHDR
    if (size <= kBitDepth || bytes[kBitDepth] > 8)
        return false;
    std::size_t at = kSignature;
    while (at + kChunkHead <= size) {
        const std::uint32_t length = bigEndian32(bytes + at);
        const unsigned char *type = bytes + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0)
            return true;
        if (std::memcmp(type, "iCCP", 4) == 0 || std::memcmp(type, "cHRM", 4) == 0)
            return false;
        if (std::memcmp(type, "gAMA", 4) == 0) {
            // sRGB's gamma, 1/2.2, is stored as 45455.
            if (length != 4 || at + kChunkHead + 4 > size)
                return false;
            const std::uint32_t gamma = bigEndian32(bytes + at + kChunkHead);
            if (gamma < 45000 || gamma > 46000)
                return false;
        }
        if (length > size - at - kChunkHead || size - at - kChunkHead - length < 4)
            return false;
        at += kChunkHead + length + 4; // data and CRC
    }
    return false;
}

bool looksLikePng(const unsigned char *bytes, std::size_t size)
{
    return size >= 8 && png_sig_cmp(bytes, 0, 8) == 0;
}

} // namespace

std::optional<QSize> pngSize(const unsigned char *bytes, std::size_t size)
{
    // The signature, then IHDR's length and type, then its width and height.
    constexpr std::size_t kWidthAt = 16;
    if (!looksLikePng(bytes, size) || size < kWidthAt + 8
        || std::memcmp(bytes + 12, "IHDR", 4) != 0)
        return std::nullopt;
    const std::uint32_t width = bigEndian32(bytes + kWidthAt);
    const std::uint32_t height = bigEndian32(bytes + kWidthAt + 4);
    if (width > INT32_MAX || height > INT32_MAX)
        return std::nullopt;
    return QSize(int(width), int(height));
}

QImage decodePng(const unsigned char *bytes, std::size_t size)
{
    if (!looksLikePng(bytes, size) || !samplesReadAsStored(bytes, size))
        return {};
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, size))
        return {};
    // libpng converts sixteen-bit samples (taken as linear light) and
    // other colour spaces to sRGB, where Qt's reader keeps the values as
    // they are: such images go to Qt's reader, so that no image reads
    // differently for the way it was read.
    if ((image.format & PNG_FORMAT_FLAG_LINEAR)
        || (image.flags & PNG_IMAGE_FLAG_COLORSPACE_NOT_sRGB)) {
        png_image_free(&image);
        return {};
    }
    image.format = kArgb32Layout;
    const std::uint64_t pixels = std::uint64_t(image.width) * image.height;
    if (image.width == 0 || image.height == 0 || image.width > INT32_MAX / 4
        || image.height > INT32_MAX || pixels * 4 > kMaximumBytes) {
        png_image_free(&image);
        return {};
    }
    QImage result(int(image.width), int(image.height), QImage::Format_ARGB32);
    if (result.isNull()) {
        png_image_free(&image);
        return {};
    }
    // The stride counts components, which are bytes at eight bits each.
    if (!png_image_finish_read(&image, nullptr, result.bits(), png_int_32(result.bytesPerLine()),
                               nullptr)) {
        png_image_free(&image);
        return {};
    }
    return result;
}

QImage decodeImage(const unsigned char *bytes, std::size_t size)
{
    QImage image = decodePng(bytes, size);
    if (!image.isNull())
        return image;
    QByteArray buffer = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes),
                                                static_cast<qsizetype>(size));
    QBuffer device(&buffer);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    // A picture is read by its content, whatever its name or MIME type says.
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

} // namespace pfui
