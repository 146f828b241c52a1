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

// A null value has no storage: null values and moved-from values cost no
// allocation, and a move is a pointer hand-over.
Value::Value() = default;
Value::Value(std::nullptr_t) : Value()
{ }
Value::Value(bool b) : m_storage(std::make_unique<Storage>(Storage {b}))
{ }
Value::Value(int i) : Value(static_cast<long long>(i))
{ }
Value::Value(long i) : Value(static_cast<long long>(i))
{ }
Value::Value(long long i) : m_storage(std::make_unique<Storage>(Storage {std::int64_t(i)}))
{ }
Value::Value(unsigned u) : Value(static_cast<long long>(u))
{ }
Value::Value(unsigned long u) : Value(static_cast<unsigned long long>(u))
{ }
Value::Value(unsigned long long u)
{
    // Values above the signed range are kept as reals rather than wrapped.
    if (u > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
        m_storage = std::make_unique<Storage>(Storage {static_cast<double>(u)});
    else
        m_storage = std::make_unique<Storage>(Storage {clampUnsigned(u)});
}
Value::Value(double d) : m_storage(std::make_unique<Storage>(Storage {d}))
{ }
Value::Value(const char *s)
{
    if (s)
        m_storage = std::make_unique<Storage>(Storage {std::string(s)});
}
Value::Value(std::string s) : m_storage(std::make_unique<Storage>(Storage {std::move(s)}))
{ }
Value::Value(std::string_view s) : Value(std::string(s))
{ }
Value::Value(pf::Data d) : m_storage(std::make_unique<Storage>(Storage {std::move(d)}))
{ }
Value::Value(pf::Date d) : m_storage(std::make_unique<Storage>(Storage {d}))
{ }
Value::Value(pf::Array a) : m_storage(std::make_unique<Storage>(Storage {std::move(a)}))
{ }
Value::Value(pf::Dictionary d) : m_storage(std::make_unique<Storage>(Storage {std::move(d)}))
{ }
Value::Value(std::initializer_list<Value> items) : Value(pf::Array(items))
{ }

Value::Value(const Value &other)
    : m_storage(other.m_storage ? std::make_unique<Storage>(*other.m_storage) : nullptr)
{ }
Value::Value(Value &&other) noexcept : m_storage(std::move(other.m_storage))
{ }
Value &Value::operator=(const Value &other)
{
    if (this != &other)
        m_storage = other.m_storage ? std::make_unique<Storage>(*other.m_storage) : nullptr;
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
    return m_storage ? static_cast<Type>(m_storage->v.index()) : Type::Null;
}

namespace {

template<typename T, typename Storage>
T *alternative(const std::unique_ptr<Storage> &storage)
{
    return storage ? std::get_if<std::remove_const_t<T>>(&storage->v) : nullptr;
}

} // namespace

const bool *Value::boolIf() const
{
    return alternative<const bool>(m_storage);
}
const std::int64_t *Value::integerIf() const
{
    return alternative<const std::int64_t>(m_storage);
}
const double *Value::realIf() const
{
    return alternative<const double>(m_storage);
}
const std::string *Value::stringIf() const
{
    return alternative<const std::string>(m_storage);
}
const pf::Data *Value::dataIf() const
{
    return alternative<const pf::Data>(m_storage);
}
const pf::Date *Value::dateIf() const
{
    return alternative<const pf::Date>(m_storage);
}
const pf::Array *Value::arrayIf() const
{
    return alternative<const pf::Array>(m_storage);
}
pf::Array *Value::arrayIf()
{
    return alternative<pf::Array>(m_storage);
}
const pf::Dictionary *Value::dictionaryIf() const
{
    return alternative<const pf::Dictionary>(m_storage);
}
pf::Dictionary *Value::dictionaryIf()
{
    return alternative<pf::Dictionary>(m_storage);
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
    if (!m_storage || !other.m_storage)
        return type() == other.type();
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
