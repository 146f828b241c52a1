/*
 * Parses an XML document held in memory with libxml2's SAX2 push interface and relays each event
 * to a delegate. parse() fills a callback table, feeds all the bytes in one call, and so runs
 * every document callback before that call returns. The callbacks turn libxml2's raw pointers into
 * strings and pass them through one gate, which also handles aborting. The abort flag, the current
 * context and the last error live on the parser object, and parse() resets the flag and the error
 * at its start, so an abort requested before it has no effect.
 */
#include "pf/XMLParser.h"

#include "XmlSupport.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstring>

namespace pf {

namespace {

std::string text(const xmlChar *chars)
{
    return chars ? std::string(reinterpret_cast<const char *>(chars)) : std::string();
}

// For text that libxml2 delimits by length; it has no terminating zero at its end, so the
// one-argument form would read past it.
std::string text(const xmlChar *chars, int length)
{
    return std::string(reinterpret_cast<const char *>(chars), static_cast<std::size_t>(length));
}

std::string qualifiedName(const xmlChar *prefix, const xmlChar *localName)
{
    return prefix ? text(prefix) + ":" + text(localName) : text(localName);
}

} // namespace

// The libxml2 callbacks; the user data is the XMLParser.
struct XMLParser::Handlers
{
    static XMLParser &parser(void *context) { return *static_cast<XMLParser *>(context); }

    // Every event goes through here. The flag is tested before the call, so nothing more is
    // delivered once an abort is requested, and again after it, because the delegate may have
    // called abortParsing() during the call.
    template<typename Call>
    static void report(void *context, Call &&call)
    {
        XMLParser &self = parser(context);
        if (self.m_aborted)
            return;
        // The shared pointer keeps the delegate alive until its call returns. With no delegate the
        // event is dropped and parsing continues, so parse() still yields a result.
        if (const std::shared_ptr<XMLParserDelegate> delegate = self.delegate())
            call(*delegate, self);
        if (self.m_aborted)
            xmlStopParser(static_cast<xmlParserCtxtPtr>(self.m_context));
    }

    static void startDocument(void *context)
    {
        report(context, [](XMLParserDelegate &d, XMLParser &p) { d.parserDidStartDocument(p); });
    }

    static void endDocument(void *context)
    {
        report(context, [](XMLParserDelegate &d, XMLParser &p) { d.parserDidEndDocument(p); });
    }

    static void startElement(void *context, const xmlChar *localName, const xmlChar *prefix,
                             const xmlChar *uri, int namespaceCount, const xmlChar **namespaces,
                             int attributeCount, int /*defaulted*/, const xmlChar **attributes)
    {
        const bool processNamespaces = parser(context).m_processNamespaces;
        XMLParserDelegate::Attributes list;
        if (!processNamespaces) {
            // Without namespace processing the declarations read as attributes.
            for (int i = 0; i < namespaceCount; ++i) {
                // Declarations come as prefix and URI pairs, with a null prefix for the default
                // namespace: xmlns:a="u" is listed as "xmlns:a" with "u", and xmlns="u" as "xmlns"
                // with "u".
                const xmlChar *name = namespaces[2 * i];
                list.emplace_back(name ? "xmlns:" + text(name) : "xmlns",
                                  text(namespaces[2 * i + 1]));
            }
        }
        for (int i = 0; i < attributeCount; ++i) {
            // Each attribute takes five slots: local name, prefix, URI, value start and value end.
            // The value is not terminated, so its length is the difference of the last two: for
            // id="42" the end lies 2 past the start.
            const xmlChar **attribute = attributes + 5 * i;
            list.emplace_back(processNamespaces ? text(attribute[0])
                                                : qualifiedName(attribute[1], attribute[0]),
                              text(attribute[3], static_cast<int>(attribute[4] - attribute[3])));
        }
        // For <a:b xmlns:a="u">, namespace processing gives name "b", URI "u" and qualified name
        // "a:b"; without it the name is "a:b" and the other two are empty.
        const std::string qualified = qualifiedName(prefix, localName);
        const std::string name = processNamespaces ? text(localName) : qualified;
        const std::string namespaceURI = processNamespaces ? text(uri) : std::string();
        report(context, [&](XMLParserDelegate &d, XMLParser &p) {
            d.didStartElement(p, name, namespaceURI, processNamespaces ? qualified : std::string(),
                              list);
        });
    }

