/*
 * Turns encoded bytes into images through a decoder that the program installs at run time. One
 * slot for the whole process holds it, and its mutex guards each access; without a decoder,
 * imageWithData() logs a warning and returns null.
 */
#include "pf/BitmapImage.h"

#include "pf/Log.h"

#include <mutex>

namespace pf {

namespace {

struct DecoderSlot
{
    std::mutex mutex;
    BitmapImage::Decoder decoder;
};

DecoderSlot &decoderSlot()
{
    // Constructed on first use, so a decoder can be installed even during static initialization
    // elsewhere.
    static DecoderSlot slot;
    return slot;
}

} // namespace

BitmapImage::BitmapImage(int pixelsWide, int pixelsHigh, std::vector<std::uint32_t> pixels)
    : m_width(pixelsWide), m_height(pixelsHigh), m_pixels(std::move(pixels))
{ }

std::shared_ptr<BitmapImage> BitmapImage::imageWithData(const Data &bytes)
{
    // The decoder is copied under the lock but called after its release, so a slow decoder blocks
    // nobody and may itself call setDecoder().
    Decoder decoder;
    {
        DecoderSlot &slot = decoderSlot();
        std::lock_guard lock(slot.mutex);
        decoder = slot.decoder;
    }
    if (!decoder) {
        log::warning("Image", "no image decoder is installed; %zu bytes left undecoded",
                     bytes.size());
        return nullptr;
    }
    if (bytes.empty())
        return nullptr;
    return decoder(bytes);
}

void BitmapImage::setDecoder(Decoder decoder)
{
    DecoderSlot &slot = decoderSlot();
    std::lock_guard lock(slot.mutex);
    slot.decoder = std::move(decoder);
}

bool BitmapImage::hasDecoder()
{
    DecoderSlot &slot = decoderSlot();
    std::lock_guard lock(slot.mutex);
    return static_cast<bool>(slot.decoder);
}

} // namespace pf
