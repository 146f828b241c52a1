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
    const std::string &data() const { return m_data; }
    long ttl() const { return m_ttl; }

private:
    std::string m_data;
    long m_ttl;
};
