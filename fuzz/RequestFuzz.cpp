// Requests built from parameters a caller took from outside: the method on
// the first line, the URL text on the second, and the parameters as the
// property list (XML or binary) after them, or the rest as one string.
// Every request serializer, the query string and a multipart body must
// cope, and the multipart body must read to its end.
#include <Kestrane/NLHTTPRequestSerializer.h>
#include <Kestrane/NLJSONRequestSerializer.h>
#include <Kestrane/NLMultipartFormData.h>
#include <Kestrane/NLPropertyListRequestSerializer.h>
#include <Kestrane/NLQueryString.h>
#include <pf/InputStream.h>
#include <pf/Log.h>
#include <pf/PropertyList.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string_view takeLine(std::string_view &text)
{
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
}

// A body stream read to its end, within a bound: a stream that reports
// more than it has would otherwise loop.
void drain(const std::shared_ptr<pf::InputStream> &stream)
{
    if (!stream)
        return;
    stream->open();
    std::uint8_t buffer[4096];
    for (int reads = 0; reads < 1 << 16 && stream->read(buffer, sizeof buffer) > 0; ++reads) { }
    stream->close();
}

const std::vector<std::shared_ptr<NLHTTPRequestSerializer>> &serializers()
{
    // Parameters that have no JSON or property-list form log a line each;
    // millions of them say nothing.
    static const bool quiet
        = (pf::log::setSink([](pf::log::Level, std::string_view, std::string_view) {}), true);
    (void)quiet;
    static const auto *all = new std::vector<std::shared_ptr<NLHTTPRequestSerializer>> {
        NLHTTPRequestSerializer::serializer(),
        NLJSONRequestSerializer::serializer(),
        NLPropertyListRequestSerializer::serializer(),
        NLPropertyListRequestSerializer::serializerWithFormat(
            NLPropertyListRequestSerializer::kBinaryFormat, 0),
    };
    return *all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::string method(takeLine(input));
    const std::string url(takeLine(input));
    std::optional<pf::Value> parameters = pf::plist::parse(input);
    if (!parameters)
        parameters = pf::Value(std::string(input));

    NLQueryStringFromParameters(*parameters);
    for (const auto &serializer : serializers()) {
        pf::OptError error;
        serializer->requestWithMethod(method, url, parameters, &error);
        serializer->requestWithMethod("GET", url, parameters, &error);
        serializer->requestWithMethod("POST", url, parameters, &error);
    }
    pf::OptError error;
    const auto multipart = serializers().front()->multipartFormRequestWithMethod(
        method, url, parameters,
        [&](NLMultipartFormData &form) {
            form.appendPartWithFormData(pf::Data(url.begin(), url.end()), method);
            form.appendPartWithFileData(pf::Data(input.begin(), input.end()), url, method, url);
            form.appendPartWithHeaders(pf::Dictionary {{method, url}},
                                       pf::Data(method.begin(), method.end()));
        },
        &error);
    if (multipart)
        drain(multipart->httpBodyStream());
    return 0;
}
