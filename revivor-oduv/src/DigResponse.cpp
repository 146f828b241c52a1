/*
 * Holds one reply: its header strings, the raw text behind a shared pointer, and four record
 * lists. Each setter replaces a whole list, while the mutable accessors hand out the stored list
 * itself, so edits made through them show in the const getters.
 */
#include "Kestrane/DigResponse.h"

// Moves the raw text into a new shared string and delegates, so the members are set in one place.
DigResponse::DigResponse(std::string queryId, std::string opcode, std::string status,
                         std::string queryTime, std::string raw)
    : DigResponse(std::move(queryId), std::move(opcode), std::move(status), std::move(queryTime),
                  std::make_shared<const std::string>(std::move(raw)))
{ }

// Shares the raw text with the caller instead of copying it; a null pointer is stored as it is.
DigResponse::DigResponse(std::string queryId, std::string opcode, std::string status,
                         std::string queryTime, std::shared_ptr<const std::string> raw)
    : m_queryId(std::move(queryId))
    , m_opcode(std::move(opcode))
    , m_status(std::move(status))
    , m_queryTime(std::move(queryTime))
    , m_raw(std::move(raw))
{ }

DigResponse::~DigResponse() = default;

const DigResponse::QueryList &DigResponse::query() const
{
    return m_query;
}

void DigResponse::setQuery(QueryList records)
{
    m_query = std::move(records);
}

// The reference is to the member, so it must not outlive the response.
DigResponse::QueryList &DigResponse::mutableQuery()
{
    return m_query;
}

const DigResponse::RecordList &DigResponse::answer() const
{
    return m_answer;
}

void DigResponse::setAnswer(RecordList records)
{
    m_answer = std::move(records);
}

DigResponse::RecordList &DigResponse::mutableAnswer()
{
    return m_answer;
}

const DigResponse::RecordList &DigResponse::authority() const
{
    return m_authority;
}

void DigResponse::setAuthority(RecordList records)
{
    m_authority = std::move(records);
}

DigResponse::RecordList &DigResponse::mutableAuthority()
{
    return m_authority;
}

const DigResponse::RecordList &DigResponse::additional() const
{
    return m_additional;
}

void DigResponse::setAdditional(RecordList records)
{
    m_additional = std::move(records);
}

DigResponse::RecordList &DigResponse::mutableAdditional()
{
    return m_additional;
}
