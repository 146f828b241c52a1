#pragma once

#include "pf/PlatformExport.h"

#include <string>

namespace pf {

class Coder;

// An object that can write itself into a keyed archive and be made again
// from one (pf::KeyedArchiver, pf::KeyedUnarchiver). A class that can be
// decoded registers a factory under its archive class name
// (pf::Coder::registerClass).
class PF_EXPORT SecureCoding
{
public:
    virtual ~SecureCoding() = default;

    // The name the archive records for the object's class.
    virtual std::string archiveClassName() const = 0;
    virtual void encodeWithCoder(Coder &coder) const = 0;
};

} // namespace pf
