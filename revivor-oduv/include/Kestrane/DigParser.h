#pragma once

#include "Kestrane/KestraneExport.h"

#include "Kestrane/DigResponse.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

// Turns the plain-text output of the dig tool into a DigResponse. The
// output is cut into its sections with one regular expression; the header
// line, the query time and the record lines are then read one by one. One
// parser may parse any number of texts, from any number of threads.
class KESTRANE_EXPORT DigParser
{
public:
    // Section key to section text. The texts view into the text that was
    // split and are valid as long as it is.
    using Sections = std::map<std::string, std::string_view>;
    using Values = std::map<std::string, std::string>;

    DigParser();
    virtual ~DigParser();

    // Keys of splitSections().
    const std::string &kSEC_HEADER() const { return m_secHeader; }
    const std::string &kSEC_QUERY() const { return m_secQuery; }
    const std::string &kSEC_ANSWER() const { return m_secAnswer; }
    const std::string &kSEC_AUTHORITY() const { return m_secAuthority; }
    const std::string &kSEC_ADDITIONAL() const { return m_secAdditional; }
    const std::string &kSEC_FOOTER() const { return m_secFooter; }

    // The sections found in the text, each exactly as it stands there; a
    // section that is not there has no entry.
    virtual Sections splitSections(std::string_view text) const;
    // Header line values by lower-case name ("id", "opcode", "status").
    virtual Values parseHeader(std::string_view text) const;
    // At most one entry, "queryTime" (e.g. "23 msec").
    virtual Values parseFooter(std::string_view text) const;
    // The resource records of an answer, authority or additional section,
    // in line order; MX records are DigMxRecord. Lines of another shape are
    // skipped.
    virtual DigResponse::RecordList parseSection(std::string_view text) const;
    // The records of the question section, in line order.
    virtual DigResponse::QueryList parseQuerySection(std::string_view text) const;
    // The response, or nullptr when the text is not a complete dig answer
    // (no header or footer, no id, opcode, status or query time).
    virtual std::shared_ptr<DigResponse> parse(std::string_view text) const;

private:
    std::string m_secHeader = "header";
    std::string m_secQuery = "query";
    std::string m_secAnswer = "answer";
    std::string m_secAuthority = "authority";
    std::string m_secAdditional = "additional";
    std::string m_secFooter = "footer";
};
