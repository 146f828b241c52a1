#include "pf/Operation.h"

#include <algorithm>

namespace pf {

namespace {

const char *const kIsReady = "isReady";
const char *const kIsExecuting = "isExecuting";
const char *const kIsFinished = "isFinished";
const char *const kIsCancelled = "isCancelled";

// How an operation's state key is read (through the virtual getter, so that
// subclasses keeping their own state are read right).
template<bool (Operation::*Getter)() const>
std::any readState(const Observable &object)
{
    return std::any((static_cast<const Operation &>(object).*Getter)());
}

// One table for every operation: an operation is made for each request, and
// getters of its own would cost it a table and four entries.
const Observable::ValueReaders &stateReaders()
{
    static const Observable::ValueReaders readers = {
        {kIsReady, &readState<&Operation::isReady>},
        {kIsExecuting, &readState<&Operation::isExecuting>},
        {kIsFinished, &readState<&Operation::isFinished>},
        {kIsCancelled, &readState<&Operation::isCancelled>},
    };
    return readers;
}

} // namespace

Operation::Operation()
{
    setValueReaders(stateReaders());
    // The operation hears its own "isFinished" like anyone else, so that the
    // completion block and the waiters follow subclasses that keep their own
    // state as well as this class's helpers. The completion block runs first
    // of all; waiters wake last, once every observer knows.
    m_finishedObservation = addObserver(kIsFinished, ObservingOptionNone, nullptr,
                                        [this](const ObservedChange &) { handleFinishedNotice(); });
    m_waitersObservation
        = addTrailingObserver(kIsFinished, [this](const ObservedChange &) { wakeWaiters(); });
}

Operation::~Operation()
{
    m_finishedObservation.remove();
    m_waitersObservation.remove();
    std::vector<Dependency> dependencies;
    {
        std::lock_guard lock(m_mutex);
        dependencies.swap(m_dependencies);
    }
}

void Operation::start()
{
    if (isFinished() || isExecuting())
        return;
    if (!isCancelled() && !isReady())
        return;
    if (m_started.exchange(true))
        return;
    if (isCancelled()) {
        finish();
        return;
    }
    setExecuting(true);
    main();
    if (!isAsynchronous())
        finish();
}

void Operation::main()
{ }

void Operation::cancel()
{
    if (isFinished() || m_cancelRequested.exchange(true))
        return;
    willChangeValueForKey(kIsCancelled);
    m_cancelled.store(true);
    didChangeValueForKey(kIsCancelled);
    updateReadiness();
}

bool Operation::isReady() const
{
    return m_ready.load();
}

bool Operation::isExecuting() const
{
    return m_executing.load();
}

bool Operation::isFinished() const
{
    return m_finished.load();
}

bool Operation::isAsynchronous() const
{
    return false;
}

bool Operation::isCancelled() const
{
    return m_cancelled.load();
}

void Operation::addDependency(const std::shared_ptr<Operation> &operation)
{
    if (!operation || operation.get() == this)
        return;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &dependency : m_dependencies) {
            if (dependency.operation == operation)
                return;
        }
    }
    // Held weakly: a dependant that is going away must not be revived, and
    // an operation made without shared ownership is followed through `this`.
    std::weak_ptr<Operation> weakSelf = weak_from_this();
    const bool shared = !weakSelf.expired();
    auto onChange = [weakSelf, shared, self = this](const ObservedChange &) {
        if (!shared) {
            self->updateReadiness();
            return;
        }
        if (auto strong = weakSelf.lock())
            strong->updateReadiness();
    };
    Dependency dependency {
        operation, operation->addObserver(kIsFinished, ObservingOptionNone, nullptr, onChange),
        operation->addObserver(kIsCancelled, ObservingOptionNone, nullptr, onChange)};
    {
        std::lock_guard lock(m_mutex);
        m_dependencies.push_back(std::move(dependency));
    }
    updateReadiness();
}

