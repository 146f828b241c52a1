/*
 * Implements a value of changing type and the dictionary that maps strings to such values. Null,
 * bool, integer, real and string sit directly in m_slot, while Data, Date, Array and Dictionary
 * live behind a unique_ptr to Storage, so copying a value copies its whole tree. The typed
 * accessors give a null pointer on a mismatch, and the conversions build on them. Lookups that
 * miss return one shared null value, so they can be chained without checks. Dictionary entries
 * keep the order in which they were added.
 */
#include "pf/Value.h"

#include "pf/Strings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pf {

// The order of these alternatives must match Value::Type from Data onward, because type() adds the
// variant's index to kFirstStoredType.
struct Value::Storage
{
    std::variant<pf::Data, pf::Date, pf::Array, pf::Dictionary> v;
};

namespace {

// Where the kinds held in Storage start in Value::Type.
constexpr auto kFirstStoredType = static_cast<std::size_t>(Value::Type::Data);

const Value &sharedNull()
{
    // Made on first use, so static objects in other files can reach it during their own
    // initialization.
    static const Value null;
    return null;
}

std::int64_t clampUnsigned(unsigned long long u)
{
    constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(u, max));
}

template<typename Storage, typename T>
std::unique_ptr<Storage> stored(T value)
{
    return std::make_unique<Storage>(Storage {std::move(value)});
}

} // namespace

Value::Value() = default;
Value::Value(std::nullptr_t) : Value()
{ }
Value::Value(bool b) : m_slot(b)
{ }
Value::Value(int i) : Value(static_cast<long long>(i))
{ }
Value::Value(long i) : Value(static_cast<long long>(i))
{ }
Value::Value(long long i) : m_slot(std::int64_t(i))
{ }
Value::Value(unsigned u) : Value(static_cast<long long>(u))
{ }
Value::Value(unsigned long u) : Value(static_cast<unsigned long long>(u))
{ }
Value::Value(unsigned long long u)
{
    // Values above the signed range are kept as reals rather than wrapped.
    if (u > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
        m_slot = static_cast<double>(u);
    else
        m_slot = clampUnsigned(u);
}
Value::Value(double d) : m_slot(d)
{ }
Value::Value(const char *s)
{
    // Building a std::string from a null pointer is undefined, so null text leaves the value null.
    if (s)
        m_slot.emplace<std::string>(s);
}
Value::Value(std::string s) : m_slot(std::move(s))
{ }
Value::Value(std::string_view s) : m_slot(std::in_place_type<std::string>, s)
{ }
Value::Value(pf::Data d) : m_slot(stored<Storage>(std::move(d)))
{ }
Value::Value(pf::Date d) : m_slot(stored<Storage>(d))
{ }
Value::Value(pf::Array a) : m_slot(stored<Storage>(std::move(a)))
{ }
Value::Value(pf::Dictionary d) : m_slot(stored<Storage>(std::move(d)))
{ }
Value::Value(std::initializer_list<Value> items) : Value(pf::Array(items))
{ }

namespace {

// A deep copy: the stored kinds get storage of their own.
template<typename Slot>
Slot copySlot(const Slot &slot)
{
    using Pointer = std::variant_alternative_t<std::variant_size_v<Slot> - 1, Slot>;
    // unique_ptr cannot be copied, so the object behind it is cloned. This relies on the pointer
    // being the last alternative of the slot.
    if (const auto *pointer = std::get_if<Pointer>(&slot))
        return *pointer ? std::make_unique<typename Pointer::element_type>(**pointer) : nullptr;
    return std::visit(
        [](const auto &value) -> Slot {
            // The pointer case has already returned above; this branch is there so that the
            // visitor compiles for that type.
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Pointer>)
                return Slot {};
            else
                return value;
        },
        slot);
}

} // namespace

Value::Value(const Value &other) : m_slot(copySlot(other.m_slot))
{ }
// A moved-from value is null, as a default-constructed one.
Value::Value(Value &&other) noexcept : m_slot(std::move(other.m_slot))
{
    // Moving from a variant keeps its alternative, here perhaps an emptied unique_ptr, which
    // type() and alternative() would then dereference.
    other.m_slot.emplace<std::monostate>();
}
Value &Value::operator=(const Value &other)
{
    if (this != &other)
        m_slot = copySlot(other.m_slot);
    return *this;
}
// Swaps, so the old content lives on in other until that is destroyed or assigned. Unlike move
// construction, this does not leave other null.
Value &Value::operator=(Value &&other) noexcept
{
    std::swap(m_slot, other.m_slot);
    return *this;
}
Value::~Value() = default;

