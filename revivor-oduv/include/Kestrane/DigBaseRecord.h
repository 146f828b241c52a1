#pragma once

#include "Kestrane/KestraneExport.h"

#include <string>

// One line of dig's question section: owner name, class and type.
class KESTRANE_EXPORT DigBaseRecord
{
public:
    DigBaseRecord(std::string host, std::string queryClass, std::string type);
    virtual ~DigBaseRecord();

    const std::string &host() const { return m_host; }
    const std::string &queryClass() const { return m_queryClass; }
    const std::string &type() const { return m_type; }

private:
    std::string m_host;
    std::string m_queryClass;
    std::string m_type;
};
