#pragma once

#include "Faultline/FLTFileManager.h"

#include <functional>
#include <mutex>
#include <string>

// The launch marker as one process holds it. Instances of the program that
// start at the same time share the one marker file: each holds a shared
// flock on it from its start until its first main-queue turn. A marker that
// no process holds was left by a launch that died early; one still held
// belongs to a start under way in another instance, which a new start must
// neither take for a failed launch nor remove. Every step runs under the
// exclusive lock of the marker's directory (FLTFileManager::guardDirectory),
// so that the steps of two instances never interleave. Safe from any thread.
class FLTLaunchMarker
{
public:
    // Creates the marker at `path` (write-only, created, truncated, mode
    // 0644) and holds it until release() or the end of the process.
    bool create(const std::string &path);
    // Whether a marker at `path` was left by a launch that no running
    // process holds.
    bool abandoned(const std::string &path) const;
    // Lets go of this process's hold. The marker goes, through `remove`,
    // unless another running instance holds it; false only when `remove`
    // failed.
    bool release(const std::string &path, const std::function<bool(const std::string &)> &remove);

private:
    mutable std::mutex m_mutex;
    TRLFileLock m_hold;
};
