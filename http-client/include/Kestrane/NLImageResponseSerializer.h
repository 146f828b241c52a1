#pragma once

#include <Kestrane/NLHTTPResponseSerializer.h>

// Decodes image bodies (TIFF, JPEG, GIF, PNG, ICO, BMP and their other
// names) into a std::shared_ptr<pf::BitmapImage>, whose size is the
// picture's pixel size, through the decoder that the window-system layer
// installs. Without a decoder, or for bytes that are no picture, there is
// no object.
class KESTRANE_EXPORT NLImageResponseSerializer : public NLHTTPResponseSerializer
{
public:
    NLImageResponseSerializer();
    static std::shared_ptr<NLImageResponseSerializer> serializer();

    NLResponseObject
    responseObjectForResponse(const std::shared_ptr<const pf::URLResponse> &response,
                              const std::optional<pf::Data> &data,
                              pf::OptError *error) const override;

    std::string archiveClassName() const override { return "NLImageResponseSerializer"; }
    static std::shared_ptr<NLImageResponseSerializer> initWithCoder(const pf::Coder &coder);
    std::shared_ptr<NLURLResponseSerialization> copy() const override;
};
