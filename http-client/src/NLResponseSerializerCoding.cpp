/*
 * Registers a decoding factory for each response serializer type listed in registerAll and
 * collects their archive names in one set. The set is built on first use, which the static at the
 * end forces at load time.
 */
#include "NLResponseSerializerCoding.h"

#include "Kestrane/NLCompoundResponseSerializer.h"
#include "Kestrane/NLImageResponseSerializer.h"
#include "Kestrane/NLJSONResponseSerializer.h"
#include "Kestrane/NLPropertyListResponseSerializer.h"
#include "Kestrane/NLXMLDocumentResponseSerializer.h"
#include "Kestrane/NLXMLParserResponseSerializer.h"

namespace {

template<typename Serializer>
void registerSerializer(pf::Coder::ClassSet &names)
{
    // A throwaway instance supplies the name, so the registered name is the one the class itself
    // reports.
    const std::string name = Serializer().archiveClassName();
    names.insert(name);
    pf::Coder::registerClass(name, [](const pf::Coder &coder) {
        return std::shared_ptr<pf::SecureCoding>(Serializer::initWithCoder(coder));
    });
}

pf::Coder::ClassSet registerAll()
{
    // A new serializer type must be added to this list to be registered and named in the set.
    pf::Coder::ClassSet names;
    registerSerializer<NLHTTPResponseSerializer>(names);
    registerSerializer<NLJSONResponseSerializer>(names);
    registerSerializer<NLXMLParserResponseSerializer>(names);
    registerSerializer<NLXMLDocumentResponseSerializer>(names);
    registerSerializer<NLPropertyListResponseSerializer>(names);
    registerSerializer<NLImageResponseSerializer>(names);
    registerSerializer<NLCompoundResponseSerializer>(names);
    return names;
}

} // namespace

const pf::Coder::ClassSet &NLResponseSerializerClassNames()
{
    // A local static is initialized once even with several threads, so registration does not
    // repeat.
    static const pf::Coder::ClassSet names = registerAll();
    return names;
}

// Archives can be read before any serializer has been made.
[[maybe_unused]] static const bool g_registeredAtLoad = (NLResponseSerializerClassNames(), true);
