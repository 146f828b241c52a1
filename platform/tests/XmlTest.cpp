/*
 * Checks the XML event parser and the tree-building document class against short literal
 * documents. For the parser, a recording delegate turns callbacks into lines of text, so one
 * vector comparison covers the content and the order of a whole parse. The entity tests send the
 * same input through both the parser and the document class. The document test then checks values,
 * white space handling and the error handed back through an out parameter.
 */
#include <pf/XMLDocument.h>
#include <pf/XMLParser.h>
#include <pf/testing/ThreadCPUTime.h>

#include <gtest/gtest.h>

using namespace pf;

namespace {

// Writes every event as one line, to compare a whole parse at once.
class Recorder : public XMLParserDelegate
{
public:
    std::vector<std::string> events;

    void didStartElement(XMLParser &, const std::string &name, const std::string &uri,
                         const std::string &, const Attributes &attributes) override
    {
        std::string line = "start " + name;
        if (!uri.empty())
            line += " {" + uri + "}";
        // Attributes are written in the order the container iterates them, so expected lines with
        // several attributes depend on that order.
        for (const auto &[key, value] : attributes)
            line += " " + key + "=" + value;
        events.push_back(line);
    }
    void didEndElement(XMLParser &, const std::string &name, const std::string &,
                       const std::string &) override
    {
        events.push_back("end " + name);
    }
    void foundCharacters(XMLParser &, const std::string &text) override
    {
        // Joins neighbouring text callbacks into one event, so expectations don't depend on how
        // the parser splits a run: "t ", "&" and " u" would still give "text t & u". Element lines
        // begin with "start " or "end ", so they can't be mistaken for text.
        if (!events.empty() && events.back().starts_with("text "))
            events.back() += text;
        else
            events.push_back("text " + text);
    }
    void foundCDATA(XMLParser &, const std::string &bytes) override
    {
        events.push_back("cdata " + bytes);
    }
    void parseErrorOccurred(XMLParser &, const Error &error) override
    {
        events.push_back("error " + std::to_string(error.code()));
    }
};

// Runs one parse with a fresh recorder and returns its events, also when the parse fails; a caller
// that cares about success passes ok.
std::vector<std::string> parseEvents(std::string_view xml, bool namespaces = false,
                                     bool *ok = nullptr)
{
    XMLParser parser(dataFromString(xml));
    auto recorder = std::make_shared<Recorder>();
    parser.setDelegate(recorder);
    parser.setShouldProcessNamespaces(namespaces);
    const bool result = parser.parse();
    if (ok)
        *ok = result;
    return recorder->events;
}

TEST(XmlParserTest, ReportsElementsTextAndAttributes)
{
    bool ok = false;
    const auto events = parseEvents(
        "<?xml version=\"1.0\"?><a x=\"1\"><b>t &amp; u</b><![CDATA[<raw>]]></a>", false, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(events,
              (std::vector<std::string> {"start a x=1", "start b", "text t & u", "end b",
                                         "cdata <raw>", "end a"}));

    const auto prefixed = parseEvents("<p:a xmlns:p=\"urn:x\" p:k=\"v\"/>", false);
    EXPECT_EQ(prefixed, (std::vector<std::string> {"start p:a xmlns:p=urn:x p:k=v", "end p:a"}));
    // With namespace processing on, the prefix leaves both the element and attribute names, the
    // URI arrives separately, and the xmlns declaration is no longer listed as an attribute.
    const auto processed = parseEvents("<p:a xmlns:p=\"urn:x\" p:k=\"v\"/>", true);
    EXPECT_EQ(processed, (std::vector<std::string> {"start a {urn:x} k=v", "end a"}));
}

TEST(XmlParserTest, ReportsMalformedInputAsAnError)
{
    XMLParser parser(dataFromString("<a><b></a>"));
    auto recorder = std::make_shared<Recorder>();
    parser.setDelegate(recorder);
    EXPECT_FALSE(parser.parse());
    ASSERT_TRUE(parser.parserError());
    EXPECT_EQ(parser.parserError()->domain(), kXMLParserErrorDomain);
    // The error must be the last event, carrying the same code that the parser keeps after parse()
    // returns.
    EXPECT_EQ(recorder->events.back(), "error " + std::to_string(parser.parserError()->code()));

    // Empty input counts as a failed parse, not as an empty document.
    EXPECT_FALSE(XMLParser(Data {}).parse());
}

// Hostile documents: declared entities are never expanded, external ones
// never loaded, and an entity bomb ends quickly.
TEST(XmlParserTest, ExpandsNoDeclaredOrExternalEntity)
{
    const char *internal = "<!DOCTYPE a [<!ENTITY e \"EXPANDED\">]><a>x&e;y</a>";
    const char *external = "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>&e;</a>";
    for (const char *xml : {internal, external}) {
        SCOPED_TRACE(xml);
        for (const std::string &event : parseEvents(xml))
            EXPECT_EQ(event.find("EXPANDED"), std::string::npos);
        const auto document = XMLDocument::fromData(dataFromString(xml));
        // Either outcome passes: no document at all, or one without the entity's text.
        if (document) {
            EXPECT_EQ(document->rootElement().stringValue().find("EXPANDED"), std::string::npos);
            // Two characters leave room for just the literal "x" and "y" around the reference.
            EXPECT_LE(document->rootElement().stringValue().size(), 2u);
        }
    }

    std::string bomb = "<!DOCTYPE a [<!ENTITY l0 \"lollollollollollollollollol\">";
    // Each level refers ten times to the one below, so full expansion of l9 would give 10^9 copies
    // of the l0 text.
    for (int i = 1; i < 10; ++i) {
        bomb += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            bomb += "&l" + std::to_string(i - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><a>&l9;</a>";
    // CPU time: a busy machine holding the test up adds nothing to it.
    const double started = pf::testing::threadCPUSeconds();
    parseEvents(bomb);
    const auto document = XMLDocument::fromData(dataFromString(bomb));
    if (document) {
        EXPECT_LT(document->rootElement().stringValue().size(), 100u);
    }
    EXPECT_LT(pf::testing::threadCPUSeconds() - started, 2.0);
}

TEST(XmlDocumentTest, ReadsATreeOfPlainValues)
{
    OptError error;
    const auto document = XMLDocument::fromData(
        dataFromString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<list n=\"2\">\n"
                       "  <item>one</item>\n  <item>two<!-- c --></item>\n</list>"),
        0, &error);
    ASSERT_TRUE(document) << error->localizedDescription();
    EXPECT_EQ(document->version(), "1.0");
    EXPECT_EQ(document->characterEncoding(), "UTF-8");
    const XMLNode &root = document->rootElement();
    EXPECT_EQ(root.name, "list");
    EXPECT_EQ(root.attribute("n"), "2");
    const auto items = root.elementsForName("item");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1]->stringValue(), "two");
    // White space between elements is dropped unless asked for.
    EXPECT_EQ(root.children.size(), 2u);
    // The string value joins the text of all descendants: "one" and "two", without the comment or
    // the dropped indentation.
    EXPECT_EQ(root.stringValue(), "onetwo");
    const auto spaced = XMLDocument::fromData(dataFromString("<a> <b/> </a>"),
                                              XMLDocument::NodePreserveWhitespace);
    ASSERT_TRUE(spaced);
    // Three children: the space before b, b itself and the space after it.
    EXPECT_EQ(spaced->rootElement().children.size(), 3u);

    EXPECT_FALSE(XMLDocument::fromData(dataFromString("<a>"), 0, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kXMLParserErrorDomain);
}

} // namespace
