/*
 * Turns a response body into a bitmap image, after the inherited validation has checked the
 * response against the image content types set in the constructor.
 */
#include "Kestrane/NLImageResponseSerializer.h"

#include <pf/BitmapImage.h>

NLImageResponseSerializer::NLImageResponseSerializer()
{
    setAcceptableContentTypes(ContentTypes {"image/tiff", "image/jpeg", "image/gif", "image/png",
                                            "image/ico", "image/x-icon", "image/bmp", "image/x-bmp",
                                            "image/x-xbitmap", "image/x-win-bitmap"});
}

std::shared_ptr<NLImageResponseSerializer> NLImageResponseSerializer::serializer()
{
    return std::make_shared<NLImageResponseSerializer>();
}

NLResponseObject NLImageResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<const pf::URLResponse> &response, const std::optional<pf::Data> &data,
    pf::OptError *error) const
{
    // Validation comes first because it can fill in the error. A response without data yields an
    // empty object even when validation lets it through.
    if (!shouldGoOnAfterValidation(response, data, error) || !data)
        return {};
    std::shared_ptr<pf::BitmapImage> image = pf::BitmapImage::imageWithData(*data);
    if (!image)
        return {};
    return image;
}

std::shared_ptr<NLImageResponseSerializer>
NLImageResponseSerializer::initWithCoder(const pf::Coder &coder)
{
    auto serializer = std::make_shared<NLImageResponseSerializer>();
    // The constructor has already set the image types, so decoding starts from these defaults.
    serializer->decodeBaseKeys(coder);
    return serializer;
}

std::shared_ptr<NLURLResponseSerialization> NLImageResponseSerializer::copy() const
{
    return serializer();
}
