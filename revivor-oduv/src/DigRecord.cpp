/*
 * Passes the four text fields to the base class in the order host, class, type, data, and keeps
 * only the TTL here, as a number.
 */
#include "Kestrane/DigRecord.h"

DigRecord::DigRecord(std::string host, std::string queryClass, std::string type, std::string data,
                     long ttl)
    : DigBaseRecord({host, queryClass, type, data}), m_ttl(ttl)
{ }

DigRecord::DigRecord(const char *base, std::string_view host, std::string_view queryClass,
                     std::string_view type, std::string_view data, long ttl)
    : DigBaseRecord(base, {host, queryClass, type, data}), m_ttl(ttl)
{ }

DigRecord::~DigRecord() = default;
