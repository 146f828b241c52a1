#pragma once

// A scratch directory for harnesses whose readers take a path, made once
// per process and removed at exit. Memory-backed where there is such a
// directory: every input is written, and often synced, at least once.
#include <pf/Files.h>
#include <pf/Log.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzz {

// Never destroyed: the clean-up at exit still needs it. Also silences the
// log: each damaged input logs a line, and millions of them say nothing.
inline const std::string &scratchDirectory()
{
    static const std::string *directory = [] {
        char shared[] = "/dev/shm/corvane-fuzz-XXXXXX";
        char temporary[] = "/tmp/corvane-fuzz-XXXXXX";
        const char *made = ::mkdtemp(shared);
        if (!made)
            made = ::mkdtemp(temporary);
        if (!made)
            std::abort();
        auto *path = new std::string(made);
        std::atexit([] { pf::files::removeItem(scratchDirectory()); });
        pf::log::setSink([](pf::log::Level, std::string_view, std::string_view) {});
        return path;
    }();
    return *directory;
}

// Writes the input to `path`; a harness cannot go on when that fails.
inline void writeInput(const std::string &path, const std::uint8_t *data, std::size_t size)
{
    if (pf::files::writeFileAtomically(
            path, std::string_view(reinterpret_cast<const char *>(data), size)))
        std::abort();
}

} // namespace fuzz
