#pragma once

#include <pf/Value.h>

#include <optional>
#include <string>

// Reads stored ping choices from the standard user defaults.
class PersistentStore
{
public:
    // The integer or double stored under the key; none when nothing, or
    // anything but a number, is stored there (a text or a flag written by
    // hand counts as missing).
    static std::optional<pf::Value> storedNumber(const std::string &key);
};
