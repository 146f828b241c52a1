#pragma once

#include "pf/PlatformExport.h"

#include "pf/Error.h"
#include "pf/RunLoop.h"

#include <functional>
#include <memory>

namespace pf {

class FileDescriptorSource;

// Tells when the kernel's links, addresses or routes change. It listens on
// a netlink socket subscribed to those change groups and calls back on the
// run loop it is scheduled on, once per batch of changes that arrived
// together.
//
// Like every netlink socket, it watches the network namespace of the thread
// that created it.
class PF_EXPORT NetlinkMonitor
{
public:
    // What changed; combined as a bit mask.
    enum Change : unsigned {
        Links = 1u << 0,
        Addresses = 1u << 1,
        Routes = 1u << 2,
        // The kernel dropped notices (the socket's buffer overran): anything
        // may have changed.
        Lost = 1u << 3,
    };
    using Callback = std::function<void(unsigned changes)>;

    // nullptr (with the error set) when the socket cannot be made.
    static std::unique_ptr<NetlinkMonitor> create(Callback callback, OptError *error = nullptr);
    // Stops listening; no callback starts after this returns.
    ~NetlinkMonitor();

    NetlinkMonitor(const NetlinkMonitor &) = delete;
    NetlinkMonitor &operator=(const NetlinkMonitor &) = delete;

    void schedule(const std::shared_ptr<RunLoop> &runLoop, const RunLoopMode &mode);
    void unschedule(const std::shared_ptr<RunLoop> &runLoop, const RunLoopMode &mode);

private:
    struct State;
    explicit NetlinkMonitor(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::shared_ptr<FileDescriptorSource> m_source;
};

} // namespace pf
