/*
 * Checks how the response serializers validate an HTTP response and turn its body into an object,
 * and what error they report when they do not. A response and a body go into
 * responseObjectForResponse; the result is a std::any-style holder whose content type depends on
 * the serializer, while the error comes back through an optional slot. Errors can be chained, with
 * the status failure above the content-type failure. The tests reuse error slots, so a slot is
 * cleared wherever an earlier call left something in it that would mislead the next check. Image
 * tests depend on a decoder installed for the whole process, and the last test covers archiving
 * and copying.
 */
#include <Kestrane/NLCompoundResponseSerializer.h>
#include <Kestrane/NLErrorChaining.h>
#include <Kestrane/NLImageResponseSerializer.h>
#include <Kestrane/NLJSONResponseSerializer.h>
#include <Kestrane/NLPropertyListResponseSerializer.h>
#include <Kestrane/NLXMLDocumentResponseSerializer.h>
#include <Kestrane/NLXMLParserResponseSerializer.h>

#include <pf/BitmapImage.h>
#include <pf/HTTPURLResponse.h>
#include <pf/KeyedArchiver.h>
#include <pf/PropertyList.h>
#include <pf/StringEncoding.h>
#include <pf/XMLDocument.h>
#include <pf/XMLParser.h>

#include <gtest/gtest.h>

namespace {

// Builds a response with at most one header. An empty content type leaves the header out, and a
// null url gives a response without a URL, which changes how a bad status is judged.
std::shared_ptr<const pf::URLResponse> httpResponse(int status, const std::string &contentType,
                                                    const char *url = "http://h/r")
{
    pf::HTTPHeaderFields headers;
    if (!contentType.empty())
        headers.set("Content-Type", contentType);
    return std::make_shared<pf::HTTPURLResponse>(url ? pf::URL::fromString(url) : std::nullopt,
                                                 status, "HTTP/1.1", headers);
}

std::optional<pf::Data> data(std::string_view text)
{
    return pf::dataFromString(text);
}

// Folds an error into one comparable string, such as "NSCocoaErrorDomain 3840", or "none", so a
// failed check prints both domain and code.
std::string describe(const pf::OptError &error)
{
    return error ? error->domain() + " " + std::to_string(error->code()) : "none";
}

TEST(ResponseSerializerTest, DecodesJsonBodies)
{
    struct Case
    {
        const char *trace;
        int status;
        std::string contentType;
        std::optional<pf::Data> body;
        std::optional<pf::Value> expected;
        std::string expectedError;
    };
    // A refused status reports -1011 but still yields the decoded body, while a refused content
    // type reports -1016 and yields nothing. The type is not held against an empty body:
    // "text/html" with "" gives no error. An empty body, a single space and no body at all give
    // neither object nor error.
    const Case cases[] = {
        {"object", 200, "text/json", data("{\"k\":1}"), pf::Value(pf::Dictionary {{"k", 1}}),
         "none"},
        {"status failure keeps the body", 404, "application/json", data("{\"e\":\"x\"}"),
         pf::Value(pf::Dictionary {{"e", "x"}}), "org.netloom.error.serialization.response -1011"},
        {"unacceptable type", 200, "text/html", data("<html/>"), std::nullopt,
         "org.netloom.error.serialization.response -1016"},
        {"unacceptable type, empty body", 200, "text/html", data(""), std::nullopt, "none"},
        {"one space", 200, "application/json", data(" "), std::nullopt, "none"},
        {"empty body", 200, "application/json", data(""), std::nullopt, "none"},
        {"no body", 200, "application/json", std::nullopt, std::nullopt, "none"},
        {"latin-1 charset", 200, "application/json; charset=ISO-8859-1", data("[\"K\xF6ln\"]"),
         pf::Value(pf::Array {"K\xC3\xB6ln"}), "none"},
        {"unknown charset falls back to utf-8", 200, "application/json; charset=x-none",
         data("[\"K\xC3\xB6ln\"]"), pf::Value(pf::Array {"K\xC3\xB6ln"}), "none"},
        {"body not valid in its encoding", 200, "application/json", data("[\"K\xF6ln\"]"),
         std::nullopt, "org.netloom.error.serialization.response -1016"},
        {"malformed json", 200, "application/json", data("{\"k\":"), std::nullopt,
         "NSCocoaErrorDomain 3840"},
        {"javascript", 200, "text/javascript", data("[true]"), pf::Value(pf::Array {true}), "none"},
    };
    const auto serializer = NLJSONResponseSerializer::serializer();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        // A new slot for each case, so that an error cannot carry over into a case that expects
        // "none".
        pf::OptError error;
        const NLResponseObject object = serializer->responseObjectForResponse(
            httpResponse(c.status, c.contentType), c.body, &error);
        // The pointer form of any_cast gives null for an empty holder or another type instead of
        // throwing, so a missing object compares equal to an expected nullopt.
        const pf::Value *value = std::any_cast<pf::Value>(&object);
        EXPECT_EQ(value ? std::optional<pf::Value>(*value) : std::nullopt, c.expected);
        EXPECT_EQ(describe(error), c.expectedError);
    }
}

