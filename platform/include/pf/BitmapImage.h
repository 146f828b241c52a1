#pragma once

#include "pf/Data.h"
#include "pf/PlatformExport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pf {

// A decoded picture: its pixel size and its pixels as 32-bit premultiplied
// ARGB words in native byte order, row after row with no padding. The
// window-system layer draws it; the network libraries only hand it on.
class PF_EXPORT BitmapImage
{
public:
    // What the window-system layer decodes with; it fills this in when it
    // loads. Returns nullptr for bytes that are no picture it can read.
    using Decoder = std::function<std::shared_ptr<BitmapImage>(const Data &bytes)>;

    BitmapImage(int pixelsWide, int pixelsHigh, std::vector<std::uint32_t> pixels);

    int pixelsWide() const { return m_width; }
    int pixelsHigh() const { return m_height; }
    const std::vector<std::uint32_t> &pixels() const { return m_pixels; }

    // The picture in the bytes (PNG, JPEG, GIF, TIFF, BMP, ICO ... as far
    // as the installed decoder reads them); nullptr when there is no
    // decoder or the bytes are no picture it can read.
    static std::shared_ptr<BitmapImage> imageWithData(const Data &bytes);

    static void setDecoder(Decoder decoder);
    static bool hasDecoder();

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint32_t> m_pixels;
};

} // namespace pf
