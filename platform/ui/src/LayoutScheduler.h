#pragma once

#include <memory>

namespace pfui {

class View;

// Gathers the layout requests of one turn of the event loop and runs one
// layout pass over each affected view tree when the loop comes round.
class LayoutScheduler
{
public:
    static void schedule(const std::shared_ptr<View> &view);
    // Runs the pending passes now.
    static void flush();
};

} // namespace pfui
