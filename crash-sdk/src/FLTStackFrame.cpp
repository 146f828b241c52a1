/*
 * Builds shared stack frames and renders one as text; each factory starts from a default frame and
 * sets only what its caller passes in.
 */
#include "Faultline/FLTStackFrame.h"

#include <cstdio>

std::shared_ptr<FLTStackFrame> FLTStackFrame::stackFrame()
{
    return std::make_shared<FLTStackFrame>();
}

std::shared_ptr<FLTStackFrame> FLTStackFrame::stackFrameWithAddress(uint64_t address)
{
    auto frame = stackFrame();
    frame->address = address;
    return frame;
}

std::shared_ptr<FLTStackFrame> FLTStackFrame::stackFrameWithSymbol(const std::string &symbol)
{
    auto frame = stackFrame();
    frame->symbol = symbol;
    frame->rawSymbol = symbol;
    return frame;
}

std::string FLTStackFrame::description() const
{
    // snprintf cuts longer text at 1023 characters and still terminates it, so a very long path or
    // symbol only shortens the description.
    char text[1024];
    const char *symbolText = symbol ? symbol->c_str() : "(null)";
    if (fileName)
        snprintf(text, sizeof text, "{[0x%llx] %s - %s:%u}",
                 static_cast<unsigned long long>(address), fileName->c_str(), symbolText,
                 lineNumber);
    else
        snprintf(text, sizeof text, "{[0x%llx + %u] %s}", static_cast<unsigned long long>(address),
                 lineNumber, symbolText);
    return text;
}