    static void endElement(void *context, const xmlChar *localName, const xmlChar *prefix,
                           const xmlChar *uri)
    {
        // Names are built by the same rules as in startElement, so a delegate can match each end
        // to its start.
        const bool processNamespaces = parser(context).m_processNamespaces;
        const std::string qualified = qualifiedName(prefix, localName);
        const std::string name = processNamespaces ? text(localName) : qualified;
        const std::string namespaceURI = processNamespaces ? text(uri) : std::string();
        report(context, [&](XMLParserDelegate &d, XMLParser &p) {
            d.didEndElement(p, name, namespaceURI, processNamespaces ? qualified : std::string());
        });
    }

    static void characters(void *context, const xmlChar *chars, int length)
    {
        // libxml2 may deliver one run of text in several calls, so a delegate has to join the
        // pieces itself.
        const std::string value = text(chars, length);
        report(context, [&](XMLParserDelegate &d, XMLParser &p) { d.foundCharacters(p, value); });
    }

    static void cdata(void *context, const xmlChar *chars, int length)
    {
        const std::string value = text(chars, length);
        report(context, [&](XMLParserDelegate &d, XMLParser &p) { d.foundCDATA(p, value); });
    }

    // Entities the document declares are neither recorded nor resolved.
    static void entityDeclaration(void *, const xmlChar *, int, const xmlChar *, const xmlChar *,
                                  xmlChar *)
    { }

    static xmlParserInputPtr resolveEntity(void *, const xmlChar *, const xmlChar *)
    {
        return nullptr;
    }

    // Having this handler keeps libxml2 from sending errors to its generic handler. The context
    // still records the last error, which parse() reads afterwards.
    static void structuredError(void *, xmlErrorPtr) { }
};

XMLParser::XMLParser(Data data) : m_data(std::move(data))
{ }

XMLParser::~XMLParser() = default;

bool XMLParser::parse()
{
    xml::ensureInitialized();
    m_error.reset();
    m_aborted = false;

    xmlSAXHandler handler;
    // Callbacks left null are skipped by libxml2, so comments and processing instructions are
    // parsed but reported to nobody.
    std::memset(&handler, 0, sizeof handler);
    // Without this marker libxml2 would ignore the namespace-aware element callbacks and the
    // structured error handler.
    handler.initialized = XML_SAX2_MAGIC;
    handler.startDocument = &Handlers::startDocument;
    handler.endDocument = &Handlers::endDocument;
    handler.startElementNs = &Handlers::startElement;
    handler.endElementNs = &Handlers::endElement;
    handler.characters = &Handlers::characters;
    handler.cdataBlock = &Handlers::cdata;
    handler.entityDecl = &Handlers::entityDeclaration;
    handler.resolveEntity = &Handlers::resolveEntity;
    handler.serror = &Handlers::structuredError;

    // The parser itself is the user data: with none, libxml2 would keep the
    // declared entities in a document of its own and expand them.
    xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&handler, this, nullptr, 0, nullptr);
    if (!context) {
        m_error = xml::errorFromXmlError(nullptr);
        return false;
    }
    // Must be set before the first chunk is parsed, since report() stops the parser through it.
    m_context = context;
    xmlCtxtUseOptions(context, xml::safeParseOptions());
    // The final 1 marks the end of input, so a document cut short is reported as an error rather
    // than waiting for more data.
    const int result = xmlParseChunk(context, reinterpret_cast<const char *>(m_data.data()),
                                     static_cast<int>(m_data.size()), 1);
    const bool wellFormed = result == 0 && context->wellFormed;
    // Tested first because a stopped parse also counts as failed; the other order would report
    // libxml2's own stop error instead of code 512. An abort in the very last callback still makes
    // parse() return false.
    if (m_aborted) {
        m_error = Error(kXMLParserErrorDomain, 512,
                        Dictionary {{kLocalizedDescriptionKey, "The XML parse was aborted."}});
    } else if (!wellFormed) {
        // The error belongs to the context, so it has to be converted before the context is freed
        // below.
        m_error = xml::errorFromXmlError(xmlCtxtGetLastError(context));
    }
    // A document type declaration makes libxml2 keep a document of its own
    // for the declarations, which the context does not free.
    if (context->myDoc) {
        xmlFreeDoc(context->myDoc);
        context->myDoc = nullptr;
    }
    xmlFreeParserCtxt(context);
    m_context = nullptr;

    if (m_error) {
        // A copy, because a delegate that calls parse() again from this callback would reset
        // m_error.
        const Error error = *m_error;
        if (const std::shared_ptr<XMLParserDelegate> delegate = this->delegate())
            delegate->parseErrorOccurred(*this, error);
        return false;
    }
    return true;
}

// Only sets the flag; when called from a document callback, report() stops libxml2 once that
// callback returns.
void XMLParser::abortParsing()
{
    m_aborted = true;
}

} // namespace pf
