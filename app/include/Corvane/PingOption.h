#pragma once

#include <Corvane/PingOptionValue.h>

#include <memory>
#include <string>
#include <vector>

// One ping option: its identifier, localized title and description, and its
// values in order, exactly one of them the default. The selection is kept in
// the standard user defaults under defaultsKey() as the value's number; it
// is read afresh at every use, and a missing or unknown one gives the
// default, which is written back at once.
class PingOption
{
public:
    static constexpr long NotFound = -1;

    PingOption(std::string identifier, std::string title, std::string desc,
               std::vector<std::shared_ptr<PingOptionValue>> values);
    virtual ~PingOption() = default;

    const std::string &identifier() const { return m_identifier; }
    const std::string &title() const { return m_title; }
    const std::string &desc() const { return m_desc; }
    const std::vector<std::shared_ptr<PingOptionValue>> &values() const { return m_values; }

    // The value marked default (the last such one).
    virtual std::shared_ptr<PingOptionValue> defaultValue() const;
    // The stored choice, or the default written back; never null.
    virtual std::shared_ptr<PingOptionValue> selectedValue() const;
    // "pingoption.selected.Optional(\"<identifier>\")": the key the stored
    // choices of earlier versions live under, kept as it is.
    virtual std::string defaultsKey() const;
    // The first value whose number reads as the same text, or NotFound.
    long indexOfValue(const pf::Value &number) const;

private:
    std::string m_identifier;
    std::string m_title;
    std::string m_desc;
    std::vector<std::shared_ptr<PingOptionValue>> m_values;
};
