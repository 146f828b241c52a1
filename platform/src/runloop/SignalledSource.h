#pragma once

#include "pf/RunLoopSource.h"

#include <functional>
#include <utility>

namespace pf::detail {

// A run-loop source that any thread may signal; the handler then runs once on
// the loop's thread, the next time the loop is in one of the source's modes.
// Signals that arrive before the handler runs fold into one call.
class SignalledSource final : public RunLoopSource
{
public:
    explicit SignalledSource(std::function<void()> handler) : m_handler(std::move(handler)) { }
    void signal() { RunLoopSource::signal(); }

protected:
    void perform(unsigned) override { m_handler(); }

private:
    const std::function<void()> m_handler;
};

} // namespace pf::detail
