// Multipart bodies with hostile names, file names, types and contents, as
// both the HTTP client's streamed form and the SDK's encoder build them.
// The input is fields separated by NUL bytes, taken four at a time (field
// name, file name, type, contents). Each body must read to its end and
// hold exactly as many bytes as its Content-Length says.
#include "Trellis/TRLMultipartMimeStreamEncoder.h"

#include <Kestrane/NLStreamingMultipartFormData.h>
#include <pf/InputStream.h>
#include <pf/Log.h>
#include <pf/OutputStream.h>
#include <pf/StringEncoding.h>
#include <pf/URLRequest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Splits at each NUL and keeps empty fields: "a", NUL, NUL, "b" gives "a", "" and "b". Empty input
// gives one empty field, so the result is never empty.
std::vector<std::string> fields(std::string_view input)
{
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t end = input.find('\0');
        parts.emplace_back(input.substr(0, end));
        if (end == std::string_view::npos)
            return parts;
        input.remove_prefix(end + 1);
    }
}

pf::Data bytesOf(const std::string &text)
{
    return pf::Data(text.begin(), text.end());
}

// Adds one part for each full group of four fields, finalises the request, then drains its body
// stream and compares the byte count with the header.
void buildStreamedForm(const std::vector<std::string> &parts)
{
    pf::URLRequest request(*pf::URL::fromString("http://h.test/upload"));
    request.setHTTPMethod("POST");
    NLStreamingMultipartFormData form(request, pf::UTF8StringEncoding);
    // An incomplete last group is dropped: seven fields give one part, from fields 0 to 3.
    for (std::size_t i = 0; i + 3 < parts.size(); i += 4) {
        // The group number i / 4 picks the append call in turn, so the fifth group (i = 16, 4 % 4
        // = 0) is form data again.
        switch (i / 4 % 4) {
        case 0:
            form.appendPartWithFormData(bytesOf(parts[i + 3]), parts[i]);
            break;
        case 1:
            form.appendPartWithFileData(bytesOf(parts[i + 3]), parts[i], parts[i + 1],
                                        parts[i + 2]);
            break;
        case 2:
            // The length is passed separately from the stream, so it has to be the exact size of
            // the contents for the totals to agree.
            form.appendPartWithInputStream(pf::InputStream::withData(bytesOf(parts[i + 3])),
                                           parts[i], parts[i + 1], parts[i + 3].size(),
                                           parts[i + 2]);
            break;
        default:
            // The first two fields serve as a header's name and value here; the type field is not
            // used.
            form.appendPartWithHeaders(pf::Dictionary {{parts[i], parts[i + 1]}},
                                       bytesOf(parts[i + 3]));
            break;
        }
    }
    const pf::URLRequest finished = form.requestByFinalizingMultipartFormData();
    const auto &stream = finished.httpBodyStream();
    if (!stream)
        return;
    stream->open();
    std::uint8_t buffer[4096];
    std::uint64_t total = 0;
    // At most 65536 reads of up to 4096 bytes, so a stream that never reports its end cannot hang
    // the run.
    for (int reads = 0; reads < 1 << 16; ++reads) {
        const long count = stream->read(buffer, sizeof buffer);
        // Zero is the end and a negative count an error; an error part way leaves the total short,
        // which the length check below catches.
        if (count <= 0)
            break;
        total += static_cast<std::uint64_t>(count);
    }
    stream->close();
    const auto length = finished.valueForHTTPHeaderField("Content-Length");
    // A body stream without a Content-Length counts as a failure too.
    if (!length || std::to_string(total) != *length)
        __builtin_trap();
}

// Even groups become plain values and odd ones files, all written to memory inside the encode
// call, so that the encoder's own length can be checked against the bytes that came out.
void buildEncodedForm(const std::vector<std::string> &parts)
{
    auto stream = pf::OutputStream::toMemory();
    stream->open();
    TRLMultipartMimeStreamEncoder encoder(stream);
    encoder.encode([&] {
        for (std::size_t i = 0; i + 3 < parts.size(); i += 4) {
            // An empty type field is passed as no type at all, which exercises the encoder's
            // optional argument.
            if (i / 4 % 2)
                encoder.addFileData(bytesOf(parts[i + 3]), parts[i + 1],
                                    parts[i + 2].empty() ? std::nullopt
                                                         : std::optional<std::string>(parts[i + 2]),
                                    parts[i]);
            else
                encoder.addValue(pf::Value(parts[i + 3]), parts[i]);
        }
    });
    const auto written = stream->dataWrittenToMemory();
    if (!written || written->size() != encoder.length())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Refused parts log a line each; millions of them say nothing.
    static const bool quiet
        = (pf::log::setSink([](pf::log::Level, std::string_view, std::string_view) {}), true);
    (void)quiet;
    const std::vector<std::string> parts
        = fields(std::string_view(reinterpret_cast<const char *>(data), size));
    // Both builders take the same fields, so one input tests both encoders.
    buildStreamedForm(parts);
    buildEncodedForm(parts);
    return 0;
}
