#pragma once

#include "pf/Error.h"
#include "pf/PlatformExport.h"

#include <string>
#include <utility>
#include <vector>

namespace pf {

class XMLParser;

// What an XMLParser reports as it reads; every call has a no-op default.
// With namespace processing off, the element name is the qualified name as
// written and the namespace URI is empty.
class PF_EXPORT XMLParserDelegate
{
public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    virtual ~XMLParserDelegate() = default;

    virtual void parserDidStartDocument(XMLParser &) { }
    virtual void parserDidEndDocument(XMLParser &) { }
    virtual void didStartElement(XMLParser &, const std::string & /*elementName*/,
                                 const std::string & /*namespaceURI*/,
                                 const std::string & /*qualifiedName*/,
                                 const Attributes & /*attributes*/)
    { }
    virtual void didEndElement(XMLParser &, const std::string & /*elementName*/,
                               const std::string & /*namespaceURI*/,
                               const std::string & /*qualifiedName*/)
    { }
    virtual void foundCharacters(XMLParser &, const std::string & /*text*/) { }
    virtual void foundCDATA(XMLParser &, const std::string & /*bytes*/) { }
    virtual void parseErrorOccurred(XMLParser &, const Error & /*error*/) { }
};

} // namespace pf
