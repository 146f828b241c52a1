#include "Kestrane/DigMxRecord.h"

DigMxRecord::DigMxRecord(std::string host, std::string queryClass, std::string type,
                         std::string data, long ttl, long priority)
    : DigRecord(std::move(host), std::move(queryClass), std::move(type), std::move(data), ttl)
    , m_priority(priority)
{ }

DigMxRecord::~DigMxRecord() = default;
