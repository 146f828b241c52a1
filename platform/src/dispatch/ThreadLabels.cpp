/*
 * Keeps a fixed table from thread ids to label pointers that other threads can read without a
 * lock. A thread claims an entry with its first non-null label and gives it back when it ends.
 * Scope sets a label and later puts the previous one back, so scopes nest.
 */
#include "pf/ThreadLabels.h"

#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>

namespace pf::threadlabels {

namespace {

struct Entry
{
    std::atomic<pid_t> tid {0};
    std::atomic<const char *> label {nullptr};
};

Entry g_entries[kCapacity];

// Gives the calling thread's entry back when the thread ends.
class OwnEntry
{
public:
    ~OwnEntry()
    {
        if (m_entry) {
            // The label is cleared before the id, so that the next thread to claim the entry does
            // not start out with this one's label.
            m_entry->label.store(nullptr, std::memory_order_release);
            m_entry->tid.store(0, std::memory_order_release);
        }
    }
    Entry *get()
    {
        if (!m_entry && !m_full)
            claim();
        return m_entry;
    }
    const char *current() const
    {
        return m_entry ? m_entry->label.load(std::memory_order_relaxed) : nullptr;
    }

private:
    void claim()
    {
        const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
        for (Entry &entry : g_entries) {
            pid_t expected = 0;
            if (entry.tid.compare_exchange_strong(expected, tid, std::memory_order_acq_rel)) {
                m_entry = &entry;
                return;
            }
        }
        // Remembered, so that a thread that found the table full does not search it again for each
        // label; it stays unlabelled.
        m_full = true;
    }

    Entry *m_entry = nullptr;
    bool m_full = false;
};

thread_local OwnEntry t_entry;

} // namespace

void setCurrent(const char *label)
{
    if (!label && !t_entry.current())
        return;
    if (Entry *entry = t_entry.get())
        entry->label.store(label, std::memory_order_release);
}

const char *labelOf(pid_t tid)
{
    // Zero marks a free entry and would match one.
    if (tid == 0)
        return nullptr;
    for (const Entry &entry : g_entries) {
        if (entry.tid.load(std::memory_order_acquire) == tid)
            return entry.label.load(std::memory_order_acquire);
    }
    return nullptr;
}

Scope::Scope(const char *label) : m_previous(t_entry.current())
{
    setCurrent(label);
}

Scope::~Scope()
{
    setCurrent(m_previous);
}

} // namespace pf::threadlabels
