#pragma once

#include "pf/PlatformExport.h"

#include "pf/Data.h"
#include "pf/Date.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pf {

class Value;
class Dictionary;
using Array = std::vector<Value>;

// The dynamic value of JSON and property-list content. Integers, reals and
// booleans stay apart: a stored `true` never reads back as the integer 1.
class PF_EXPORT Value
{
public:
    enum class Type { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary };

    Value();
    Value(std::nullptr_t);
    Value(bool b);
    Value(int i);
    Value(long i);
    Value(long long i);
    Value(unsigned u);
    Value(unsigned long u);
    Value(unsigned long long u);
    Value(double d);
    Value(const char *s);
    Value(std::string s);
    Value(std::string_view s);
    Value(pf::Data d);
    Value(pf::Date d);
    Value(pf::Array a);
    Value(pf::Dictionary d);
    Value(std::initializer_list<Value> items);

    Value(const Value &other);
    Value(Value &&other) noexcept;
    Value &operator=(const Value &other);
    Value &operator=(Value &&other) noexcept;
    ~Value();

    Type type() const;
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isInteger() || isReal() || isBool(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Typed access; nullptr when the value is of another type.
    const bool *boolIf() const;
    const std::int64_t *integerIf() const;
    const double *realIf() const;
    const std::string *stringIf() const;
    const pf::Data *dataIf() const;
    const pf::Date *dateIf() const;
    const pf::Array *arrayIf() const;
    pf::Array *arrayIf();
    const pf::Dictionary *dictionaryIf() const;
    pf::Dictionary *dictionaryIf();

    // Number readings as the platform's number object gives them: any of
    // bool, integer and real converts; strings read their leading number.
    std::int64_t toInteger(std::int64_t fallback = 0) const;
    double toReal(double fallback = 0.0) const;
    bool toBool(bool fallback = false) const;
    // The string, or the fallback for any other type.
    std::string toString(std::string_view fallback = {}) const;

    // Dictionary lookup; a shared null value for a missing key or a
    // non-dictionary receiver.
    const Value &operator[](std::string_view key) const;
    // Array element; a shared null value when out of range.
    const Value &operator[](std::size_t index) const;
    std::size_t size() const;

    bool operator==(const Value &other) const;

    static const Value &null();

private:
    // Data, dates, arrays and dictionaries: behind one pointer.
    struct Storage;
    using Slot = std::variant<std::monostate, bool, std::int64_t, double, std::string,
                              std::unique_ptr<Storage>>;

    template<typename T>
    T *alternative() const;

    // Null, booleans, numbers and strings live in the value itself, so the
    // common small values cost no allocation (short strings none at all).
    Slot m_slot;
};

// A dictionary from string keys to values that keeps insertion order.
// Setting an existing key replaces its value in place.
class PF_EXPORT Dictionary
{
public:
    using Entry = std::pair<std::string, Value>;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);
    // Takes entries whose keys are all different, in their order; a reader
    // that has already made them so pays no search per key.
    static Dictionary fromDistinctEntries(std::vector<Entry> entries);

    bool contains(std::string_view key) const;
    const Value *find(std::string_view key) const;
    Value *find(std::string_view key);
    const Value &get(std::string_view key) const;
    void set(std::string key, Value value);
    bool remove(std::string_view key);
    void clear() { m_entries.clear(); }

    std::vector<std::string> keys() const;
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

    bool operator==(const Dictionary &other) const = default;

private:
    std::vector<Entry> m_entries;
};

} // namespace pf
