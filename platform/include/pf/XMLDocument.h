#pragma once

#include "pf/Data.h"
#include "pf/Error.h"
#include "pf/PlatformExport.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pf {

// One node of an XMLDocument's tree.
struct PF_EXPORT XMLNode
{
    enum class Kind { Element, Text, Comment, ProcessingInstruction };

    Kind kind = Kind::Element;
    // Element and processing-instruction name (qualified, as written).
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<XMLNode> children;
    // Text, CDATA, comment or processing-instruction content.
    std::string text;

    // The text of the node and of all its descendants, in order.
    std::string stringValue() const;
    std::optional<std::string> attribute(const std::string &name) const;
    // The child elements of that name, in order.
    std::vector<const XMLNode *> elementsForName(const std::string &name) const;
};

// An XML document read whole into a tree of plain values (libxml2 reads it;
// nothing of libxml2 is kept). Read with the same safety as pf::XMLParser:
// entities declared by the document are not expanded and nothing is loaded
// from outside.
class PF_EXPORT XMLDocument
{
public:
    enum Option : unsigned {
        // Keep text nodes that hold only white space.
        NodePreserveWhitespace = 1u << 25,
    };

    // The document of the bytes; nullptr with the reason in *error (in
    // kXMLParserErrorDomain) when they are not well-formed XML.
    static std::shared_ptr<XMLDocument> fromData(const Data &data, unsigned options = 0,
                                                 OptError *error = nullptr);

    const XMLNode &rootElement() const { return m_root; }
    const std::string &version() const { return m_version; }
    const std::string &characterEncoding() const { return m_encoding; }

private:
    XMLNode m_root;
    std::string m_version;
    std::string m_encoding;
};

} // namespace pf
