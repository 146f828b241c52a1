/*
 * Turns objects into nested dictionaries and back. Each object writes into a Coder of its own,
 * whose plain values and nested objects record() then wraps together with the class name. Reading
 * goes the other way: objectFromRecord() checks a record, finds the factory registered for its
 * class and runs it on a fresh Coder, from which the factory can decode nested objects in turn. A
 * class must therefore be registered before its records are read. The first failure met at each
 * level is kept in m_error and handed up to the level above.
 */
#include "pf/Coder.h"

#include "pf/Log.h"
#include "pf/SerializationErrors.h"

#include <map>
#include <mutex>

namespace pf {

namespace {

constexpr const char *kClassKey = "$class";
constexpr const char *kValuesKey = "$values";
constexpr const char *kObjectsKey = "$objects";

struct Registry
{
    std::mutex mutex;
    std::map<std::string, Coder::Factory, std::less<>> factories;
};

Registry &registry()
{
    // Built on first use, so a registerClass() call made during static initialisation finds it
    // ready.
    static Registry instance;
    return instance;
}

Coder::Factory factoryFor(const std::string &className)
{
    Registry &state = registry();
    std::lock_guard lock(state.mutex);
    const auto it = state.factories.find(className);
    // Returns a copy, so the factory runs after the lock is released. A factory that decodes
    // nested objects comes back here and would otherwise lock the mutex a second time.
    return it == state.factories.end() ? Coder::Factory() : it->second;
}

Error decodingError(const std::string &reason)
{
    return Error(kCocoaErrorDomain, kPropertyListReadCorruptError,
                 Dictionary {{kLocalizedDescriptionKey,
                              "The data couldn't be read because it isn't in the correct format."},
                             {kDebugDescriptionErrorKey, reason}});
}

} // namespace

void Coder::registerClass(const std::string &className, Factory factory)
{
    Registry &state = registry();
    std::lock_guard lock(state.mutex);
    // Registering a name again replaces its earlier factory.
    state.factories[className] = std::move(factory);
}

void Coder::encodeValue(const std::string &key, Value value)
{
    m_values.set(key, std::move(value));
}

void Coder::encodeObject(const std::string &key, const SecureCoding &object)
{
    // A separate coder keeps the object's keys apart from those of its parent.
    Coder nested;
    object.encodeWithCoder(nested);
    m_objects.set(key, nested.record(object.archiveClassName()));
}

void Coder::encodeObjects(const std::string &key,
                          const std::vector<std::shared_ptr<SecureCoding>> &objects)
{
    Array records;
    for (const std::shared_ptr<SecureCoding> &object : objects) {
        // Null entries leave no gap: {a, null, b} is stored as two records, so positions can
        // shift.
        if (!object)
            continue;
        Coder nested;
        object->encodeWithCoder(nested);
        records.push_back(nested.record(object->archiveClassName()));
    }
    m_objects.set(key, Value(std::move(records)));
}

bool Coder::containsValueForKey(const std::string &key) const
{
    return m_values.contains(key) || m_objects.contains(key);
}

const Value *Coder::decodeValue(const std::string &key) const
{
    return m_values.find(key);
}

std::shared_ptr<SecureCoding> Coder::decodeObject(const std::string &key,
                                                  const ClassSet &allowedClasses) const
{
    const Value *record = m_objects.find(key);
    // An absent key is no error: the result is null and m_error stays as it was.
    if (!record)
        return nullptr;
    OptError error;
    std::shared_ptr<SecureCoding> object = objectFromRecord(*record, allowedClasses, &error);
    if (!object && error && !m_error)
        m_error = error;
    return object;
}

std::optional<std::vector<std::shared_ptr<SecureCoding>>>
Coder::decodeObjects(const std::string &key, const ClassSet &allowedClasses) const
{
    const Value *records = m_objects.find(key);
    // A single record stored by encodeObject() is a dictionary, so it gives nullopt here, while an
    // empty stored array gives an empty vector.
    if (!records || !records->isArray())
        return std::nullopt;
    std::vector<std::shared_ptr<SecureCoding>> objects;
    for (const Value &record : *records->arrayIf()) {
        OptError error;
        std::shared_ptr<SecureCoding> object = objectFromRecord(record, allowedClasses, &error);
        if (!object) {
            if (error && !m_error)
                m_error = error;
            // One bad record fails the whole list: if the second of three cannot be decoded, the
            // third is not tried and the first is discarded.
            return std::nullopt;
        }
        objects.push_back(std::move(object));
    }
    return objects;
}

Value Coder::record(const std::string &className) const
{
    return Value(
        Dictionary {{kClassKey, className}, {kValuesKey, m_values}, {kObjectsKey, m_objects}});
}

std::shared_ptr<SecureCoding>
Coder::objectFromRecord(const Value &record, const ClassSet &allowedClasses, OptError *error)
{
    const auto failWith = [&](const std::string &reason) -> std::shared_ptr<SecureCoding> {
        log::warning("Coding", "%s", reason.c_str());
        if (error)
            *error = decodingError(reason);
        return nullptr;
    };
    // Indexing a missing key or a non-dictionary yields the shared null value, so any wrong shape
    // ends as a null pointer for the check below.
    const std::string *className = record[kClassKey].stringIf();
    const Dictionary *values = record[kValuesKey].dictionaryIf();
    const Dictionary *objects = record[kObjectsKey].dictionaryIf();
    if (!className || !values || !objects)
        return failWith("archive record is malformed");
    // Checked before the registry is asked, so a class outside the caller's set never has its
    // factory run, even when it is registered.
    if (!allowedClasses.contains(*className))
        return failWith("archived class " + *className + " is not allowed here");
    const Factory factory = factoryFor(*className);
    if (!factory)
        return failWith("archived class " + *className + " is unknown");
    Coder coder;
    coder.m_values = *values;
    coder.m_objects = *objects;
    std::shared_ptr<SecureCoding> object = factory(coder);
    if (!object) {
        // A reason recorded while decoding a nested object is passed up in preference to the
        // general one, so the caller learns of the innermost failure.
        if (error)
            *error = coder.m_error ? *coder.m_error
                                   : decodingError("archived " + *className + " cannot be decoded");
        return nullptr;
    }
    return object;
}

} // namespace pf
