// Build step: rewrites a PNG image so that reading it costs little more
// than copying its pixels. The image data is unfiltered and stored in
// deflate's uncompressed blocks; every other chunk (size, palette,
// transparency, colour information) is kept as it is, so the image reads
// to the same pixels. The programs read their images at every start, where
// inflating and unfiltering them cost most of their decoding; the files
// grow about tenfold, which the programs' size hardly notices.
//
// Images of other bit depths than eight, and interlaced ones, are copied
// unchanged.
//
//   corvane_store_png <input.png> <output.png>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The signature is not part of any chunk, so main writes it back before the chunks when it
// rebuilds the file.
constexpr std::array<unsigned char, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Holds only the type and the payload. The length and the CRC are left out because appendChunk
// works both out again from these two.
struct Chunk
{
    std::string type;
    Bytes data;
};

// Each byte is widened before the shift, since a plain unsigned char would become a signed int,
// and 0x89 << 24 does not fit in one. Bytes 00 00 01 02 give 258.
std::uint32_t bigEndian(const unsigned char *bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16
        | std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]);
}

void appendBigEndian(Bytes &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// Yields the chunks in file order up to and including IEND, and ignores bytes after it. A wrong
// signature, a chunk longer than the file or a missing IEND gives nullopt.
std::optional<std::vector<Chunk>> readChunks(const Bytes &file)
{
    if (file.size() < kSignature.size()
        || !std::equal(kSignature.begin(), kSignature.end(), file.begin()))
        return std::nullopt;
    std::vector<Chunk> chunks;
    std::size_t at = kSignature.size();
    // Twelve bytes are the least a chunk takes: length, type and CRC at four each. This test also
    // keeps the subtraction below from wrapping around.
    while (at + 12 <= file.size()) {
        const std::uint32_t length = bigEndian(&file[at]);
        if (length > file.size() - at - 12)
            return std::nullopt;
        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char *>(&file[at + 4]), 4);
        chunk.data.assign(file.begin() + std::ptrdiff_t(at + 8),
                          file.begin() + std::ptrdiff_t(at + 8 + length));
        at += 12 + length;
        // Read before the move, which may leave the chunk's type empty.
        const bool last = chunk.type == "IEND";
        chunks.push_back(std::move(chunk));
        if (last)
            return chunks;
    }
    return std::nullopt;
}

// The expected size must match exactly: a longer stream does not fit the buffer and fails, a
// shorter one is caught by comparing the size.
std::optional<Bytes> inflateAll(const Bytes &compressed, std::size_t expected)
{
    Bytes out(expected);
    uLongf size = expected;
    if (uncompress(out.data(), &size, compressed.data(), compressed.size()) != Z_OK
        || size != expected)
        return std::nullopt;
    return out;
}

// Picks the neighbour nearest to left + up - upLeft. Left 10, up 20 and upLeft 15 estimate 15, so
// upLeft wins. Ties go to left, then up, an order the decoder must share with the encoder.
unsigned char paeth(int left, int up, int upLeft)
{
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left), toUp = std::abs(estimate - up),
              toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft)
        return static_cast<unsigned char>(left);
    return static_cast<unsigned char>(toUp <= toUpLeft ? up : upLeft);
}

// Undoes each row's filter in place and marks the row unfiltered.
bool unfilter(Bytes &rows, std::size_t height, std::size_t stride, std::size_t pixelBytes)
{
    const Bytes zeros(stride, 0);
    for (std::size_t y = 0; y < height; ++y) {
        unsigned char *row = &rows[y * (stride + 1)];
        // Rows are restored from the top down, so the row above already holds real pixels. The
        // first row has zeros above it.
        const unsigned char *previous = y ? &rows[(y - 1) * (stride + 1) + 1] : zeros.data();
        const unsigned char filter = row[0];
        unsigned char *pixels = row + 1;
        for (std::size_t x = 0; x < stride; ++x) {
            const int left = x >= pixelBytes ? pixels[x - pixelBytes] : 0;
            const int up = previous[x];
            const int upLeft = x >= pixelBytes ? previous[x - pixelBytes] : 0;
            int predicted = 0;
            switch (filter) {
            case 0:
                break;
            case 1:
                predicted = left;
                break;
            case 2:
                predicted = up;
                break;
            case 3:
                // The sum is an int and does not wrap: 200 and 100 average to 150.
                predicted = (left + up) / 2;
                break;
            case 4:
                predicted = paeth(left, up, upLeft);
                break;
            default:
                return false;
            }
            // The cast wraps modulo 256, as the filters require: 200 + 100 becomes 44.
            pixels[x] = static_cast<unsigned char>(pixels[x] + predicted);
        }
        row[0] = 0;
    }
    return true;
}

