/*
 * Parses XML with libxml2 and copies the result into plain XMLNode values, so that no library
 * object outlives fromData(). copyElement() walks the tree recursively from the root element, and
 * the lookups and string values work on that copy alone. Comments and processing instructions
 * outside the root element are not part of it.
 */
#include "pf/XMLDocument.h"

#include "XmlSupport.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace pf {

namespace {

// libxml2 uses null for an absent string; here it becomes an empty one, so callers cannot tell the
// two apart.
std::string text(const xmlChar *chars)
{
    return chars ? std::string(reinterpret_cast<const char *>(chars)) : std::string();
}

// Uses the prefix as written, not the namespace URI: prefix "a" and name "b" give "a:b". An
// element in a default namespace has no prefix and keeps its bare name.
std::string qualifiedName(const xmlNode *node)
{
    if (node->ns && node->ns->prefix)
        return text(node->ns->prefix) + ":" + text(node->name);
    return text(node->name);
}

// Collects text depth first, in document order. Comments and processing instructions also carry
// text, but their kind keeps them out.
void appendStringValue(const XMLNode &node, std::string &out)
{
    if (node.kind == XMLNode::Kind::Text)
        out += node.text;
    for (const XMLNode &child : node.children)
        appendStringValue(child, out);
}

// Copies libxml2's element into plain values. Entity references stay
// unexpanded: they are left out of the copy.
XMLNode copyElement(const xmlNode *element)
{
    XMLNode node;
    node.kind = XMLNode::Kind::Element;
    node.name = qualifiedName(element);
    // libxml2 keeps namespace declarations apart from attributes. They are added first, under the
    // names they have in the source, such as "xmlns:a".
    for (const xmlNs *ns = element->nsDef; ns; ns = ns->next)
        node.attributes.emplace_back(ns->prefix ? "xmlns:" + text(ns->prefix) : "xmlns",
                                     text(ns->href));
    for (const xmlAttr *attribute = element->properties; attribute; attribute = attribute->next) {
        std::string value;
        // A value can be split over several nodes when it holds entity references; only the
        // literal pieces are joined.
        for (const xmlNode *part = attribute->children; part; part = part->next) {
            if (part->type == XML_TEXT_NODE)
                value += text(part->content);
        }
        const std::string name = attribute->ns && attribute->ns->prefix
            ? text(attribute->ns->prefix) + ":" + text(attribute->name)
            : text(attribute->name);
        node.attributes.emplace_back(name, value);
    }
    for (const xmlNode *child = element->children; child; child = child->next) {
        switch (child->type) {
        case XML_ELEMENT_NODE:
            node.children.push_back(copyElement(child));
            break;
        case XML_TEXT_NODE:
        // CDATA becomes ordinary text, so the copy does not show which form the source used.
        case XML_CDATA_SECTION_NODE:
            node.children.push_back(
                XMLNode {XMLNode::Kind::Text, {}, {}, {}, text(child->content)});
            break;
        case XML_COMMENT_NODE:
            node.children.push_back(
                XMLNode {XMLNode::Kind::Comment, {}, {}, {}, text(child->content)});
            break;
        case XML_PI_NODE:
            node.children.push_back(XMLNode {XMLNode::Kind::ProcessingInstruction,
                                             text(child->name),
                                             {},
                                             {},
                                             text(child->content)});
            break;
        default:
            break;
        }
    }
    return node;
}

} // namespace

// A comment or processing instruction returns its own text when asked directly, although it adds
// nothing to its parent's value.
std::string XMLNode::stringValue() const
{
    if (kind != Kind::Element)
        return text;
    std::string out;
    appendStringValue(*this, out);
    return out;
}

// Matches the full name, prefix included. No value means the attribute is absent, whereas an empty
// string means it is present and empty.
std::optional<std::string> XMLNode::attribute(const std::string &attributeName) const
{
    for (const auto &[key, value] : attributes) {
        if (key == attributeName)
            return value;
    }
    return std::nullopt;
}

// Looks at direct children only. The pointers refer into this node's children, so they hold only
// while the node exists and that list is unchanged.
std::vector<const XMLNode *> XMLNode::elementsForName(const std::string &elementName) const
{
    std::vector<const XMLNode *> found;
    for (const XMLNode &child : children) {
        if (child.kind == Kind::Element && child.name == elementName)
            found.push_back(&child);
    }
    return found;
}

// Returns null on failure and, when error is given, stores the reason there.
std::shared_ptr<XMLDocument> XMLDocument::fromData(const Data &data, unsigned options,
                                                   OptError *error)
{
    xml::ensureInitialized();
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context) {
        if (error)
            *error = xml::errorFromXmlError(nullptr);
        return nullptr;
    }
    int parseOptions = xml::safeParseOptions();
    // Without this option, libxml2 drops text nodes it takes for mere indentation.
    if (!(options & NodePreserveWhitespace))
        parseOptions |= XML_PARSE_NOBLANKS;
    xmlDocPtr parsed
        = xmlCtxtReadMemory(context, reinterpret_cast<const char *>(data.data()),
                            static_cast<int>(data.size()), nullptr, nullptr, parseOptions);
    std::shared_ptr<XMLDocument> document;
    const xmlNode *root = parsed ? xmlDocGetRootElement(parsed) : nullptr;
    // A tree alone is not enough: the parser must also have found the input well-formed, and there
    // must be a root element to copy.
    if (parsed && context->wellFormed && root) {
        document = std::shared_ptr<XMLDocument>(new XMLDocument);
        document->m_root = copyElement(root);
        document->m_version = text(parsed->version);
        document->m_encoding = text(parsed->encoding);
    } else if (error) {
        *error = xml::errorFromXmlError(xmlCtxtGetLastError(context));
    }
    // By now the tree has been copied and the error read from the context, so both can go. Freeing
    // the context does not free the document, hence the two calls.
    if (parsed)
        xmlFreeDoc(parsed);
    xmlFreeParserCtxt(context);
    return document;
}

} // namespace pf
