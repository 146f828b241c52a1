/*
 * Stores a record's texts as 32-bit offset and length pairs from one base pointer. The base is
 * either a buffer the record owns, filled with the texts end to end, or outside text that the
 * record only refers to and that must outlive it.
 */
#include "Kestrane/DigBaseRecord.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

constexpr std::size_t kMaxSpan = std::numeric_limits<std::uint32_t>::max();

} // namespace

DigBaseRecord::DigBaseRecord(std::string host, std::string queryClass, std::string type)
    : DigBaseRecord({host, queryClass, type})
{ }

// The copy owns its texts even when the source refers to a line, so it does not depend on that
// line's lifetime.
DigBaseRecord::DigBaseRecord(const DigBaseRecord &other)
    : DigBaseRecord({other.text(0), other.text(1), other.text(2), other.text(3)})
{ }

DigBaseRecord::DigBaseRecord(std::initializer_list<std::string_view> texts)
{
    std::size_t total = 0;
    for (std::string_view text : texts)
        total += text.size();
    if (total > kMaxSpan)
        throw std::length_error("the texts of a dig record hold 4 GiB or more");
    m_owned = std::make_unique_for_overwrite<char[]>(total == 0 ? 1 : total);
    m_base = m_owned.get();
    std::uint32_t offset = 0;
    std::size_t index = 0;
    for (std::string_view text : texts) {
        if (!text.empty())
            std::memcpy(m_owned.get() + offset, text.data(), text.size());
        // The texts "a.", "IN" and "A" get the spans {0, 2}, {2, 2} and {4, 1}.
        m_spans[index++] = {offset, static_cast<std::uint32_t>(text.size())};
        offset += static_cast<std::uint32_t>(text.size());
    }
}

DigBaseRecord::DigBaseRecord(const char *base, std::initializer_list<std::string_view> texts)
    : m_base(base)
{
    std::size_t index = 0;
    for (std::string_view text : texts) {
        // Used only for a text with characters: an empty one may have a null pointer, so it gets a
        // default span instead.
        const auto offset = static_cast<std::size_t>(text.data() - base);
        if (text.empty())
            m_spans[index++] = {};
        else if (offset + text.size() > kMaxSpan)
            throw std::length_error("a dig record refers beyond 4 GiB of its line");
        else
            m_spans[index++]
                = {static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(text.size())};
    }
}

DigBaseRecord::~DigBaseRecord() = default;