// The image data unfiltered and stored, or nullopt to copy the file as it is.
std::optional<Bytes> storedImageData(const std::vector<Chunk> &chunks)
{
    if (chunks.empty() || chunks.front().type != "IHDR" || chunks.front().data.size() != 13)
        return std::nullopt;
    const Bytes &header = chunks.front().data;
    const std::size_t width = bigEndian(&header[0]), height = bigEndian(&header[4]);
    const int depth = header[8], colourType = header[9], interlace = header[12];
    // Samples per pixel, indexed by colour type; 0 marks types that do not exist. The range test
    // below must come before the lookup.
    static const std::array<int, 7> kChannels = {1, 0, 3, 1, 2, 0, 4};
    if (depth != 8 || interlace != 0 || colourType > 6 || kChannels[colourType] == 0)
        return std::nullopt;
    const std::size_t pixelBytes = std::size_t(kChannels[colourType]);
    // Limits a row to 2^20 bytes and the image to 2^20 rows, which bounds the buffer size computed
    // below. With four channels the widest image is 262144 pixels.
    if (width == 0 || height == 0 || width > (std::size_t(1) << 20) / pixelBytes
        || height > (std::size_t(1) << 20))
        return std::nullopt;
    // The IDAT chunks are pieces of one zlib stream, cut anywhere, so they are joined before
    // inflating.
    Bytes compressed;
    for (const Chunk &chunk : chunks)
        if (chunk.type == "IDAT")
            compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
    const std::size_t stride = width * pixelBytes;
    // Every row carries one filter byte: 100 by 50 pixels of four channels need 50 * 401 = 20050
    // bytes.
    auto rows = inflateAll(compressed, height * (stride + 1));
    if (!rows || !unfilter(*rows, height, stride, pixelBytes))
        return std::nullopt;
    Bytes stored(compressBound(rows->size()));
    uLongf size = stored.size();
    if (compress2(stored.data(), &size, rows->data(), rows->size(), Z_NO_COMPRESSION) != Z_OK)
        return std::nullopt;
    stored.resize(size);
    return stored;
}

void appendChunk(Bytes &out, const std::string &type, const Bytes &data)
{
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    // The CRC covers type and data but not the length, so its start is noted after the length is
    // written.
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, &out[typeAt], static_cast<uInt>(out.size() - typeAt));
    appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <input.png> <output.png>\n", argv[0]);
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    const Bytes file((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    const auto chunks = readChunks(file);
    if (!chunks) {
        std::fprintf(stderr, "%s: %s is not a whole PNG image\n", argv[0], argv[1]);
        return 1;
    }
    // Stays an exact copy of the input unless storedImageData returns new image data.
    Bytes out = file;
    if (const auto stored = storedImageData(*chunks)) {
        out.assign(kSignature.begin(), kSignature.end());
        // The first IDAT gives its place to the whole new stream and later ones are dropped, so
        // the other chunks keep their order around it.
        bool written = false;
        for (const Chunk &chunk : *chunks) {
            if (chunk.type != "IDAT")
                appendChunk(out, chunk.type, chunk.data);
            else if (!written)
                appendChunk(out, "IDAT", *stored);
            written |= chunk.type == "IDAT";
        }
    }
    // Written beside the target and renamed at the end, so a failed write leaves no partial image
    // under the final name.
    const std::string temporary = std::string(argv[2]) + ".partial";
    std::ofstream output(temporary, std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
    // Closing flushes the buffer, so a late write error shows in the test below, before the
    // rename.
    output.close();
    if (!output || std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
