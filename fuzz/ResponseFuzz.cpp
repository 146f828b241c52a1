// An HTTP reply as a peer sends it: the head, line by line as libcurl hands
// it over, then the body through every response serializer. The input is
// the head, a blank line, the body.
#include <Kestrane/NLCompoundResponseSerializer.h>
#include <Kestrane/NLHTTPResponseSerializer.h>
#include <Kestrane/NLImageResponseSerializer.h>
#include <Kestrane/NLJSONResponseSerializer.h>
#include <Kestrane/NLPropertyListResponseSerializer.h>
#include <Kestrane/NLXMLDocumentResponseSerializer.h>
#include <Kestrane/NLXMLParserResponseSerializer.h>
#include <pf/HTTPResponseHead.h>
#include <pf/HTTPURLResponse.h>
#include <pf/Log.h>
#include <pf/XMLParser.h>
#include <pfui/ImageDecoding.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// The list is built on the first call and never freed, so every later input meets the same
// serializer objects.
const std::vector<std::shared_ptr<NLURLResponseSerialization>> &serializers()
{
    static const auto *all = [] {
        // The image decoder and the silent log sink are installed inside the one-time initializer,
        // so both are in place before a serializer sees its first body.
        pfui::installImageDecoder();
        pf::log::setSink([](pf::log::Level, std::string_view, std::string_view) {});
        auto fragments = NLJSONResponseSerializer::serializerWithReadingOptions(4);
        fragments->setRemovesKeysWithNullValues(true);
        std::vector<std::shared_ptr<NLURLResponseSerialization>> list = {
            NLHTTPResponseSerializer::serializer(),
            NLJSONResponseSerializer::serializer(),
            fragments,
            NLXMLParserResponseSerializer::serializer(),
            NLXMLDocumentResponseSerializer::serializer(),
            NLPropertyListResponseSerializer::serializer(),
            NLImageResponseSerializer::serializer(),
        };
        // The compound takes the six serializers at indexes 1 to 6 and leaves out the plain HTTP
        // one at index 0. Its argument is built before push_back can move the list's storage.
        list.push_back(NLCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
            {list.begin() + 1, list.end()}));
        // Content types and status codes unchecked: every body reaches the parsers.
        const std::size_t parsers = list.size() - 1;
        for (std::size_t i = 1; i < parsers; ++i) {
            auto serializer = list[i]->copy();
            // The cast is used unchecked, so whatever stands at these indexes must derive from
            // NLHTTPResponseSerializer.
            auto *http = dynamic_cast<NLHTTPResponseSerializer *>(serializer.get());
            http->setAcceptableContentTypes(std::nullopt);
            http->setAcceptableStatusCodes(std::nullopt);
            list.push_back(serializer);
        }
        return new std::vector<std::shared_ptr<NLURLResponseSerialization>>(std::move(list));
    }();
    return *all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    // For "A: b\r\n\r\nxy" this is 4: the head is "A: b" and the body starts at 8. Without a blank
    // line the whole input is head and the body is empty.
    const std::size_t blank = input.find("\r\n\r\n");
    const std::string_view headText = input.substr(0, blank);
    const std::string_view body
        = blank == std::string_view::npos ? std::string_view() : input.substr(blank + 4);

    pf::HTTPResponseHead head;
    for (std::size_t at = 0; at < headText.size();) {
        // Each line keeps its newline; the last may have none. "ab\ncd" yields "ab\n", then "cd".
        const std::size_t end = headText.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? headText.size() : end + 1;
        head.addLine(headText.substr(at, next - at));
        at = next;
    }
    // The split cut off the blank line that ends a head, so it is handed over here.
    head.addLine("\r\n");
    const auto response = std::make_shared<const pf::HTTPURLResponse>(
        pf::URL::fromString("http://h.test/r"), head.statusCode(), head.httpVersion(),
        head.fields());
    response->description();
    const pf::Data bytes(body.begin(), body.end());
    for (const auto &serializer : serializers()) {
        pf::OptError error;
        const NLResponseObject object
            = serializer->responseObjectForResponse(response, bytes, &error);
        // The pointer form of any_cast gives null for other result types instead of throwing.
        if (const auto *parser = std::any_cast<std::shared_ptr<pf::XMLParser>>(&object))
            (*parser)->parse();
    }
    return 0;
}
