#pragma once

#include "pf/Coder.h"
#include "pf/Data.h"
#include "pf/PlatformExport.h"

#include <memory>
#include <optional>

namespace pf {

// Writes an object and the objects it holds into archive bytes (a binary
// property list), and makes them again from such bytes. Archives are for
// copies inside the program and its own files, not for exchange.
class PF_EXPORT KeyedArchiver
{
public:
    KeyedArchiver() = delete;

    // The archive of the object; nullopt (reason in *error) when a value it
    // encoded has no property-list form.
    static std::optional<Data> archivedData(const SecureCoding &object, OptError *error = nullptr);
};

class PF_EXPORT KeyedUnarchiver
{
public:
    KeyedUnarchiver() = delete;

    // The archived object, when its class and those of the objects in it
    // are allowed; nullptr with the reason in *error otherwise.
    static std::shared_ptr<SecureCoding> unarchivedObject(const Data &archive,
                                                          const Coder::ClassSet &allowedClasses,
                                                          OptError *error = nullptr);

    template<typename T>
    static std::shared_ptr<T> unarchivedObjectOfClass(const Data &archive,
                                                      const Coder::ClassSet &allowedClasses,
                                                      OptError *error = nullptr)
    {
        return std::dynamic_pointer_cast<T>(unarchivedObject(archive, allowedClasses, error));
    }
};

} // namespace pf
