#include "NLURLSessionManagerQueues.h"

namespace nl::session {

const std::shared_ptr<pf::DispatchQueue> &creationQueue()
{
    // Never destroyed: network and queue threads may still use it while
    // the process exits.
    static const auto *queue = new std::shared_ptr(pf::DispatchQueue::create(
        "org.netloom.networking.session.manager.creation", pf::DispatchQueue::Kind::Serial));
    return *queue;
}

const std::shared_ptr<pf::DispatchQueue> &processingQueue()
{
    // Never destroyed: network and queue threads may still use it while
    // the process exits.
    static const auto *queue = new std::shared_ptr(pf::DispatchQueue::create(
        "org.netloom.networking.session.manager.processing", pf::DispatchQueue::Kind::Concurrent));
    return *queue;
}

const std::shared_ptr<pf::DispatchGroup> &completionGroup()
{
    // Never destroyed: network and queue threads may still use it while
    // the process exits.
    static const auto *group = new std::shared_ptr(std::make_shared<pf::DispatchGroup>());
    return *group;
}

} // namespace nl::session
