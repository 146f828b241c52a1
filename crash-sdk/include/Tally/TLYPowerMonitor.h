#pragma once

#include <functional>
#include <memory>

// Whether the system saves power (the desktop's power-saver profile), and
// a callback when that changes. The program's monitor asks GIO's power
// profile monitor; tests make one that answers what they set. Safe from any
// thread; the callback runs on the GLib main context's thread.
class TLYPowerMonitor
{
public:
    virtual ~TLYPowerMonitor() = default;
    virtual bool powerSaverEnabled() const = 0;
    // One callback at a time; an empty one stops the calls.
    virtual void setChangeHandler(std::function<void()> handler) = 0;

    static std::shared_ptr<TLYPowerMonitor> systemMonitor();
};