TEST(ResponseSerializerTest, ValidationErrorsCarryTheirContext)
{
    const auto serializer = NLJSONResponseSerializer::serializer();
    // This response breaks both rules at once, which is what produces two chained errors. The
    // refused type also means that no object is made, unlike a 404 with an acceptable type.
    const auto response = httpResponse(404, "text/html");
    pf::OptError error;
    EXPECT_FALSE(serializer->responseObjectForResponse(response, data("nope"), &error).has_value());
    ASSERT_TRUE(error);
    // The status error on top, the content-type error under it.
    EXPECT_EQ(error->code(), -1011);
    EXPECT_EQ(error->localizedDescription(),
              "Request failed: " + pf::HTTPURLResponse::localizedStringForStatusCode(404)
                  + " (404)");
    EXPECT_EQ(error->userInfo().get(pf::kURLErrorFailingURLErrorKey).toString(), "http://h/r");
    EXPECT_EQ(error->userInfo().get(NLNetworkingOperationFailingURLResponseDataErrorKey),
              pf::Value(pf::dataFromString("nope")));
    const auto *failing = error->userInfoObjectIf<std::shared_ptr<const pf::URLResponse>>(
        NLNetworkingOperationFailingURLResponseErrorKey);
    ASSERT_NE(failing, nullptr);
    // Compares addresses: the error refers to the very response that was passed in, not to a copy.
    EXPECT_EQ(failing->get(), response.get());
    ASSERT_NE(error->underlyingError(), nullptr);
    EXPECT_EQ(error->underlyingError()->code(), -1016);
    EXPECT_EQ(error->underlyingError()->localizedDescription(),
              "Request failed: unacceptable content-type: text/html");
    // The top error has code -1011, so this holds only because the search goes on to the
    // underlying error.
    EXPECT_TRUE(NLErrorOrUnderlyingErrorHasCodeInDomain(error, -1016,
                                                        NLURLResponseSerializationErrorDomain));

    // An undecodable body names the response and the body too.
    error.reset();
    // The byte 0xFF is not ASCII, so the body cannot be read in the charset the response names.
    // The content type itself is acceptable, so the error comes from decoding.
    serializer->responseObjectForResponse(httpResponse(200, "application/json; charset=us-ascii"),
                                          data("\xFF"), &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1016);
    EXPECT_TRUE(error->userInfo().contains(NLNetworkingOperationFailingURLResponseDataErrorKey));
    EXPECT_NE(error->userInfoObject(NLNetworkingOperationFailingURLResponseErrorKey), nullptr);

    // Without a URL a status failure does not count; neither does a
    // response that is not HTTP.
    error.reset();
    EXPECT_TRUE(serializer->validateResponse(httpResponse(500, "application/json", nullptr),
                                             data("1"), &error));
    // "text/html" would be refused on an HTTP response with this body, so passing here shows that
    // the rules are skipped for other kinds of response.
    EXPECT_TRUE(serializer->validateResponse(
        std::make_shared<pf::URLResponse>(pf::URL::fromString("file:///x"), "text/html", 1,
                                          std::nullopt),
        data("1"), &error));
    // Covers both validations above, since neither of them may have filled the slot.
    EXPECT_FALSE(error);

    // Without an error slot an invalid response stops at once.
    EXPECT_FALSE(
        serializer
            ->responseObjectForResponse(httpResponse(404, "application/json"), data("[1]"), nullptr)
            .has_value());
}

