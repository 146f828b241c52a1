/*
 * Reports whether the desktop's power saver is on and calls a handler when that changes, using
 * GIO's power profile monitor. One shared instance is created on first use. The handler is guarded
 * by a mutex, as it may be replaced while a change is being delivered.
 */
#include "Tally/TLYPowerMonitor.h"

#include <gio/gio.h>

#include <mutex>

namespace {

class GioPowerMonitor : public TLYPowerMonitor
{
public:
    GioPowerMonitor() : m_monitor(g_power_profile_monitor_dup_default())
    {
        if (m_monitor)
            m_signal = g_signal_connect(m_monitor, "notify::power-saver-enabled",
                                        G_CALLBACK(&GioPowerMonitor::changed), this);
    }
    ~GioPowerMonitor() override
    {
        if (!m_monitor)
            return;
        // Disconnecting comes first: GIO's monitor is shared and may outlive this object, and a
        // later signal would then reach a dangling pointer.
        g_signal_handler_disconnect(m_monitor, m_signal);
        g_object_unref(m_monitor);
    }

    bool powerSaverEnabled() const override
    {
        // Without a monitor, the power saver counts as off.
        return m_monitor && g_power_profile_monitor_get_power_saver_enabled(m_monitor);
    }
    void setChangeHandler(std::function<void()> handler) override
    {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }

private:
    static void changed(GObject *, GParamSpec *, gpointer self)
    {
        auto *monitor = static_cast<GioPowerMonitor *>(self);
        // The handler is copied under the lock and called outside it, so it can call
        // setChangeHandler without deadlocking.
        std::function<void()> handler;
        {
            std::lock_guard lock(monitor->m_mutex);
            handler = monitor->m_handler;
        }
        if (handler)
            handler();
    }

    GPowerProfileMonitor *m_monitor;
    gulong m_signal = 0;
    std::mutex m_mutex;
    std::function<void()> m_handler;
};

} // namespace

std::shared_ptr<TLYPowerMonitor> TLYPowerMonitor::systemMonitor()
{
    static const std::shared_ptr<TLYPowerMonitor> monitor = std::make_shared<GioPowerMonitor>();
    return monitor;
}
