/*
 * Makes icon objects from image bytes, a pixel size and a hash. initWithImage() reads the size
 * from the PNG header and gives null when the header does not hold up; the initWithData()
 * overloads take the caller's size unchecked and pass along a chain that fills in the prerendered
 * flag and the hash. Pixel data is not decoded and the header's checksum is not compared.
 */
#include "Trellis/TRLIcon.h"

#include "Trellis/TRLHelpers.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

constexpr std::array<std::uint8_t, 8> kPNGSignature {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The header chunk must come first: its length, its type, then width and
// height as big-endian words.
constexpr std::size_t kHeaderChunkOffset = kPNGSignature.size();
constexpr std::uint32_t kHeaderChunkLength = 13;
// 8 bytes of signature, 8 for length and type, 13 of content and 4 of checksum: 33 bytes in all.
constexpr std::size_t kHeaderChunkEnd = kHeaderChunkOffset + 8 + kHeaderChunkLength + 4;
// PNG sizes are at most 2^31 - 1 in either direction.
constexpr std::uint32_t kLargestDimension = 0x7FFFFFFF;

// The caller must make sure that offset + 3 is within the data. Each byte is widened before
// shifting, since a plain byte becomes a signed int and a high one shifted by 24 would not fit.
// The bytes 00 00 01 00 give 256.
std::uint32_t bigEndianWord(const pf::Data &bytes, std::size_t offset)
{
    return (std::uint32_t(bytes[offset]) << 24) | (std::uint32_t(bytes[offset + 1]) << 16)
        | (std::uint32_t(bytes[offset + 2]) << 8) | std::uint32_t(bytes[offset + 3]);
}

std::optional<TRLIconSize> pngPixelSize(const pf::Data &png)
{
    // The size test comes first and covers every read below; the last one ends at byte 23.
    if (png.size() < kHeaderChunkEnd
        || std::memcmp(png.data(), kPNGSignature.data(), kPNGSignature.size()) != 0)
        return std::nullopt;
    if (bigEndianWord(png, kHeaderChunkOffset) != kHeaderChunkLength
        || std::memcmp(png.data() + kHeaderChunkOffset + 4, "IHDR", 4) != 0)
        return std::nullopt;
    // The chunk starts at 8, so its type is at 12, the width at 16 and the height at 20.
    const std::uint32_t width = bigEndianWord(png, kHeaderChunkOffset + 8);
    const std::uint32_t height = bigEndianWord(png, kHeaderChunkOffset + 12);
    if (width == 0 || height == 0 || width > kLargestDimension || height > kLargestDimension)
        return std::nullopt;
    return TRLIconSize {double(width), double(height)};
}

} // namespace

TRLIcon::TRLIcon(pf::Data data, std::string dataHash, TRLIconSize size, bool prerendered)
    : m_prerendered(prerendered)
    , m_data(std::move(data))
    , m_dataHash(std::move(dataHash))
    , m_size(size)
{ }

std::shared_ptr<TRLIcon> TRLIcon::initWithImage(const pf::Data &png)
{
    const std::optional<TRLIconSize> size = pngPixelSize(png);
    if (!size)
        return nullptr;
    return initWithData(png, *size);
}

std::shared_ptr<TRLIcon> TRLIcon::initWithData(const pf::Data &data, TRLIconSize size)
{
    return initWithData(data, size, true);
}

std::shared_ptr<TRLIcon> TRLIcon::initWithData(const pf::Data &data, TRLIconSize size,
                                               bool prerendered)
{
    return initWithData(data, TRLSHA1HexStringFromData(data), size, prerendered);
}

// Stores the given hash as it is, without comparing it to the data.
std::shared_ptr<TRLIcon> TRLIcon::initWithData(const pf::Data &data, const std::string &dataHash,
                                               TRLIconSize size, bool prerendered)
{
    return std::make_shared<TRLIcon>(data, dataHash, size, prerendered);
}
