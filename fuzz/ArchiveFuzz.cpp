// Keyed archives as stored in the program's own files, which damage or
// another writer may have changed: decoding with every class the HTTP
// client archives must fail cleanly or give an object that archives again.
#include <Kestrane/NLHTTPResponseSerializer.h>
#include <Kestrane/NLHTTPSessionManager.h>
#include <pf/KeyedArchiver.h>
#include <pf/Log.h>

#include <string_view>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const pf::Coder::ClassSet *classes = [] {
        auto *all
            = new pf::Coder::ClassSet(NLHTTPResponseSerializer::responseSerializerClassNames());
        all->insert({"NLHTTPSessionManager", "NLURLSessionManager", "URLSessionConfiguration",
                     "NLHTTPRequestSerializer", "NLJSONRequestSerializer",
                     "NLPropertyListRequestSerializer", "NLSecurityPolicy"});
        pf::log::setSink([](pf::log::Level, std::string_view, std::string_view) {});
        return all;
    }();
    const pf::Data archive(data, data + size);
    pf::OptError error;
    if (const auto object = pf::KeyedUnarchiver::unarchivedObject(archive, *classes, &error))
        pf::KeyedArchiver::archivedData(*object, &error);
    return 0;
}
