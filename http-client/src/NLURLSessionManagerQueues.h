#pragma once

#include <pf/DispatchGroup.h>
#include <pf/DispatchQueue.h>

#include <memory>

// The process-wide queues and group of the session managers, each made once.
namespace nl::session {

// Serial: the session creates one task at a time.
const std::shared_ptr<pf::DispatchQueue> &creationQueue();
// Concurrent: where completed tasks' bodies are decoded.
const std::shared_ptr<pf::DispatchQueue> &processingQueue();
// The completion handlers of managers that set no group of their own.
const std::shared_ptr<pf::DispatchGroup> &completionGroup();

} // namespace nl::session