TEST(ResponseSerializerTest, RemovesKeysWithNullValues)
{
    const auto serializer = NLJSONResponseSerializer::serializer();
    serializer->setRemovesKeysWithNullValues(true);
    // Removal works on dictionary keys at any depth shown here, not on array elements: "a" goes,
    // the null inside "b" stays so that positions do not shift, and {"c":null} becomes an empty
    // dictionary.
    const NLResponseObject object = serializer->responseObjectForResponse(
        httpResponse(200, "application/json"), data("{\"a\":null,\"b\":[null,{\"c\":null}]}"),
        nullptr);
    // Checked through the pointer form first, because the value form on the next line throws if
    // the type is wrong.
    ASSERT_NE(std::any_cast<pf::Value>(&object), nullptr);
    EXPECT_EQ(std::any_cast<pf::Value>(object),
              pf::Value(pf::Dictionary {{"b", pf::Array {nullptr, pf::Dictionary {}}}}));
}

TEST(ResponseSerializerTest, ChainsErrorsUnderEachOther)
{
    const pf::Error top("Top", 1);
    const pf::Error bottom("Bottom", 2);
    // With one side missing, the other comes back as it is, so callers can chain without testing
    // for null first.
    EXPECT_EQ(NLErrorWithUnderlyingError(std::nullopt, bottom), bottom);
    EXPECT_EQ(NLErrorWithUnderlyingError(top, std::nullopt), top);
    const pf::OptError chained = NLErrorWithUnderlyingError(top, bottom);
    ASSERT_TRUE(chained && chained->underlyingError());
    EXPECT_EQ(*chained->underlyingError(), bottom);
    // An error that has its own underlying error keeps it.
    EXPECT_EQ(NLErrorWithUnderlyingError(chained, pf::Error("Other", 3)), chained);
    EXPECT_TRUE(NLErrorOrUnderlyingErrorHasCodeInDomain(chained, 2, "Bottom"));
    // Code and domain have to match on the same error. Code 2 belongs to "Bottom" and "Top" has
    // code 1, so this pair is not found.
    EXPECT_FALSE(NLErrorOrUnderlyingErrorHasCodeInDomain(chained, 2, "Top"));
    EXPECT_FALSE(NLErrorOrUnderlyingErrorHasCodeInDomain(std::nullopt, 2, "Bottom"));
}

TEST(ResponseSerializerTest, BaseSerializerPassesTheBodyThrough)
{
    // The base serializer accepts any type tried here, "text/html" included, so the status is the
    // sole reason for the error. The body is returned as raw pf::Data all the same.
    const auto serializer = NLHTTPResponseSerializer::serializer();
    pf::OptError error;
    NLResponseObject object
        = serializer->responseObjectForResponse(httpResponse(500, "text/html"), data("x"), &error);
    ASSERT_NE(std::any_cast<pf::Data>(&object), nullptr);
    EXPECT_EQ(std::any_cast<pf::Data>(object), pf::dataFromString("x"));
    EXPECT_EQ(describe(error), "org.netloom.error.serialization.response -1011");

    // Without a set of codes the status is not checked, and the same 500 response passes.
    serializer->setAcceptableStatusCodes(std::nullopt);
    error.reset();
    serializer->responseObjectForResponse(httpResponse(500, "text/html"), data("x"), &error);
    EXPECT_FALSE(error);
}