void Operation::removeDependency(const std::shared_ptr<Operation> &operation)
{
    std::vector<Dependency> removed;
    {
        std::lock_guard lock(m_mutex);
        auto split = std::stable_partition(
            m_dependencies.begin(), m_dependencies.end(),
            [&](const Dependency &dependency) { return dependency.operation != operation; });
        std::move(split, m_dependencies.end(), std::back_inserter(removed));
        m_dependencies.erase(split, m_dependencies.end());
    }
    if (!removed.empty()) {
        removed.clear();
        updateReadiness();
    }
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<Operation>> operations;
    for (const auto &dependency : m_dependencies)
        operations.push_back(dependency.operation);
    return operations;
}

void Operation::setCompletionBlock(std::function<void()> block)
{
    std::lock_guard lock(m_mutex);
    m_completionBlock = std::move(block);
}

std::function<void()> Operation::completionBlock() const
{
    std::lock_guard lock(m_mutex);
    return m_completionBlock;
}

void Operation::setName(std::string name)
{
    std::lock_guard lock(m_mutex);
    m_name = std::move(name);
}

std::string Operation::name() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}

void Operation::waitUntilFinished()
{
    std::unique_lock lock(m_doneMutex);
    m_doneChanged.wait(lock, [this] { return m_done; });
}

bool Operation::waitUntilFinishedFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_doneMutex);
    return m_doneChanged.wait_for(lock, timeout, [this] { return m_done; });
}

void Operation::setExecuting(bool executing)
{
    if (m_executing.load() == executing)
        return;
    willChangeValueForKey(kIsExecuting);
    m_executing.store(executing);
    didChangeValueForKey(kIsExecuting);
}

void Operation::setFinished(bool finished)
{
    if (m_finished.load() == finished)
        return;
    willChangeValueForKey(kIsFinished);
    m_finished.store(finished);
    didChangeValueForKey(kIsFinished);
}

void Operation::finish()
{
    if (m_finishing.exchange(true))
        return;
    const bool wasExecuting = m_executing.load();
    if (wasExecuting)
        willChangeValueForKey(kIsExecuting);
    willChangeValueForKey(kIsFinished);
    m_executing.store(false);
    m_finished.store(true);
    if (wasExecuting)
        didChangeValueForKey(kIsExecuting);
    didChangeValueForKey(kIsFinished);
}

bool Operation::claimForQueue()
{
    if (isFinished() || isExecuting())
        return false;
    return !m_enqueued.exchange(true);
}

void Operation::updateReadiness()
{
    // The dependencies' state is read without holding a lock (their getters
    // may take locks of their own). Each reading takes a generation: one
    // that was overtaken by a newer reading tries again, and one that stored
    // a change looks again when a newer reading went by in the meantime, as
    // that one compared against the value this one was about to replace.
    for (;;) {
        std::uint64_t generation;
        {
            std::lock_guard lock(m_readinessMutex);
            generation = m_readinessGeneration;
        }
        const bool ready = computeReadiness();
        {
            std::lock_guard lock(m_readinessMutex);
            if (generation != m_readinessGeneration)
                continue;
            generation = ++m_readinessGeneration;
            if (ready == m_ready.load())
                return;
        }
        willChangeValueForKey(kIsReady);
        m_ready.store(ready);
        didChangeValueForKey(kIsReady);
        std::lock_guard lock(m_readinessMutex);
        if (generation == m_readinessGeneration)
            return;
    }
}

bool Operation::computeReadiness() const
{
    if (isCancelled())
        return true;
    const auto operations = dependencies();
    return std::all_of(operations.begin(), operations.end(), [](const auto &operation) {
        return operation->isFinished() || operation->isCancelled();
    });
}

void Operation::handleFinishedNotice()
{
    if (!isFinished() || m_finishHandled.exchange(true))
        return;
    std::function<void()> block;
    {
        std::lock_guard lock(m_mutex);
        block.swap(m_completionBlock);
    }
    if (block)
        block();
}

void Operation::wakeWaiters()
{
    if (!m_finishHandled.load())
        return;
    std::lock_guard lock(m_doneMutex);
    m_done = true;
    m_doneChanged.notify_all();
}

} // namespace pf
