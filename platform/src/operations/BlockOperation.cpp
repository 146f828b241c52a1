/*
 * Runs a list of callables one after another, in the order they were added, on the thread that
 * calls main().
 */
#include "pf/BlockOperation.h"

namespace pf {

BlockOperation::BlockOperation(std::function<void()> block)
{
    if (block)
        m_blocks.push_back(std::move(block));
}

std::shared_ptr<BlockOperation> BlockOperation::create(std::function<void()> block)
{
    return std::make_shared<BlockOperation>(std::move(block));
}

void BlockOperation::addExecutionBlock(std::function<void()> block)
{
    if (!block || isExecuting() || isFinished())
        return;
    std::lock_guard lock(m_blocksMutex);
    m_blocks.push_back(std::move(block));
}

std::vector<std::function<void()>> BlockOperation::executionBlocks() const
{
    std::lock_guard lock(m_blocksMutex);
    return m_blocks;
}

void BlockOperation::main()
{
    // Loops over a copy taken under the mutex, so the lock is not held while the blocks run.
    for (const auto &block : executionBlocks())
        block();
}

} // namespace pf
