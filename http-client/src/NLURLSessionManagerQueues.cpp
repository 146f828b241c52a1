#include "NLURLSessionManagerQueues.h"

namespace nl::session {

const std::shared_ptr<pf::DispatchQueue> &creationQueue()
{
    static const auto queue = pf::DispatchQueue::create(
        "org.netloom.networking.session.manager.creation", pf::DispatchQueue::Kind::Serial);
    return queue;
}

const std::shared_ptr<pf::DispatchQueue> &processingQueue()
{
    static const auto queue = pf::DispatchQueue::create(
        "org.netloom.networking.session.manager.processing", pf::DispatchQueue::Kind::Concurrent);
    return queue;
}

const std::shared_ptr<pf::DispatchGroup> &completionGroup()
{
    static const auto group = std::make_shared<pf::DispatchGroup>();
    return group;
}

} // namespace nl::session
