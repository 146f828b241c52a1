#pragma once

#include "pf/Data.h"
#include "pf/Error.h"
#include "pf/PlatformExport.h"
#include "pf/XMLParserDelegate.h"

#include <memory>

namespace pf {

inline constexpr const char *kXMLParserErrorDomain = "NSXMLParserErrorDomain";

// An event-driven XML reader over bytes in memory (libxml2), made now and
// run later by parse(), which reports to the delegate as it goes.
//
// Hostile input is read safely: no entity declared in the document is
// expanded (a reference to one is reported as an error, not replaced), no
// external entity or DTD is loaded, and nothing is fetched from the
// network. Errors come in kXMLParserErrorDomain with libxml2's error
// number as code.
//
// One thread at a time; parse() runs on the calling thread.
class PF_EXPORT XMLParser
{
public:
    explicit XMLParser(Data data);
    ~XMLParser();
    XMLParser(const XMLParser &) = delete;
    XMLParser &operator=(const XMLParser &) = delete;

    const Data &data() const { return m_data; }

    void setDelegate(std::weak_ptr<XMLParserDelegate> delegate)
    {
        m_delegate = std::move(delegate);
    }
    std::shared_ptr<XMLParserDelegate> delegate() const { return m_delegate.lock(); }

    // With namespaces on, element names come without prefix and with their
    // namespace URI.
    void setShouldProcessNamespaces(bool process) { m_processNamespaces = process; }
    bool shouldProcessNamespaces() const { return m_processNamespaces; }

    // Reads the whole text; false when it is not well-formed or the
    // delegate aborted, with the reason in parserError().
    bool parse();
    // Stops a parse under way after the current delegate call.
    void abortParsing();
    const OptError &parserError() const { return m_error; }

private:
    struct Handlers;
    friend struct Handlers;

    Data m_data;
    std::weak_ptr<XMLParserDelegate> m_delegate;
    bool m_processNamespaces = false;
    bool m_aborted = false;
    void *m_context = nullptr;
    OptError m_error;
};

} // namespace pf
