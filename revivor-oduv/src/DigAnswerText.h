#pragma once

#include "DigRecordSlab.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The one copy of a dig answer's text and the slabs of the records that
// refer into it. Records go out as shared pointers that share ownership of
// the whole, so the text lives as long as any record read from it.
//
// The parse running on a thread makes its text current there (Scope), so
// that the section readers, called through their overridable slots with
// views of that text, refer into it rather than copy it. Only the thread
// that made the text current adds slabs to it.
class DigAnswerText
{
public:
    // `validUtf8`: the text is known to be valid UTF-8 (the parser made it
    // so).
    explicit DigAnswerText(std::string text, bool validUtf8 = false);

    const std::string &text() const { return m_text; }
    DigRecordSlab &addSlab(std::size_t capacity, std::size_t slotSize);

    // The answer text that holds `view`: the current one when it does, else
    // a new one with a copy of it; and the view into that text.
    static std::pair<std::shared_ptr<DigAnswerText>, std::string_view>
    holding(std::string_view view);
    // Whether `view` is the whole current text, known to be valid UTF-8.
    static bool isCurrentValidText(std::string_view view);

    // Makes a text current on this thread for the scope's life.
    class Scope
    {
    public:
        explicit Scope(std::shared_ptr<DigAnswerText> text);
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        ~Scope();

    private:
        std::shared_ptr<DigAnswerText> m_previous;
    };

private:
    std::string m_text;
    bool m_validUtf8;
    std::vector<DigRecordSlab> m_slabs;
};
