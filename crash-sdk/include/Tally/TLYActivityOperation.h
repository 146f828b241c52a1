#pragma once

#include "Tally/TLYActivity.h"

#include "pf/Operation.h"

#include <memory>
#include <string>

// An operation that holds an activity from its creation until it runs: made
// dependent on the work it covers, it ends the activity when that is done.
class TLYActivityOperation : public pf::Operation
{
public:
    static std::shared_ptr<TLYActivityOperation>
    operationByStartingActivityName(const std::string &reason, std::uint64_t options);
    TLYActivity &activity() { return *m_activity; }

protected:
    void main() override;

private:
    std::unique_ptr<TLYActivity> m_activity;
};
