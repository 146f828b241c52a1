#pragma once

#include "Tally/TLYEvent.h"

#include <string>

// The previous run's crash, dated at the crash. States: 1 foreground,
// 2 background, anything else unknown.
class TLYCrashEvent : public TLYEvent
{
public:
    TLYCrashEvent(double crashTimestamp, int crashState);

    std::string name() const override;
    double timestamp() const override { return m_crashTimestamp; }
    std::optional<pf::Dictionary> dictionaryRepresentation() const override;
    std::string description() const override;

    static std::string payloadStringForCrashState(int crashState);
    double crashTimestamp() const { return m_crashTimestamp; }
    int crashState() const { return m_crashState; }

private:
    double m_crashTimestamp;
    int m_crashState;
};
