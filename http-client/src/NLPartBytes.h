#pragma once

#include <pf/Data.h>

#include <memory>

// The copies a form makes of the bytes its parts are given (the caller keeps
// its own), in buffers kept from parts and bodies already sent, given back
// by whichever thread lets go of a part last. Thread-safe.
class NLPartBytes
{
public:
    static std::shared_ptr<const pf::Data> copyOf(const pf::Data &bytes);
};
