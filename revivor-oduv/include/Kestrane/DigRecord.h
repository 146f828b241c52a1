#pragma once

#include "Kestrane/KestraneExport.h"

#include "Kestrane/DigBaseRecord.h"

// One resource-record line of an answer, authority or additional section.
class KESTRANE_EXPORT DigRecord : public DigBaseRecord
{
public:
    DigRecord(std::string host, std::string queryClass, std::string type, std::string data,
              long ttl);
    ~DigRecord() override;

    // The record data: everything after the type.
    std::string_view data() const { return text(3); }
    long ttl() const { return m_ttl; }

protected:
    // Refers to texts after `base` (see DigBaseRecord).
    DigRecord(const char *base, std::string_view host, std::string_view queryClass,
              std::string_view type, std::string_view data, long ttl);

private:
    friend class DigRecordSlab;

    long m_ttl;
};
