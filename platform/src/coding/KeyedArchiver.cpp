/*
 * Turns one object into a binary property list and back. The object fills a Coder whose record
 * carries its class name; reading parses that record and rebuilds the object, limited to the
 * allowed classes.
 */
#include "pf/KeyedArchiver.h"

#include "pf/PropertyList.h"

namespace pf {

std::optional<Data> KeyedArchiver::archivedData(const SecureCoding &object, OptError *error)
{
    Coder coder;
    object.encodeWithCoder(coder);
    return plist::serialize(coder.record(object.archiveClassName()), plist::Format::Binary, error);
}

std::shared_ptr<SecureCoding>
KeyedUnarchiver::unarchivedObject(const Data &archive, const Coder::ClassSet &allowedClasses,
                                  OptError *error)
{
    std::optional<Value> record = plist::parse(archive, error);
    if (!record)
        return nullptr;
    return Coder::objectFromRecord(*record, allowedClasses, error);
}

} // namespace pf
