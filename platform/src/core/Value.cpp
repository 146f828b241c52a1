#include "pf/Value.h"

#include "pf/Strings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pf {

struct Value::Storage
{
    std::variant<std::monostate, bool, std::int64_t, double, std::string, pf::Data, pf::Date,
                 pf::Array, pf::Dictionary>
        v;
};

namespace {

const Value &sharedNull()
{
    static const Value null;
    return null;
}

std::int64_t clampUnsigned(unsigned long long u)
{
    constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(u, max));
}

} // namespace

Value::Value() : m_storage(std::make_unique<Storage>())
{ }
Value::Value(std::nullptr_t) : Value()
{ }
Value::Value(bool b) : Value()
{
    m_storage->v = b;
}
Value::Value(int i) : Value(static_cast<long long>(i))
{ }
Value::Value(long i) : Value(static_cast<long long>(i))
{ }
Value::Value(long long i) : Value()
{
    m_storage->v = static_cast<std::int64_t>(i);
}
Value::Value(unsigned u) : Value(static_cast<long long>(u))
{ }
Value::Value(unsigned long u) : Value(static_cast<unsigned long long>(u))
{ }
Value::Value(unsigned long long u) : Value()
{
    // Values above the signed range are kept as reals rather than wrapped.
    if (u > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
        m_storage->v = static_cast<double>(u);
    else
        m_storage->v = clampUnsigned(u);
}
Value::Value(double d) : Value()
{
    m_storage->v = d;
}
Value::Value(const char *s) : Value()
{
    if (s)
        m_storage->v = std::string(s);
}
Value::Value(std::string s) : Value()
{
    m_storage->v = std::move(s);
}
Value::Value(std::string_view s) : Value(std::string(s))
{ }
Value::Value(pf::Data d) : Value()
{
    m_storage->v = std::move(d);
}
Value::Value(pf::Date d) : Value()
{
    m_storage->v = d;
}
Value::Value(pf::Array a) : Value()
{
    m_storage->v = std::move(a);
}
Value::Value(pf::Dictionary d) : Value()
{
    m_storage->v = std::move(d);
}
Value::Value(std::initializer_list<Value> items) : Value(pf::Array(items))
{ }

Value::Value(const Value &other) : m_storage(std::make_unique<Storage>(*other.m_storage))
{ }
Value::Value(Value &&other) noexcept : m_storage(std::move(other.m_storage))
{
    other.m_storage = std::make_unique<Storage>();
}
Value &Value::operator=(const Value &other)
{
    if (this != &other)
        m_storage = std::make_unique<Storage>(*other.m_storage);
    return *this;
}
Value &Value::operator=(Value &&other) noexcept
{
    std::swap(m_storage, other.m_storage);
    return *this;
}
Value::~Value() = default;

Value::Type Value::type() const
{
    return static_cast<Type>(m_storage->v.index());
}

const bool *Value::boolIf() const
{
    return std::get_if<bool>(&m_storage->v);
}
const std::int64_t *Value::integerIf() const
{
    return std::get_if<std::int64_t>(&m_storage->v);
}
const double *Value::realIf() const
{
    return std::get_if<double>(&m_storage->v);
}
const std::string *Value::stringIf() const
{
    return std::get_if<std::string>(&m_storage->v);
}
const pf::Data *Value::dataIf() const
{
    return std::get_if<pf::Data>(&m_storage->v);
}
const pf::Date *Value::dateIf() const
{
    return std::get_if<pf::Date>(&m_storage->v);
}
const pf::Array *Value::arrayIf() const
{
    return std::get_if<pf::Array>(&m_storage->v);
}
pf::Array *Value::arrayIf()
{
    return std::get_if<pf::Array>(&m_storage->v);
}
const pf::Dictionary *Value::dictionaryIf() const
{
    return std::get_if<pf::Dictionary>(&m_storage->v);
}
pf::Dictionary *Value::dictionaryIf()
{
    return std::get_if<pf::Dictionary>(&m_storage->v);
}

std::int64_t Value::toInteger(std::int64_t fallback) const
{
    if (auto b = boolIf())
        return *b ? 1 : 0;
    if (auto i = integerIf())
        return *i;
    if (auto d = realIf()) {
        if (std::isnan(*d))
            return 0;
        if (*d >= 9.2233720368547758e18)
            return std::numeric_limits<std::int64_t>::max();
        if (*d <= -9.2233720368547758e18)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(*d);
    }
    if (auto s = stringIf())
        return str::longLongValue(*s);
    return fallback;
}

double Value::toReal(double fallback) const
{
    if (auto b = boolIf())
        return *b ? 1.0 : 0.0;
    if (auto i = integerIf())
        return static_cast<double>(*i);
    if (auto d = realIf())
        return *d;
    if (auto s = stringIf())
        return str::doubleValue(*s);
    return fallback;
}

bool Value::toBool(bool fallback) const
{
    if (auto b = boolIf())
        return *b;
    if (auto i = integerIf())
        return *i != 0;
    if (auto d = realIf())
        return *d != 0.0;
    if (auto s = stringIf())
        return str::boolValue(*s);
    return fallback;
}

std::string Value::toString(std::string_view fallback) const
{
    if (auto s = stringIf())
        return *s;
    return std::string(fallback);
}

const Value &Value::operator[](std::string_view key) const
{
    if (auto d = dictionaryIf())
        return d->get(key);
    return sharedNull();
}

const Value &Value::operator[](std::size_t index) const
{
    if (auto a = arrayIf(); a && index < a->size())
        return (*a)[index];
    return sharedNull();
}

std::size_t Value::size() const
{
    if (auto a = arrayIf())
        return a->size();
    if (auto d = dictionaryIf())
        return d->size();
    return 0;
}

bool Value::operator==(const Value &other) const
{
    return m_storage->v == other.m_storage->v;
}

const Value &Value::null()
{
    return sharedNull();
}

Dictionary::Dictionary(std::initializer_list<Entry> entries)
{
    for (const auto &entry : entries)
        set(entry.first, entry.second);
}

bool Dictionary::contains(std::string_view key) const
{
    return find(key) != nullptr;
}

const Value *Dictionary::find(std::string_view key) const
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [key](const Entry &e) { return e.first == key; });
    return it == m_entries.end() ? nullptr : &it->second;
}

Value *Dictionary::find(std::string_view key)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [key](const Entry &e) { return e.first == key; });
    return it == m_entries.end() ? nullptr : &it->second;
}

const Value &Dictionary::get(std::string_view key) const
{
    const Value *v = find(key);
    return v ? *v : sharedNull();
}

void Dictionary::set(std::string key, Value value)
{
    if (Value *existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    m_entries.emplace_back(std::move(key), std::move(value));
}

bool Dictionary::remove(std::string_view key)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [key](const Entry &e) { return e.first == key; });
    if (it == m_entries.end())
        return false;
    m_entries.erase(it);
    return true;
}

std::vector<std::string> Dictionary::keys() const
{
    std::vector<std::string> result;
    result.reserve(m_entries.size());
    for (const auto &entry : m_entries)
        result.push_back(entry.first);
    return result;
}

} // namespace pf
