/*
 * Holds the libxml2 setup, the read options and the conversion of libxml2 errors into the
 * platform's own error values.
 */
#include "XmlSupport.h"

#include "pf/DispatchOnce.h"
#include "pf/Strings.h"
#include "pf/XMLParser.h"

#include <libxml/parser.h>

namespace pf::xml {

void ensureInitialized()
{
    static DispatchOnce once;
    once([] { xmlInitParser(); });
}

int safeParseOptions()
{
    return XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
}

Error errorFromXmlError(const xmlError *error)
{
    // With no usable error, the result is a generic internal error without the line number and
    // message entries.
    if (!error || error->code == XML_ERR_OK)
        return Error(kXMLParserErrorDomain, XML_ERR_INTERNAL_ERROR,
                     Dictionary {{kLocalizedDescriptionKey, "The XML text could not be read."}});
    // libxml2 ends its messages with a newline, which would otherwise land in the description.
    std::string message = error->message ? str::trimWhitespaceAndNewlines(error->message) : "";
    return Error(
        kXMLParserErrorDomain, error->code,
        Dictionary {{kLocalizedDescriptionKey,
                     str::format("XML error at line %d: %s", error->line, message.c_str())},
                    {"NSXMLParserErrorLineNumber", static_cast<long long>(error->line)},
                    {"NSXMLParserErrorMessage", message}});
}

} // namespace pf::xml
