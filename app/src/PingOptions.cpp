/*
 * Defines the ping options offered to the user and works out which value of each is selected. The
 * table is built once, and callers share its option objects. An option's choice lives in the user
 * defaults as a plain number; selectedValue reads it through PersistentStore, matches it against
 * the option's values and falls back to the default, which it then saves. Numbers are compared by
 * their text, so an integer and a real of equal value can match.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/PersistentStore.h>
#include <Corvane/PingOptions.h>

#include <Kestrane/Pinger.h>

#include <pf/UserDefaults.h>

#include <charconv>
#include <mutex>

PingOptionValue::PingOptionValue(std::string label, pf::Value value, bool isDefault)
    : m_label(std::move(label)), m_value(std::move(value)), m_isDefault(isDefault)
{ }

// Integers and reals give the same text for equal values in this table: 30 and 30.0 both give
// "30", and 0.5 gives "0.5". A value that is not a number gives an empty text.
std::string PingOptionValue::numberText(const pf::Value &number)
{
    if (const auto *integer = number.integerIf())
        return std::to_string(*integer);
    if (const auto *real = number.realIf()) {
        // The shortest form of a double needs at most 24 characters, so 32 are enough. to_chars
        // writes no terminator, hence the string is built from the end pointer.
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, *real);
        return std::string(buffer, result.ptr);
    }
    return {};
}

PingOption::PingOption(std::string identifier, std::string title, std::string desc,
                       std::vector<std::shared_ptr<PingOptionValue>> values)
    : m_identifier(std::move(identifier))
    , m_title(std::move(title))
    , m_desc(std::move(desc))
    , m_values(std::move(values))
{ }

// If several values are marked, the last one wins; if none is, the result is null. selectedValue
// dereferences it, so an option needs a marked value, as each one in buildTable has.
std::shared_ptr<PingOptionValue> PingOption::defaultValue() const
{
    std::shared_ptr<PingOptionValue> found;
    for (const auto &value : m_values)
        if (value->isDefault())
            found = value;
    return found;
}

std::string PingOption::defaultsKey() const
{
    // The word Optional, the brackets and the quotes are literal parts of the key: an identifier
    // "x" gives pingoption.selected.Optional("x"). Saved choices are found only under this exact
    // text, so changing it would lose them.
    return "pingoption.selected.Optional(\"" + m_identifier + "\")";
}

long PingOption::indexOfValue(const pf::Value &number) const
{
    const std::string text = PingOptionValue::numberText(number);
    // Without this test a stored value that is no number could match an entry whose text is empty
    // too.
    if (text.empty())
        return NotFound;
    for (std::size_t i = 0; i < m_values.size(); ++i)
        if (PingOptionValue::numberText(m_values[i]->value()) == text)
            return static_cast<long>(i);
    return NotFound;
}

std::shared_ptr<PingOptionValue> PingOption::selectedValue() const
{
    const std::string key = defaultsKey();
    if (auto stored = PersistentStore::storedNumber(key)) {
        const long index = indexOfValue(*stored);
        // A number that is no longer among the values counts as no choice; a stored 7 for the
        // count leads to the default 5.
        if (index != NotFound)
            return m_values[static_cast<std::size_t>(index)];
    }
    auto fallback = defaultValue();
    // The default is written back, so later calls find it as a stored choice. Marking another
    // default afterwards therefore changes nothing for users who already have a number saved.
    pf::UserDefaults::standardUserDefaults().setObject(key, fallback->value());
    return fallback;
}

std::optional<pf::Value> PersistentStore::storedNumber(const std::string &key)
{
    pf::Value stored = pf::UserDefaults::standardUserDefaults().objectForKey(key);
    // An entry of another type is treated like a missing one, which sends selectedValue to the
    // default.
    if (!stored.isInteger() && !stored.isReal())
        return std::nullopt;
    return stored;
}

namespace {

std::shared_ptr<PingOptionValue> value(const char *label, pf::Value number, bool isDefault = false)
{
    // Only the label is localized; the number is what gets saved and compared, so a change of
    // language keeps the choice.
    return std::make_shared<PingOptionValue>(localizedString(label), std::move(number), isDefault);
}

std::vector<std::shared_ptr<PingOption>> buildTable()
{
    using Values = std::vector<std::shared_ptr<PingOptionValue>>;
    // Copied into typed locals so that these special values are stored as the same kind of number
    // as the others of their option.
    const std::int64_t unlimited = PingerRunUntilInterrupted;
    const double noTimeout = PingerTimeoutDisabled;
    std::vector<std::shared_ptr<PingOption>> table;
    table.push_back(std::make_shared<PingOption>(
        PingOptionType, localizedString("Protocol"),
        localizedString("Controls the IP address version used by ping:\n"
                        "\tAuto: Use the first IPv4 or IPv6 address found.\n"
                        "\tIPv4: Use the first IPv4 address found.\n"
                        "\tIPv6: Use the first IPv6 address found."),
        Values {value("Auto", std::int64_t {0}, true), value("IPv4", std::int64_t {4}),
                value("IPv6", std::int64_t {6})}));
    // Labels and numbers are separate arguments, so a changed label needs its number changed with
    // it. Integers are spelled as 64-bit values, while the waits and timeouts below are doubles.
    table.push_back(std::make_shared<PingOption>(
        PingOptionCount, localizedString("Count"),
        localizedString("Stop after sending x PING packets."),
        Values {value("2", std::int64_t {2}), value("5", std::int64_t {5}, true),
                value("20", std::int64_t {20}), value("50", std::int64_t {50}),
                value("100", std::int64_t {100}), value("\u221e", unlimited)}));
    table.push_back(std::make_shared<PingOption>(
        PingOptionWait, localizedString("Wait"),
        localizedString("Wait x seconds between sending each packet."),
        Values {value("0.2s", 0.2), value("0.5s", 0.5), value("1.0s", 1.0, true),
                value("2.5s", 2.5), value("10s", 10.0), value("30s", 30.0)}));
    table.push_back(std::make_shared<PingOption>(
        PingOptionTimeout, localizedString("Timeout"),
        localizedString("Specify a timeout, in seconds, before ping stops regardless of how "
                        "many packets have been received."),
        Values {value("Off", noTimeout, true), value("5s", 5.0), value("30s", 30.0),
                value("60s", 60.0), value("300s", 300.0), value("600s", 600.0)}));
    table.push_back(std::make_shared<PingOption>(
        PingOptionPacketSize, localizedString("Packet size"),
        localizedString("Specify the number of data bytes to be sent."),
        Values {value("32B", std::int64_t {32}), value("64B", std::int64_t {64}, true),
                value("128B", std::int64_t {128}), value("256B", std::int64_t {256}),
                value("512B", std::int64_t {512}), value("1Kb", std::int64_t {1024})}));
    return table;
}

} // namespace

const std::vector<std::shared_ptr<PingOption>> &PingOptions::all()
{
    static std::once_flag once;
    static std::vector<std::shared_ptr<PingOption>> *table = nullptr;
    // The first caller builds the table and concurrent callers wait for it. Labels and titles are
    // localized at that moment and stay so. The vector is never freed, so the returned reference
    // remains valid until the process ends.
    std::call_once(once,
                   [] { table = new std::vector<std::shared_ptr<PingOption>>(buildTable()); });
    return *table;
}

std::shared_ptr<PingOption> PingOptions::optionWithIdentifier(const std::string &identifier)
{
    for (const auto &option : all())
        if (option->identifier() == identifier)
            return option;
    // An unknown identifier gives null, which callers must test for.
    return nullptr;
}
