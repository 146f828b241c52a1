#pragma once

#include "pf/Error.h"
#include "pf/PlatformExport.h"
#include "pf/SecureCoding.h"
#include "pf/Value.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pf {

// One object's record in a keyed archive: plain values and nested objects
// under string keys, the property names of the object's class.
//
// Decoding is secure: an object is made only when its recorded class is
// one that the caller allows, and only through the factory that the class
// registered. A value of an unexpected type reads as missing. A coder is
// used by one thread at a time; the class registry is thread-safe.
class PF_EXPORT Coder
{
public:
    using Factory = std::function<std::shared_ptr<SecureCoding>(const Coder &coder)>;
    using ClassSet = std::set<std::string, std::less<>>;

    // A coder to encode into.
    Coder() = default;

    // Makes objects of `className` when an archive holds one.
    static void registerClass(const std::string &className, Factory factory);

    void encodeValue(const std::string &key, Value value);
    void encodeObject(const std::string &key, const SecureCoding &object);
    void encodeObjects(const std::string &key,
                       const std::vector<std::shared_ptr<SecureCoding>> &objects);

    bool containsValueForKey(const std::string &key) const;
    // The value under the key; nullptr when there is none.
    const Value *decodeValue(const std::string &key) const;
    // The object under the key, made through its class's factory; nullptr
    // when there is none, its class is not allowed or not registered (the
    // reason goes to error()).
    std::shared_ptr<SecureCoding> decodeObject(const std::string &key,
                                               const ClassSet &allowedClasses) const;
    // A list of objects; nullopt when there is none or one cannot be made.
    std::optional<std::vector<std::shared_ptr<SecureCoding>>>
    decodeObjects(const std::string &key, const ClassSet &allowedClasses) const;

    // The first decoding failure, if any.
    const OptError &error() const { return m_error; }

    // The record as a value, and a coder over a recorded value, for the
    // archiver and the unarchiver.
    Value record(const std::string &className) const;
    static std::shared_ptr<SecureCoding>
    objectFromRecord(const Value &record, const ClassSet &allowedClasses, OptError *error);

private:
    Dictionary m_values;
    Dictionary m_objects;
    mutable OptError m_error;
};

} // namespace pf
