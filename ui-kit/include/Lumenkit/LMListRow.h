#pragma once

#include <Lumenkit/LumenkitExport.h>

#include <pfui/Object.h>

#include <string>

// One key/value row of a list box. A row never changes: an update replaces
// it with a new row. Made with make<LMListRow>(key, value) only.
class LUMENKIT_EXPORT LMListRow : public pfui::Object
{
public:
    LMListRow(std::string key, std::string value);

    // The label of the left column and the lookup key of updates.
    const std::string &key() const { return m_key; }
    // The text of the right column, the one the Copy command copies.
    const std::string &value() const { return m_value; }

private:
    const std::string m_key;
    const std::string m_value;
};
