#include "Kestrane/DigRecord.h"

DigRecord::DigRecord(std::string host, std::string queryClass, std::string type, std::string data,
                     long ttl)
    : DigBaseRecord(std::move(host), std::move(queryClass), std::move(type))
    , m_data(std::move(data))
    , m_ttl(ttl)
{ }

DigRecord::~DigRecord() = default;
