#pragma once

#include "Kestrane/KestraneExport.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

class DigRecordSlab;

// One line of dig's question section: owner name, class and type.
//
// A record made by its initializer keeps its texts in one buffer of its
// own. A record that DigParser made refers into the text of the answer it
// was read from; the parser hands such records out with shared ownership of
// that text, so a record stays valid as long as anyone holds it. A copy
// always has a buffer of its own. The texts of one record hold together
// less than 4 GiB (more is refused with std::length_error).
class KESTRANE_EXPORT DigBaseRecord
{
public:
    DigBaseRecord(std::string host, std::string queryClass, std::string type);
    DigBaseRecord(const DigBaseRecord &other);
    DigBaseRecord &operator=(const DigBaseRecord &) = delete;
    virtual ~DigBaseRecord();

    std::string_view host() const { return text(0); }
    std::string_view queryClass() const { return text(1); }
    std::string_view type() const { return text(2); }

protected:
    static constexpr std::size_t kMaxTexts = 4;

    // Copies the texts into a buffer of the record's own.
    explicit DigBaseRecord(std::initializer_list<std::string_view> texts);
    // Refers to texts that lie within 4 GiB after `base`.
    DigBaseRecord(const char *base, std::initializer_list<std::string_view> texts);

    std::string_view text(std::size_t index) const
    {
        return {m_base + m_spans[index].offset, m_spans[index].length};
    }

private:
    friend class DigRecordSlab;

    struct Span
    {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };

    const char *m_base = nullptr;
    std::unique_ptr<char[]> m_owned;
    Span m_spans[kMaxTexts];
};
