#include "Kestrane/DigBaseRecord.h"

DigBaseRecord::DigBaseRecord(std::string host, std::string queryClass, std::string type)
    : m_host(std::move(host)), m_queryClass(std::move(queryClass)), m_type(std::move(type))
{ }

DigBaseRecord::~DigBaseRecord() = default;
