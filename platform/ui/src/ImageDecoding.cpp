/*
 * Decodes encoded image bytes through QImage into a pf::BitmapImage, and installs that decoder
 * while static objects are initialized.
 */
#include "pfui/ImageDecoding.h"

#include "PngDecoding.h"

#include <pf/BitmapImage.h>

#include <QImage>

#include <cstring>

namespace pfui {

namespace {

std::shared_ptr<pf::BitmapImage> decode(const pf::Data &bytes)
{
    const QImage image = decodeImage(bytes.data(), bytes.size());
    if (image.isNull())
        return nullptr;
    // This format holds one 32-bit value per pixel, so a row fits the vector without conversion.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(argb.width())
                                      * static_cast<std::size_t>(argb.height()));
    // The target is packed without gaps: in a 10 pixel wide image, row 2 starts at element 20.
    for (int y = 0; y < argb.height(); ++y)
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * argb.width(),
                    argb.constScanLine(y),
                    static_cast<std::size_t>(argb.width()) * sizeof(std::uint32_t));
    return std::make_shared<pf::BitmapImage>(argb.width(), argb.height(), std::move(pixels));
}

[[maybe_unused]] const bool g_installedAtLoad = (installImageDecoder(), true);

} // namespace

void installImageDecoder()
{
    pf::BitmapImage::setDecoder(&decode);
}

} // namespace pfui
