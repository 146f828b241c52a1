/*
 * Remembers which answer text is being parsed on each thread, so that a view can be traced back to
 * the text that owns it. A Scope sets the current text; holding() then shares it for views that
 * lie inside it and copies the characters of other views into a new text.
 */
#include "DigAnswerText.h"

#include <cstdint>

namespace {

thread_local std::shared_ptr<DigAnswerText> t_current;

} // namespace

DigAnswerText::DigAnswerText(std::string text, bool validUtf8)
    : m_text(std::move(text)), m_validUtf8(validUtf8)
{ }

bool DigAnswerText::isCurrentValidText(std::string_view view)
{
    // Address and length are compared, not characters: an equal text in another buffer does not
    // count.
    return t_current && t_current->m_validUtf8 && view.data() == t_current->m_text.data()
        && view.size() == t_current->m_text.size();
}

DigRecordSlab &DigAnswerText::addSlab(std::size_t capacity, std::size_t slotSize)
{
    return m_slabs.emplace_back(capacity, slotSize);
}

std::pair<std::shared_ptr<DigAnswerText>, std::string_view>
DigAnswerText::holding(std::string_view view)
{
    if (t_current) {
        const std::string &text = t_current->m_text;
        // Compared as addresses: a view of another buffer is never inside.
        const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
        const auto start = reinterpret_cast<std::uintptr_t>(view.data());
        if (start >= begin && start - begin + view.size() <= text.size())
            return {t_current, view};
    }
    auto copy = std::make_shared<DigAnswerText>(std::string(view));
    const std::string_view inCopy = copy->m_text;
    return {std::move(copy), inCopy};
}

DigAnswerText::Scope::Scope(std::shared_ptr<DigAnswerText> text)
    : m_previous(std::exchange(t_current, std::move(text)))
{ }

DigAnswerText::Scope::~Scope()
{
    // Putting the previous text back lets scopes nest, provided they end in reverse order.
    t_current = std::move(m_previous);
}
