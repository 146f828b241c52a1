/*
 * Computes the seconds between sending and reply, or a fixed marker value when either date is
 * missing.
 */
#include "Kestrane/PingPacket.h"

double PingPacket::timeInterval() const
{
    if (!m_receivedDate || !m_sentDate)
        return PingPacketUnknowTimeInterval;
    return m_receivedDate->timeIntervalSince(*m_sentDate);
}
