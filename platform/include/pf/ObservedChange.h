#pragma once

#include "pf/PlatformExport.h"

#include <any>
#include <functional>
#include <string>

namespace pf {

class Observable;

// One change notice as an observer receives it. The values are empty unless
// the observer asked for them and the observed object can read the key.
struct PF_EXPORT ObservedChange
{
    const Observable *object = nullptr;
    std::string keyPath;
    std::any newValue;
    std::any oldValue;
    // The notice sent before the change (the "prior" option).
    bool isPrior = false;
    // The notice sent while the observer was being added (the "initial" option).
    bool isInitial = false;
    // Handed back exactly as the observer gave it when it registered.
    void *context = nullptr;

    // Typed views of the values; nullptr when empty or of another type.
    template<typename T>
    const T *newValueIf() const
    {
        return std::any_cast<T>(&newValue);
    }
    template<typename T>
    const T *oldValueIf() const
    {
        return std::any_cast<T>(&oldValue);
    }
};

using ObservationCallback = std::function<void(const ObservedChange &change)>;

} // namespace pf
