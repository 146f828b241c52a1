#pragma once

#include <Kestrane/KestraneExport.h>
#include <Kestrane/NLURLResponseSerialization.h>

#include <pf/Coder.h>

#include <set>
#include <string>

// Checks an HTTP response's status code and content type and passes the
// body through unchanged. The parsing serializers derive from it.
//
// Validation makes these errors, in NLURLResponseSerializationErrorDomain
// with the failing URL, response and body in the user info:
// - -1016 for a MIME type outside acceptableContentTypes (made only for a
//   non-empty body of a response with a URL; an empty body is invalid
//   without an error);
// - -1011 for a status code outside acceptableStatusCodes (only for a
//   response with a URL), with the content-type error under it.
class KESTRANE_EXPORT NLHTTPResponseSerializer : public NLURLResponseSerialization
{
public:
    using StatusCodes = std::set<int>;
    using ContentTypes = std::set<std::string, std::less<>>;

    static constexpr long kCannotDecodeContentDataError = -1016;
    static constexpr long kBadServerResponseError = -1011;

    NLHTTPResponseSerializer();
    static std::shared_ptr<NLHTTPResponseSerializer> serializer();

    // Encoding of text bodies whose response names none; UTF-8.
    unsigned long stringEncoding() const { return m_stringEncoding; }
    void setStringEncoding(unsigned long encoding) { m_stringEncoding = encoding; }
    // 200 to 299; nullopt switches the check off.
    const std::optional<StatusCodes> &acceptableStatusCodes() const { return m_statusCodes; }
    void setAcceptableStatusCodes(std::optional<StatusCodes> codes)
    {
        m_statusCodes = std::move(codes);
    }
    // nullopt (any) unless a subclass sets its own.
    const std::optional<ContentTypes> &acceptableContentTypes() const { return m_contentTypes; }
    void setAcceptableContentTypes(std::optional<ContentTypes> types)
    {
        m_contentTypes = std::move(types);
    }

    // Whether the response is acceptable. A response that is not an HTTP
    // response is. When it is not and a slot is given, the last error made
    // (which may be none) goes there.
    virtual bool validateResponse(const std::shared_ptr<const pf::URLResponse> &response,
                                  const std::optional<pf::Data> &data, pf::OptError *error) const;

    // Validates and returns the body, valid or not.
    NLResponseObject
    responseObjectForResponse(const std::shared_ptr<const pf::URLResponse> &response,
                              const std::optional<pf::Data> &data,
                              pf::OptError *error) const override;
    NLResponseObject takeResponseObject(const std::shared_ptr<const pf::URLResponse> &response,
                                        std::optional<pf::Data> &&data,
                                        pf::OptError *error) const override;

    std::string archiveClassName() const override { return "NLHTTPResponseSerializer"; }
    // Archived: "acceptableStatusCodes" and "acceptableContentTypes".
    void encodeWithCoder(pf::Coder &coder) const override;
    static std::shared_ptr<NLHTTPResponseSerializer> initWithCoder(const pf::Coder &coder);
    // The two sets; the encoding is not copied.
    std::shared_ptr<NLURLResponseSerialization> copy() const override;

    // Every response serializer class of the library, for decoding archives
    // that hold one.
    static const pf::Coder::ClassSet &responseSerializerClassNames();

protected:
    // The rule that the parsing serializers share: false (stop with no
    // object) when the response is invalid and either no slot was given or
    // the stored error is, along its chain, the content-type error.
    bool shouldGoOnAfterValidation(const std::shared_ptr<const pf::URLResponse> &response,
                                   const std::optional<pf::Data> &data, pf::OptError *error) const;
    // Reads the base class's keys into a serializer made with its defaults.
    void decodeBaseKeys(const pf::Coder &coder);

private:
    unsigned long m_stringEncoding;
    std::optional<StatusCodes> m_statusCodes;
    std::optional<ContentTypes> m_contentTypes;
};
