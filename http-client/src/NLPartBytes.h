#pragma once

#include <pf/Data.h>

#include <memory>

// The copies a form makes of the bytes its parts are given (the caller keeps
// its own), in buffers kept from parts already sent. A client that uploads
// again and again would otherwise take a fresh buffer for every body and
// give it back once the body is sent; glibc hands the space of a large
// buffer freed at the top of its heap back to the system, and the next body
// faults it in again page by page, on the thread that builds requests.
//
// Buffers come back from whichever thread lets go of a part last; the kept
// ones are bounded in size and in number of bytes. Thread-safe.
class NLPartBytes
{
public:
    static std::shared_ptr<const pf::Data> copyOf(const pf::Data &bytes);
};
