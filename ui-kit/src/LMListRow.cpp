/*
 * Builds a row of key and value text, moving both strings in.
 */
#include <Lumenkit/LMListRow.h>

LMListRow::LMListRow(std::string key, std::string value)
    : m_key(std::move(key)), m_value(std::move(value))
{ }
