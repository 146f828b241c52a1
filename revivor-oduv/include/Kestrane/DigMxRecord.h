#pragma once

#include "Kestrane/KestraneExport.h"

#include "Kestrane/DigRecord.h"

// An MX record line: the data is the mail host, the priority comes apart.
class KESTRANE_EXPORT DigMxRecord : public DigRecord
{
public:
    DigMxRecord(std::string host, std::string queryClass, std::string type, std::string data,
                long ttl, long priority);
    ~DigMxRecord() override;

    long priority() const { return m_priority; }

private:
    long m_priority;
};
