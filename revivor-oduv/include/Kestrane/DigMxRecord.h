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
    friend class DigRecordSlab;

    // Refers to texts after `base` (see DigBaseRecord).
    DigMxRecord(const char *base, std::string_view host, std::string_view queryClass,
                std::string_view type, std::string_view data, long ttl, long priority);

    long m_priority;
};
