/*
 * Identity is the BSD name alone: unnamed interfaces equal nothing, not even themselves.
 */
#include "Kestrane/KRInterface.h"

bool KRInterface::isEqualToInterface(const KRInterface &other) const
{
    return m_bsdName.has_value() && m_bsdName == other.m_bsdName;
}

std::size_t KRInterface::hash() const
{
    return m_bsdName ? std::hash<std::string> {}(*m_bsdName) : 0;
}
