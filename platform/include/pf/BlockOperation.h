#pragma once

#include "pf/PlatformExport.h"

#include "pf/Operation.h"

#include <functional>
#include <memory>
#include <vector>

namespace pf {

// An operation whose work is one or more functions, run one after another
// in the order they were added, on the thread that runs the operation.
class PF_EXPORT BlockOperation : public Operation
{
public:
    explicit BlockOperation(std::function<void()> block = {});
    static std::shared_ptr<BlockOperation> create(std::function<void()> block);

    // Only before the operation starts; later additions are ignored.
    void addExecutionBlock(std::function<void()> block);
    std::vector<std::function<void()>> executionBlocks() const;

protected:
    void main() override;

private:
    mutable std::mutex m_blocksMutex;
    std::vector<std::function<void()>> m_blocks;
};

} // namespace pf
