/*
 * Begins an activity when the operation is created and ends it when the operation runs, so it
 * covers the wait in between.
 */
#include "Tally/TLYActivityOperation.h"

std::shared_ptr<TLYActivityOperation>
TLYActivityOperation::operationByStartingActivityName(const std::string &reason,
                                                      std::uint64_t options)
{
    auto operation = std::make_shared<TLYActivityOperation>();
    operation->m_activity = TLYActivity::beginActivity(reason, options);
    return operation;
}

void TLYActivityOperation::main()
{
    m_activity->end();
}