TEST(ResponseSerializerTest, TakingTheBodyMakesTheSameObjectAsReadingIt)
{
    // Only the plain serializer may hand the body itself on; a subclass
    // that inherits the hand-over must still make its own object.
    struct Case
    {
        const char *trace;
        std::shared_ptr<NLHTTPResponseSerializer> serializer;
        int status;
        const char *contentType;
        const char *body;
    };
    // The table pairs the plain serializer with the JSON one, each once accepted and once refused,
    // so both the object and the error are compared on either path.
    const Case cases[] = {
        {"plain body", NLHTTPResponseSerializer::serializer(), 200, "text/plain", "x"},
        {"plain body, refused status", NLHTTPResponseSerializer::serializer(), 500, "text/html",
         "x"},
        {"json", NLJSONResponseSerializer::serializer(), 200, "application/json", "{\"a\":[1]}"},
        {"json, wrong type", NLJSONResponseSerializer::serializer(), 200, "text/plain", "{}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        const auto response = httpResponse(c.status, c.contentType);
        pf::OptError readError;
        pf::OptError takeError;
        // Each call gets its own fresh copy of the body from data(), so whatever the taking call
        // does to its bytes cannot affect the reading call.
        const NLResponseObject read
            = c.serializer->responseObjectForResponse(response, data(c.body), &readError);
        const NLResponseObject taken
            = c.serializer->takeResponseObject(response, data(c.body), &takeError);
        EXPECT_EQ(describe(takeError), describe(readError));
        ASSERT_EQ(taken.has_value(), read.has_value());
        // Nothing is left to compare when neither call made an object, as with JSON of the wrong
        // type; the errors were compared above.
        if (!read.has_value())
            continue;
        // The types must agree before the casts below, as the value form of any_cast throws on a
        // mismatch.
        ASSERT_EQ(taken.type(), read.type());
        if (const auto *bytes = std::any_cast<pf::Data>(&read))
            EXPECT_EQ(std::any_cast<pf::Data>(taken), *bytes);
        else
            EXPECT_EQ(std::any_cast<pf::Value>(taken), std::any_cast<pf::Value>(read));
    }
}

TEST(ResponseSerializerTest, ReadsXmlAndPropertyLists)
{
    const auto xml = data("<?xml version=\"1.0\"?><r><v>1</v></r>");
    pf::OptError error;
    NLResponseObject object
        = NLXMLParserResponseSerializer::serializer()->responseObjectForResponse(
            httpResponse(200, "text/xml"), xml, &error);
    // The object is a parser loaded with the body. It has not been run for the caller, so parse()
    // is called here.
    const auto *parser = std::any_cast<std::shared_ptr<pf::XMLParser>>(&object);
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ((*parser)->data(), *xml);
    EXPECT_TRUE((*parser)->parse());

    object = NLXMLDocumentResponseSerializer::serializer()->responseObjectForResponse(
        httpResponse(200, "application/xml"), xml, &error);
    const auto *document = std::any_cast<std::shared_ptr<pf::XMLDocument>>(&object);
    ASSERT_NE(document, nullptr);
    // The root has no text of its own; its string value is gathered from the child element, which
    // holds "1".
    EXPECT_EQ((*document)->rootElement().stringValue(), "1");
    EXPECT_FALSE(error);

    // The element is never closed, so building the document fails even though the content type is
    // accepted.
    object = NLXMLDocumentResponseSerializer::serializer()->responseObjectForResponse(
        httpResponse(200, "application/xml"), data("<r>"), &error);
    EXPECT_FALSE(object.has_value());
    // Pins the domain alone, since the expected code is copied from the error itself. If there is
    // no error, the 0 avoids reading an empty optional, and "none" makes the check fail.
    EXPECT_EQ(describe(error),
              std::string(pf::kXMLParserErrorDomain) + " "
                  + std::to_string(error ? error->code() : 0));
    // The XML is well formed here; it is the JSON content type that gets it refused.
    EXPECT_FALSE(NLXMLParserResponseSerializer::serializer()
                     ->responseObjectForResponse(httpResponse(200, "application/json"), xml, &error)
                     .has_value());

    const auto plistSerializer = NLPropertyListResponseSerializer::serializer();
    const std::optional<pf::Data> plist
        = pf::plist::serialize(pf::Value(pf::Dictionary {{"n", 5}}), pf::plist::Format::Binary);
    ASSERT_TRUE(plist);
    // The refused XML calls above left an error in the slot, which would fail the check after the
    // successful read.
    error.reset();
    object = plistSerializer->responseObjectForResponse(httpResponse(200, "application/x-plist"),
                                                        plist, &error);
    ASSERT_NE(std::any_cast<pf::Value>(&object), nullptr);
    EXPECT_EQ(std::any_cast<pf::Value>(object), pf::Value(pf::Dictionary {{"n", 5}}));
    EXPECT_FALSE(error);
    object = plistSerializer->responseObjectForResponse(httpResponse(200, "application/x-plist"),
                                                        data("garbage"), &error);
    EXPECT_FALSE(object.has_value());
    // Unreadable property lists report the same domain and code as malformed JSON.
    EXPECT_EQ(describe(error), "NSCocoaErrorDomain 3840");
    // The slot still holds the error for "garbage". It is cleared to show that a missing body
    // gives no object but is not reported as an error.
    error.reset();
    EXPECT_FALSE(plistSerializer
                     ->responseObjectForResponse(httpResponse(200, "application/x-plist"),
                                                 std::nullopt, &error)
                     .has_value());
    EXPECT_FALSE(error);
}

// Supplies image tests with a text-based decoder, so that they need no real picture data and no
// window system. The decoder is installed on the class pf::BitmapImage, not on a serializer, so it
// is set for each test and taken away again afterwards.
class ImageResponseSerializerTest : public ::testing::Test
{
protected:
    // A stand-in for the window system's decoder: "IMG<w>x<h>" is a picture.
    void SetUp() override
    {
        pf::BitmapImage::setDecoder([](const pf::Data &bytes) -> std::shared_ptr<pf::BitmapImage> {
            int width = 0;
            int height = 0;
            // sscanf returns how many numbers it read, and both are needed. "IMG3x2" gives 2 and
            // passes; "not a picture" gives 0, and the null result means no image.
            if (std::sscanf(pf::stringFromData(bytes).c_str(), "IMG%dx%d", &width, &height) != 2)
                return nullptr;
            // The pixel buffer must match the size: 3x2 makes six zeroed pixels.
            return std::make_shared<pf::BitmapImage>(
                width, height,
                std::vector<std::uint32_t>(static_cast<std::size_t>(width * height)));
        });
    }
    void TearDown() override { pf::BitmapImage::setDecoder(nullptr); }
};

TEST_F(ImageResponseSerializerTest, DecodesThroughTheInstalledDecoder)
{
    const auto serializer = NLImageResponseSerializer::serializer();
    pf::OptError error;
    NLResponseObject object = serializer->responseObjectForResponse(httpResponse(200, "image/png"),
                                                                    data("IMG3x2"), &error);
    const auto *image = std::any_cast<std::shared_ptr<pf::BitmapImage>>(&object);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ((*image)->pixelsWide(), 3);
    EXPECT_EQ((*image)->pixelsHigh(), 2);
    EXPECT_FALSE(error);
    // A body that the decoder turns down gives an empty object without an error, unlike malformed
    // JSON or XML. Callers have to test the object, not just the error.
    EXPECT_FALSE(serializer
                     ->responseObjectForResponse(httpResponse(200, "image/png"),
                                                 data("not a picture"), &error)
                     .has_value());
    EXPECT_FALSE(error);
}

TEST_F(ImageResponseSerializerTest, CompoundReturnsTheFirstObjectMade)
{
    // The serializers are tried in this order. The JSON one comes first, so an image has to get
    // past its refusal before the image serializer sees it.
    const auto compound = NLCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
        {NLJSONResponseSerializer::serializer(), NLImageResponseSerializer::serializer()});
    pf::OptError error;
    NLResponseObject object = compound->responseObjectForResponse(httpResponse(200, "image/png"),
                                                                  data("IMG1x1"), &error);
    EXPECT_NE(std::any_cast<std::shared_ptr<pf::BitmapImage>>(&object), nullptr);
    // The JSON serializer refuses "image/png", but that refusal is not reported once another
    // serializer has made an object.
    EXPECT_FALSE(error);

    object = compound->responseObjectForResponse(httpResponse(200, "application/json"),
                                                 data("{\"a\":1}"), &error);
    ASSERT_NE(std::any_cast<pf::Value>(&object), nullptr);
    EXPECT_EQ(std::any_cast<pf::Value>(object), pf::Value(pf::Dictionary {{"a", 1}}));

    // Nobody makes an object: the compound's own rules, and the body.
    object
        = compound->responseObjectForResponse(httpResponse(404, "text/plain"), data("t"), &error);
    // Both inner serializers turn down "text/plain". The compound then acts like the base
    // serializer: it hands back the bytes and reports the 404.
    ASSERT_NE(std::any_cast<pf::Data>(&object), nullptr);
    EXPECT_EQ(describe(error), "org.netloom.error.serialization.response -1011");
}

