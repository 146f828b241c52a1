#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One frame of a recorded stack, as the next launch resolves it.
class FLTStackFrame
{
public:
    static std::shared_ptr<FLTStackFrame> stackFrame();
    static std::shared_ptr<FLTStackFrame> stackFrameWithAddress(uint64_t address);
    // Sets both the symbol and the raw symbol.
    static std::shared_ptr<FLTStackFrame> stackFrameWithSymbol(const std::string &symbol);

    std::optional<std::string> symbol; // demangled when there is a demangled form
    std::optional<std::string> rawSymbol; // as the symbol table names it
    std::optional<std::string> library; // last path component of the image
    std::optional<std::string> fileName;
    uint32_t lineNumber = 0;
    uint64_t offset = 0; // from the symbol's start
    uint64_t address = 0; // as recorded
    // The address is the instruction itself (a thread's innermost frame),
    // not a return address.
    bool exact = false;

    std::string description() const;
};