Value::Type Value::type() const
{
    // A Date is index 1 in Storage, so its type is the one after Data. For the kinds held
    // directly, the slot's own index is the type, which ties the slot's order to the enum as well.
    if (const auto *pointer = std::get_if<std::unique_ptr<Storage>>(&m_slot))
        return static_cast<Type>(kFirstStoredType + (*pointer)->v.index());
    return static_cast<Type>(m_slot.index());
}

template<typename T>
T *Value::alternative() const
{
    using Plain = std::remove_const_t<T>;
    // One const method serves both kinds of accessor. The cast drops const and the return type
    // puts it back, except for the non-const arrayIf and dictionaryIf, which ask for a mutable T.
    auto &slot = const_cast<Slot &>(m_slot);
    if constexpr (
        std::is_same_v<
            Plain,
            bool> || std::is_same_v<Plain, std::int64_t> || std::is_same_v<Plain, double> || std::is_same_v<Plain, std::string>) {
        return std::get_if<Plain>(&slot);
    } else {
        auto *pointer = std::get_if<std::unique_ptr<Storage>>(&slot);
        return pointer ? std::get_if<Plain>(&(*pointer)->v) : nullptr;
    }
}

const bool *Value::boolIf() const
{
    return alternative<const bool>();
}
const std::int64_t *Value::integerIf() const
{
    return alternative<const std::int64_t>();
}
const double *Value::realIf() const
{
    return alternative<const double>();
}
const std::string *Value::stringIf() const
{
    return alternative<const std::string>();
}
const pf::Data *Value::dataIf() const
{
    return alternative<const pf::Data>();
}
const pf::Date *Value::dateIf() const
{
    return alternative<const pf::Date>();
}
const pf::Array *Value::arrayIf() const
{
    return alternative<const pf::Array>();
}
pf::Array *Value::arrayIf()
{
    return alternative<pf::Array>();
}
const pf::Dictionary *Value::dictionaryIf() const
{
    return alternative<const pf::Dictionary>();
}
pf::Dictionary *Value::dictionaryIf()
{
    return alternative<pf::Dictionary>();
}

// The fallback is for null and the kinds in Storage only: the string "abc" gives 0, not the
// fallback. Reals lose their fraction, so -2.7 gives -2.
std::int64_t Value::toInteger(std::int64_t fallback) const
{
    if (auto b = boolIf())
        return *b ? 1 : 0;
    if (auto i = integerIf())
        return *i;
    if (auto d = realIf()) {
        if (std::isnan(*d))
            return 0;
        // As a double this literal is exactly 2^63, one more than the largest int64. Casting a
        // real outside the range is undefined, so both ends are clamped before the cast.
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
    // NaN differs from 0.0 and so counts as true here, though toInteger turns it into 0.
    if (auto d = realIf())
        return *d != 0.0;
    if (auto s = stringIf())
        return str::boolValue(*s);
    return fallback;
}

// Does not convert: an integer 5 gives the fallback, not "5".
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
    const auto *mine = std::get_if<std::unique_ptr<Storage>>(&m_slot);
    const auto *theirs = std::get_if<std::unique_ptr<Storage>>(&other.m_slot);
    // Compares what the pointers lead to; comparing the slots themselves would compare addresses,
    // and two equal arrays would differ.
    if (mine && theirs)
        return (*mine)->v == (*theirs)->v;
    if (mine || theirs)
        return false;
    // The kinds must match too, so integer 1 and real 1.0 are not equal.
    return m_slot == other.m_slot;
}

const Value &Value::null()
{
    return sharedNull();
}

// Goes through set, so a repeated key keeps its first place and takes its last value.
Dictionary::Dictionary(std::initializer_list<Entry> entries)
{
    for (const auto &entry : entries)
        set(entry.first, entry.second);
}

// Saves the search that set makes for each entry. The caller must make sure the keys are distinct,
// since find stops at the first match and would hide a second one.
Dictionary Dictionary::fromDistinctEntries(std::vector<Entry> entries)
{
    Dictionary dictionary;
    dictionary.m_entries = std::move(entries);
    return dictionary;
}

bool Dictionary::contains(std::string_view key) const
{
    return find(key) != nullptr;
}

// Searches linearly. The pointer leads into m_entries, so adding or removing an entry can
// invalidate it.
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
    // Replacing the value in place keeps the key's position in the order.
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
    // Later entries move down by one, which keeps their order.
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
