/*
 * Checks byte count texts at the edges of the zero range, at unit steps and at the top of the
 * 64-bit range, through both the signed and the unsigned function.
 */
#include <CorvaneCommon/Texts.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

TEST(TextsTest, UnsignedCountersUseAll64Bits)
{
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    struct Row
    {
        std::uint64_t count;
        const char *text;
    };
    // Units step by 1024: 1610612736 is 1.5 times 1024 cubed. The last three rows lie around 2^63
    // and at 2^64 - 1, where a signed count would turn negative.
    const Row rows[] = {
        {0, "0 KB"},
        {1023, "0 KB"},
        {1024, "0 KB"},
        {1025, "1 KB"},
        {1048576, "1 MB"},
        {1610612736, "1.5 GB"},
        {9223372036854775807ULL, "8 EB"},
        {9223372036854775808ULL, "8 EB"},
        {18446744073709551615ULL, "16 EB"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.count);
        EXPECT_EQ(unsignedByteCountText(row.count), row.text);
        // Counts from 2^63 up do not fit the signed type, so only the unsigned function sees them.
        if (row.count <= static_cast<std::uint64_t>(INT64_MAX)) {
            EXPECT_EQ(byteCountText(static_cast<std::int64_t>(row.count)), row.text);
        }
    }
    // Speeds and totals as the widget writes them.
    EXPECT_EQ(unsignedByteCountText(512) + "/s | " + unsignedByteCountText(1048576),
              "0 KB/s | 1 MB");
}

} // namespace
