/*
 * Both constructors pass the texts and TTL to DigRecord and add the priority. The parser uses the
 * one with a base pointer when the line holds the texts unchanged.
 */
#include "Kestrane/DigMxRecord.h"

DigMxRecord::DigMxRecord(std::string host, std::string queryClass, std::string type,
                         std::string data, long ttl, long priority)
    : DigRecord(std::move(host), std::move(queryClass), std::move(type), std::move(data), ttl)
    , m_priority(priority)
{ }

DigMxRecord::DigMxRecord(const char *base, std::string_view host, std::string_view queryClass,
                         std::string_view type, std::string_view data, long ttl, long priority)
    : DigRecord(base, host, queryClass, type, data, ttl), m_priority(priority)
{ }

DigMxRecord::~DigMxRecord() = default;
