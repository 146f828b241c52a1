#include "NLPartBytes.h"

#include "NLKeptBuffers.h"

namespace {

void giveBack(const pf::Data *data)
{
    std::unique_ptr<pf::Data> owned(const_cast<pf::Data *>(data));
    nl::keptBuffers().giveBack(std::move(*owned));
}

} // namespace

std::shared_ptr<const pf::Data> NLPartBytes::copyOf(const pf::Data &bytes)
{
    // A fresh buffer too goes back to the store once sent, for the next.
    pf::Data buffer = nl::keptBuffers().take(bytes.size());
    buffer.assign(bytes.begin(), bytes.end());
    return std::shared_ptr<const pf::Data>(new pf::Data(std::move(buffer)), &giveBack);
}
