#pragma once

#include <pfui/Object.h>
#include <pfui/PlatformUIExport.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pfui {

// The plain-text type of the pasteboard.
PFUI_EXPORT extern const char *const PasteboardTypeString;

// The general pasteboard on the Qt clipboard. Only plain text is carried:
// declaring types clears the clipboard, and a string set for the string type
// becomes its text. Main thread only, like the clipboard.
class PFUI_EXPORT Pasteboard : public Object
{
public:
    static std::shared_ptr<Pasteboard> generalPasteboard();

    // Clears the pasteboard and announces the types that follow; returns
    // the new change count. The owner is not kept.
    long declareTypes(const std::vector<std::string> &types,
                      const std::shared_ptr<Object> &owner = nullptr);
    // Sets the string for a declared type; false for a type not declared
    // or not carried.
    bool setString(const std::string &value, const std::string &type);
    // The clipboard's text for the string type; none when it holds none.
    std::optional<std::string> stringForType(const std::string &type) const;
    long changeCount() const { return m_changeCount; }

private:
    std::vector<std::string> m_declared;
    long m_changeCount = 0;
};

} // namespace pfui
