/*
 * Backs a control with the cell it holds: enabled state, string value, font, alignment, line
 * breaking, size and drawing are the cell's, and the numeric values are read from and written to
 * the string. A null cell is allowed, so getters then fall back to defaults and setters do
 * nothing. The control adds the link from cell to view, made once it is initialized, and the
 * sending of its action to a handler, a target or the application.
 */
#include <pf/Strings.h>
#include <pfui/Application.h>
#include <pfui/Control.h>

namespace pfui {

// Controls start with tag 0, plain views with -1, as on the platform.
Control::Control(const QRectF &frame) : View(frame), m_cell(make<Cell>())
{
    setTag(0);
}

Control::Control(const Coder &coder) : View(coder), m_cell(make<Cell>())
{
    setTag(0);
}

Control::Control(QWidget *widget, const QRectF &frame, std::shared_ptr<Cell> cell)
    : View(widget, frame), m_cell(std::move(cell))
{
    setTag(0);
}

Control::Control(QWidget *widget, const Coder &coder, std::shared_ptr<Cell> cell)
    : View(widget, coder), m_cell(std::move(cell))
{
    setTag(0);
}

void Control::finishInit()
{
    // The constructors leave the cell without its control view: sharedAs() hands out shared
    // ownership of this object, which nobody holds until construction is over.
    View::finishInit();
    if (m_cell)
        m_cell->setControlView(sharedAs<View>());
    cellDidChange();
}

void Control::setCell(const std::shared_ptr<Cell> &cell)
{
    m_cell = cell;
    // Before initialization the link is left to finishInit(), which makes it for whichever cell is
    // held by then.
    if (m_cell && isInitialized())
        m_cell->setControlView(sharedAs<View>());
    cellDidChange();
}

bool Control::isEnabled() const
{
    return !m_cell || m_cell->isEnabled();
}

void Control::setEnabled(bool enabled)
{
    if (m_cell)
        m_cell->setEnabled(enabled);
}

std::string Control::stringValue() const
{
    return m_cell ? m_cell->stringValue() : std::string();
}

void Control::setStringValue(const std::string &value)
{
    if (m_cell)
        m_cell->setStringValue(value);
}

double Control::doubleValue() const
{
    return pf::str::doubleValue(stringValue());
}

void Control::setDoubleValue(double value)
{
    // Written as doubleValue() reads it back, whatever the user's locale.
    setStringValue(pf::str::format("%g", value));
}

int Control::intValue() const
{
    return pf::str::intValue(stringValue());
}

Font Control::font() const
{
    return m_cell ? m_cell->font() : Font();
}

void Control::setFont(const Font &font)
{
    if (m_cell)
        m_cell->setFont(font);
}

TextAlignment Control::alignment() const
{
    return m_cell ? m_cell->alignment() : TextAlignment::Natural;
}

void Control::setAlignment(TextAlignment alignment)
{
    if (m_cell)
        m_cell->setAlignment(alignment);
}

LineBreakMode Control::lineBreakMode() const
{
    return m_cell ? m_cell->lineBreakMode() : LineBreakMode::ByWordWrapping;
}

void Control::setLineBreakMode(LineBreakMode mode)
{
    if (m_cell)
        m_cell->setLineBreakMode(mode);
}

// Tries one route in this order: the handler, the action on a live target, then the action on the
// control itself and after it the application. A handler counts as handled whatever it does. A
// live target's answer is final, even when it is false; a target that is gone counts as none.
bool Control::sendAction()
{
    if (!isEnabled())
        return false;
    // The action may let go of the control (a screen closing itself), so it
    // stays alive, and the handler runs from a copy, until the send is over.
    auto self = sharedAs<Object>();
    if (m_handler) {
        const auto handler = m_handler;
        handler(*this);
        return true;
    }
    if (m_action.empty())
        return false;
    if (auto target = m_target.lock())
        return target->tryToPerform(m_action, self);
    return tryToPerform(m_action, self)
        || Application::shared().sendAction(m_action, nullptr, self);
}

QSizeF Control::intrinsicContentSize() const
{
    return m_cell ? m_cell->cellSize() : View::intrinsicContentSize();
}

void Control::cellDidChange()
{
    // Another cell may want another size as well as look different, so both layout and painting
    // are asked for.
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void Control::draw(const QRectF &)
{
    if (m_cell)
        m_cell->drawWithFrame(bounds(), *this);
}

} // namespace pfui
