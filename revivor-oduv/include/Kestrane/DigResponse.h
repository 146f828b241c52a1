#pragma once

#include "Kestrane/KestraneExport.h"

#include "Kestrane/DigBaseRecord.h"
#include "Kestrane/DigRecord.h"

#include <memory>
#include <string>
#include <vector>

// A parsed dig answer: the header values, the query time, the text it was
// read from and its four sections. The records DigParser makes refer into
// the one copy of the text that the response shows as raw().
class KESTRANE_EXPORT DigResponse
{
public:
    using QueryList = std::vector<std::shared_ptr<DigBaseRecord>>;
    using RecordList = std::vector<std::shared_ptr<DigRecord>>;

    // The four sections start empty.
    DigResponse(std::string queryId, std::string opcode, std::string status, std::string queryTime,
                std::string raw);
    virtual ~DigResponse();

    virtual const QueryList &query() const;
    virtual void setQuery(QueryList records);
    virtual QueryList &mutableQuery();
    virtual const RecordList &answer() const;
    virtual void setAnswer(RecordList records);
    virtual RecordList &mutableAnswer();
    virtual const RecordList &authority() const;
    virtual void setAuthority(RecordList records);
    virtual RecordList &mutableAuthority();
    virtual const RecordList &additional() const;
    virtual void setAdditional(RecordList records);
    virtual RecordList &mutableAdditional();

    // The header's "id", "opcode" and "status" values, e.g. QUERY, NOERROR.
    const std::string &queryId() const { return m_queryId; }
    const std::string &opcode() const { return m_opcode; }
    const std::string &status() const { return m_status; }
    // The text after "Query time:", e.g. "23 msec".
    const std::string &queryTime() const { return m_queryTime; }
    // The parsed text, trimmed of white space and newlines at both ends.
    const std::string &raw() const { return *m_raw; }

private:
    friend class DigParser;

    // Shares the parsed text with the records read from it.
    DigResponse(std::string queryId, std::string opcode, std::string status, std::string queryTime,
                std::shared_ptr<const std::string> raw);

    std::string m_queryId;
    std::string m_opcode;
    std::string m_status;
    std::string m_queryTime;
    std::shared_ptr<const std::string> m_raw;
    QueryList m_query;
    RecordList m_answer;
    RecordList m_authority;
    RecordList m_additional;
};
