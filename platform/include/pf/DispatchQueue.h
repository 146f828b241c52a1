#pragma once

#include "pf/PlatformExport.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pf {

// A queue of work items. The main queue runs its work on the main thread,
// drained by the main run loop in its common modes (so also when Qt iterates
// the default GLib context), one item at a time in FIFO order. Global queues
// (one per quality of service) and concurrent queues run their work in
// parallel on one shared, growing thread pool; serial queues run theirs there
// too, one item at a time in FIFO order.
//
// Queues are shared objects; a queue with work pending stays alive until that
// work is done. sync() on the serial queue (or the main queue) that the caller
// is running on, directly or through a chain of sync calls, can never finish:
// it is a programming error and aborts with a message instead of hanging.
class PF_EXPORT DispatchQueue : public std::enable_shared_from_this<DispatchQueue>
{
public:
    using Work = std::function<void()>;

    enum class QualityOfService { UserInteractive, UserInitiated, Default, Utility, Background };
    enum class Kind { Main, Global, Serial, Concurrent };

    static std::shared_ptr<DispatchQueue> main();
    static std::shared_ptr<DispatchQueue> global(QualityOfService qos = QualityOfService::Default);
    static std::shared_ptr<DispatchQueue> create(std::string label, Kind kind = Kind::Serial,
                                                 QualityOfService qos = QualityOfService::Default);

    void async(Work work);
    // Runs the work on the queue and waits until it is done.
    void sync(const Work &work);
    // Waits `seconds`, then does async(work).
    void after(double seconds, Work work);

    const std::string &label() const;
    Kind kind() const;
    QualityOfService qualityOfService() const;

    static bool isMainThread();
    // The label of the queue whose work the caller is running; the main
    // queue's label on the main thread outside other queues' work; empty on
    // threads of our own making or of others.
    static std::string currentLabel();

    ~DispatchQueue();
    DispatchQueue(const DispatchQueue &) = delete;
    DispatchQueue &operator=(const DispatchQueue &) = delete;

private:
    struct Impl;
    DispatchQueue(std::string label, Kind kind, QualityOfService qos);
    void enqueue(Work work, std::vector<const DispatchQueue *> callers);
    void drainSerial();
    void drainMain();
    std::unique_ptr<Impl> m_impl;
};

} // namespace pf