TEST(ResponseSerializerCodingTest, ArchivesAndCopiesByPropertyName)
{
    const auto json = NLJSONResponseSerializer::serializerWithReadingOptions(4);
    json->setRemovesKeysWithNullValues(true);
    // These values differ from the defaults, so that a setting lost in the archive or in a copy
    // shows up below.
    json->setAcceptableStatusCodes(NLHTTPResponseSerializer::StatusCodes {200, 201});
    json->setStringEncoding(pf::ISOLatin1StringEncoding);
    const auto plist = NLPropertyListResponseSerializer::serializerWithFormat(200, 2);
    const auto document = NLXMLDocumentResponseSerializer::serializerWithXMLDocumentOptions(
        pf::XMLDocument::NodePreserveWhitespace);
    const auto compound = NLCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
        {json, plist, document, NLImageResponseSerializer::serializer()});
    compound->setAcceptableContentTypes(NLHTTPResponseSerializer::ContentTypes {"a/b"});

    const std::optional<pf::Data> archive = pf::KeyedArchiver::archivedData(*compound);
    ASSERT_TRUE(archive);
    pf::OptError error;
    // The allowed names have to cover the compound and the serializers nested in it, which is why
    // the shared list is used.
    const auto decoded = pf::KeyedUnarchiver::unarchivedObjectOfClass<NLCompoundResponseSerializer>(
        *archive, NLHTTPResponseSerializer::responseSerializerClassNames(), &error);
    ASSERT_TRUE(decoded) << describe(error);
    EXPECT_EQ(decoded->acceptableContentTypes(), compound->acceptableContentTypes());
    ASSERT_EQ(decoded->responseSerializers().size(), 4u);
    // The order of the list survives archiving, so the positions below follow the order in which
    // the compound was built: JSON, property list, document, image.
    const auto decodedJson
        = std::dynamic_pointer_cast<NLJSONResponseSerializer>(decoded->responseSerializers()[0]);
    ASSERT_TRUE(decodedJson);
    EXPECT_EQ(decodedJson->readingOptions(), 4u);
    EXPECT_TRUE(decodedJson->removesKeysWithNullValues());
    EXPECT_EQ(decodedJson->acceptableStatusCodes(), json->acceptableStatusCodes());
    // Latin-1 was set before archiving, but the encoding is not archived and comes back as UTF-8.
    EXPECT_EQ(decodedJson->stringEncoding(), pf::UTF8StringEncoding);
    const auto decodedPlist = std::dynamic_pointer_cast<NLPropertyListResponseSerializer>(
        decoded->responseSerializers()[1]);
    ASSERT_TRUE(decodedPlist);
    EXPECT_EQ(decodedPlist->format(), 200u);
    EXPECT_EQ(decodedPlist->readOptions(), 2u);
    const auto decodedDocument = std::dynamic_pointer_cast<NLXMLDocumentResponseSerializer>(
        decoded->responseSerializers()[2]);
    ASSERT_TRUE(decodedDocument);
    EXPECT_EQ(decodedDocument->options(), document->options());
    EXPECT_TRUE(
        std::dynamic_pointer_cast<NLImageResponseSerializer>(decoded->responseSerializers()[3]));

    // An archive of a class the caller does not allow is refused.
    EXPECT_FALSE(pf::KeyedUnarchiver::unarchivedObject(*archive, {"NLJSONResponseSerializer"}));

    // Copies keep their own settings but take the class's default rules.
    const auto jsonCopy = std::dynamic_pointer_cast<NLJSONResponseSerializer>(json->copy());
    ASSERT_TRUE(jsonCopy);
    EXPECT_EQ(jsonCopy->readingOptions(), 4u);
    EXPECT_TRUE(jsonCopy->removesKeysWithNullValues());
    // The original accepted just 200 and 201. The copy is back to the default set of 100 codes,
    // although the reading options and the null removal were kept.
    EXPECT_EQ(jsonCopy->acceptableStatusCodes()->size(), 100u);
    // The lambda sets up a base serializer and copies it in one expression. Unlike the JSON copy,
    // a copy of the base class keeps its status codes, here {204}.
    const auto baseCopy = std::dynamic_pointer_cast<NLHTTPResponseSerializer>([] {
        auto base = NLHTTPResponseSerializer::serializer();
        base->setAcceptableStatusCodes(NLHTTPResponseSerializer::StatusCodes {204});
        return base;
    }()
                                                                                  ->copy());
    ASSERT_TRUE(baseCopy);
    EXPECT_EQ(baseCopy->acceptableStatusCodes(), NLHTTPResponseSerializer::StatusCodes {204});
    const auto compoundCopy
        = std::dynamic_pointer_cast<NLCompoundResponseSerializer>(compound->copy());
    ASSERT_TRUE(compoundCopy);
    EXPECT_EQ(compoundCopy->responseSerializers().size(), 4u);
    // The copy holds the four inner serializers but drops the "a/b" rule, so it no longer limits
    // content types itself. Decoding the archive, by contrast, kept that rule.
    EXPECT_FALSE(compoundCopy->acceptableContentTypes());
}

} // namespace
