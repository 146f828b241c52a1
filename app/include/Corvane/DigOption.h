#pragma once

#include <Corvane/DigOptionValue.h>

#include <memory>
#include <string>
#include <vector>

// One dig option with its values, exactly one the default. The selection is
// the value text stored under "DigOption.selected.<identifier>" in the
// standard user defaults, read afresh at every use; a missing or unknown
// one gives the default, which is written back at once. An option that
// allows a custom value ends its list with "custom", standing for the text
// stored under "DIG_CUSTOM_SERVER".
class DigOption
{
public:
    static constexpr long NotFound = -1;

    DigOption(std::string identifier, std::string title, std::string desc,
              std::vector<std::shared_ptr<DigOptionValue>> values, bool allowsCustom);
    virtual ~DigOption() = default;

    const std::string &identifier() const { return m_identifier; }
    const std::string &title() const { return m_title; }
    const std::string &desc() const { return m_desc; }
    const std::vector<std::shared_ptr<DigOptionValue>> &values() const { return m_values; }
    bool allowsCustom() const { return m_allowsCustom; }

    virtual std::shared_ptr<DigOptionValue> defaultValue() const;
    // Stores the default's text and answers the default.
    virtual std::shared_ptr<DigOptionValue> storeDefaultValue() const;
    virtual std::shared_ptr<DigOptionValue> selectedValue() const;
    virtual std::string defaultsKey() const;
    void storeSelectedValue(const DigOptionValue &value) const;
    long indexOfValue(const std::string &value) const;

private:
    std::string m_identifier;
    std::string m_title;
    std::string m_desc;
    std::vector<std::shared_ptr<DigOptionValue>> m_values;
    bool m_allowsCustom;
};

// The sections option; stored and read like any other.
class DigOptionMultiple : public DigOption
{
public:
    using DigOption::DigOption;
};
