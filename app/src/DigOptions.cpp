/*
 * Holds the table of dig settings and the user's choice for each. The table is built once and
 * shared, while the choices live in the user defaults under a key made from the option's
 * identifier, so screens agree without passing values around. Reading a choice repairs it: a
 * missing or unknown one is replaced by the default. The custom server is kept separately as free
 * text and checked by customServerProblem() before use.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/DigOptions.h>

#include <pf/HostResolver.h>
#include <pf/IPv6Literal.h>
#include <pf/Strings.h>
#include <pf/UserDefaults.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <cctype>
#include <mutex>

DigOptionValue::DigOptionValue(std::string label, std::string value, bool isDefault)
    : m_label(std::move(label)), m_value(std::move(value)), m_isDefault(isDefault)
{ }

bool DigOptionValue::isEqual(const DigOptionValue *other) const
{
    // Only the value counts: label and default mark are ignored, so the comparison does not depend
    // on the language. Null is unequal.
    return other && other->m_value == m_value;
}

DigOption::DigOption(std::string identifier, std::string title, std::string desc,
                     std::vector<std::shared_ptr<DigOptionValue>> values, bool allowsCustom)
    : m_identifier(std::move(identifier))
    , m_title(std::move(title))
    , m_desc(std::move(desc))
    , m_values(std::move(values))
    , m_allowsCustom(allowsCustom)
{ }

// The loop runs to the end, so if several values are marked the last one wins; with none marked
// the result is null.
std::shared_ptr<DigOptionValue> DigOption::defaultValue() const
{
    std::shared_ptr<DigOptionValue> found;
    for (const auto &value : m_values)
        if (value->isDefault())
            found = value;
    return found;
}

// Changing an identifier changes the key, and a choice stored under the old one is no longer
// found.
std::string DigOption::defaultsKey() const
{
    return "DigOption.selected." + m_identifier;
}

std::shared_ptr<DigOptionValue> DigOption::storeDefaultValue() const
{
    auto fallback = defaultValue();
    // Dereferenced without a check, so each option must mark a default value; buildTable() marks
    // exactly one in each.
    storeSelectedValue(*fallback);
    return fallback;
}

void DigOption::storeSelectedValue(const DigOptionValue &value) const
{
    // Stores the value and not the label or index, so a choice survives a change of language or of
    // the list's order.
    pf::UserDefaults::standardUserDefaults().setObject(defaultsKey(), value.value());
}

long DigOption::indexOfValue(const std::string &value) const
{
    for (std::size_t i = 0; i < m_values.size(); ++i)
        if (m_values[i]->value() == value)
            return static_cast<long>(i);
    return NotFound;
}

// Despite being const, this can write to the user defaults. If "CNAME" were stored for the query
// type, indexOfValue() would not find it, and "A" would be stored and returned.
std::shared_ptr<DigOptionValue> DigOption::selectedValue() const
{
    const auto stored = pf::UserDefaults::standardUserDefaults().stringForKey(defaultsKey());
    if (!stored)
        return storeDefaultValue();
    const long index = indexOfValue(*stored);
    if (index == NotFound)
        return storeDefaultValue();
    return m_values[static_cast<std::size_t>(index)];
}

namespace {

// Only the label is translated; the value is stored and compared as it stands and must not vary
// with the language.
std::shared_ptr<DigOptionValue> value(const char *label, const char *text, bool isDefault = false)
{
    return std::make_shared<DigOptionValue>(localizedString(label), text, isDefault);
}

std::vector<std::shared_ptr<DigOption>> buildTable()
{
    using Values = std::vector<std::shared_ptr<DigOptionValue>>;
    std::vector<std::shared_ptr<DigOption>> table;
    table.push_back(std::make_shared<DigOption>(
        DigOptionType, localizedString("Query Type"), localizedString("Specify query type."),
        Values {value("A", "A", true), value("AAAA", "AAAA"), value("MX", "MX"), value("NS", "NS"),
                value("TXT", "TXT"), value("SRV", "SRV"), value("ANY", "ANY")},
        false));
    table.push_back(std::make_shared<DigOption>(
        DigOptionServer, localizedString("Server"), localizedString("DNS server."),
        Values {value("Google (8.8.8.8)", "8.8.8.8", true),
                value("OpenDNS (208.67.222.222)", "208.67.222.222"),
                value("Verisign (64.6.64.6)", "64.6.64.6"),
                value("Level3 (209.244.0.3)", "209.244.0.3"),
                value("Norton Policy 1 (199.85.126.10)", "199.85.126.10"),
                value("Comodo Secure DNS (8.26.56.26)", "8.26.56.26"),
                value("Custom", DigCustomServerValue)},
        true));
    table.push_back(std::make_shared<DigOption>(
        DigOptionClass, localizedString("Class"), localizedString("Specify query class."),
        Values {value("IN - Internet", "IN", true), value("HS - Hesiod", "HS"),
                value("CH - Chaosnet", "CH")},
        false));
    // The one entry made as DigOptionMultiple, held in the table through its base pointer like the
    // rest.
    table.push_back(std::make_shared<DigOptionMultiple>(
        DigOptionSection, localizedString("Sections"),
        localizedString("Control display of sections."),
        Values {value("Answer", "answer", true), value("Authority", "authority"),
                value("Additional", "additional")},
        false));
    return table;
}

// Checks the form only and resolves nothing. Labels must have 1 to 63 letters, digits or hyphens,
// with no hyphen at either end; an underscore is refused.
bool isHostName(const std::string &name)
{
    std::string text = name;
    // One trailing dot, as in "example.com.", is allowed; a second remains and makes an empty
    // label.
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    if (text.empty() || name.size() > 253)
        return false;
    std::size_t start = 0;
    // "<=" is needed to catch an empty last label: "a.." becomes "a.", and after "a" start is 2,
    // equal to the size, so one more round finds "" and refuses it.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('.', start), text.size());
        const std::string label = text.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (unsigned char c : label)
            if (!std::isalnum(c) && c != '-')
                return false;
        start = end + 1;
    }
    return true;
}

bool isAddressLiteral(const std::string &text)
{
    in_addr v4 {};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return true;
    const auto literal = pf::IPv6Literal::parse(text);
    if (!literal)
        return false;
    // A zone must name an interface present right now, so "fe80::1%eth0" passes only while eth0
    // exists. The answer can therefore change between calls.
    return !literal->zone
        || (!literal->zone->empty() && ::if_nametoindex(literal->zone->c_str()) != 0);
}

} // namespace

const std::vector<std::shared_ptr<DigOption>> &DigOptions::all()
{
    static std::once_flag once;
    static std::vector<std::shared_ptr<DigOption>> *table = nullptr;
    // Allocated and never freed, so the reference and the options stay valid until the process
    // ends. The labels take the language in force at this first call.
    std::call_once(once, [] { table = new std::vector<std::shared_ptr<DigOption>>(buildTable()); });
    return *table;
}

std::shared_ptr<DigOption> DigOptions::optionWithIdentifier(const std::string &identifier)
{
    for (const auto &option : all())
        if (option->identifier() == identifier)
            return option;
    // Null for an unknown identifier, so callers must check before using the result.
    return nullptr;
}

std::optional<std::string> DigOptions::customServer()
{
    return pf::UserDefaults::standardUserDefaults().stringForKey(DigCustomServerKey);
}

// Returns a message to show, or nullopt if the server can be used. Blanks around the text are
// ignored for the check only, so a caller that passes the server on must trim it itself.
std::optional<std::string> DigOptions::customServerProblem(const std::string &server)
{
    const std::string trimmed = pf::str::trimWhitespaceAndNewlines(server);
    if (trimmed.empty())
        return localizedString("The custom DNS server is empty. Enter its address or host name "
                               "in the dig settings.");
    // Its labels are those of a host name, but dig would ask 8.0.0.1 for
    // "010.0.0.1".
    if (pf::HostResolver::readsAsShorthandIPv4(trimmed))
        return localizedString("The custom DNS server \"") + trimmed
            + localizedString("\" would be read as another address. ")
            + localizedString(pf::kIPv4FormText);
    // The address test comes first because an IPv6 address contains colons, which isHostName()
    // refuses.
    if (isAddressLiteral(trimmed) || isHostName(trimmed))
        return std::nullopt;
    return localizedString("The custom DNS server \"") + trimmed
        + localizedString("\" is neither an IPv4 or IPv6 address nor a host name.");
}
