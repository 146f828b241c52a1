/*
 * Shows and edits a string whose value and looks live in a TextFieldCell, with a Qt line edit
 * doing the editing. A change to the cell reaches the widget through cellDidChange() and
 * syncFromField(); what the user types comes back through editorTextChanged(), which updates the
 * cell and then tells the delegate. The first change asks the delegate's leave in editorMayEdit()
 * and opens an editing session, held in m_editing, which ends when the focus goes. A field that is
 * neither editable nor selectable is a label: its cell draws it, and presses go on to the
 * superview.
 */
#include "TextFieldHost.h"
#include "TextFieldWidget.h"
#include "ViewWidget.h"

#include <pfui/Application.h>
#include <pfui/TextField.h>

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <typeinfo>

namespace pfui {

TextFieldDelegate::~TextFieldDelegate() = default;
bool TextFieldDelegate::controlTextShouldBeginEditing(Control &)
{
    return true;
}
void TextFieldDelegate::controlTextDidBeginEditing(Control &)
{ }
void TextFieldDelegate::controlTextDidChange(Control &)
{ }
void TextFieldDelegate::controlTextDidEndEditing(Control &)
{ }

// The table is built on the first call and kept for the life of the program; Responder's table is
// its parent.
MethodTable &TextField::methodTable()
{
    static MethodTable *table = [] {
        auto *t = new MethodTable("NSTextField", &Responder::methodTable());
        addInstanceMethod<TextField>(
            *t, "setDelegate:", [](TextField &field, const MessageArguments &args) {
                // A null argument clears the delegate and counts as success. An object that is no
                // TextFieldDelegate also ends up as a null delegate, but the handler returns
                // false.
                auto object = messageArgument<std::shared_ptr<Object>>(args, 0);
                auto delegate = std::dynamic_pointer_cast<TextFieldDelegate>(object);
                field.setDelegate(delegate);
                return delegate != nullptr || object == nullptr;
            });
        return t;
    }();
    return *table;
}

// --- Widget -------------------------------------------------------------------

namespace {
// Keys that change the text: printable ones, deletion, cut and paste.
bool keyChangesText(const QKeyEvent &event)
{
    // These shortcuts are tested first because they usually hold a command modifier, which the
    // last test turns down.
    if (event.matches(QKeySequence::Paste) || event.matches(QKeySequence::Cut)
        || event.matches(QKeySequence::Undo) || event.matches(QKeySequence::Redo))
        return true;
    switch (event.key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return true;
    default:
        break;
    }
    // Shift is left out, as it only picks another character: Shift+A counts as a change, Ctrl+A
    // does not. Return has no printable text, so it reaches the line edit without opening a
    // session.
    const bool command
        = event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return !command && !event.text().isEmpty() && event.text().front().isPrint();
}
} // namespace

void TextFieldWidget::keyPressEvent(QKeyEvent *event)
{
    // editorMayEdit() must stay last in the condition: it opens the session as a side effect, and
    // moving the cursor must not do that. A refused key is accepted so that Qt does not offer it
    // to the parent widget.
    if (m_field && keyChangesText(*event) && !m_field->editorMayEdit()) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// Composed text arrives here and not as key presses, so it has to ask for leave separately.
void TextFieldWidget::inputMethodEvent(QInputMethodEvent *event)
{
    if (m_field && !m_field->editorMayEdit()) {
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

void TextFieldWidget::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    if (m_field)
        m_field->editorFocusOut();
}

void TextFieldWidget::contextMenuEvent(QContextMenuEvent *event)
{
    // Standing in for a field's own widget, whose view's menu goes first.
    if (m_field && parentWidget() && parentWidget() == m_field->widget()
        && showContextMenu(*m_field, mapToParent(event->pos())))
        return;
    QLineEdit::contextMenuEvent(event);
}

TextFieldWidget::TextFieldWidget(TextField *field, QWidget *parent)
    : QLineEdit(parent), m_field(field)
{
    // textEdited is emitted for the user's edits and not for setText(), so text written by
    // syncFromField() does not come back as an edit. m_syncing guards against the same loop.
    QObject::connect(this, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_field && !m_syncing)
            m_field->editorTextChanged(text.toStdString());
    });
    QObject::connect(this, &QLineEdit::returnPressed, this, [this] {
        if (m_field)
            m_field->editorDidCommit();
    });
}

static Qt::Alignment qtAlignment(TextAlignment alignment)
{
    switch (alignment) {
    case TextAlignment::Right:
        return Qt::AlignRight | Qt::AlignVCenter;
    case TextAlignment::Center:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// Copies the cell's state to the widget, never the other way. m_syncing must be cleared again on
// each way out once it is set, or later typing would no longer reach the field.
void TextFieldWidget::syncFromField()
{
    if (!m_field)
        return;
    auto cell = m_field->textFieldCell();
    if (!cell)
        return;
    m_syncing = true;
    const QString text = QString::fromStdString(cell->stringValue());
    if (m_field->usesEditor()) {
        // Typing sets the cell's string, which syncs back to here with equal text. Calling
        // setText() then would move the cursor to the end and drop the undo history.
        if (this->text() != text)
            setText(text);
    } else if (accessibleName() != text) {
        // A label draws its cell's text itself: laying the text out in the
        // line edit as well took two thirds of each sync of a label.
        // Assistive technology reads a label by its name.
        setAccessibleName(text);
    }
    // A field that is selectable but not editable keeps its line edit as read-only, so its text
    // can still be selected and copied.
    setReadOnly(!cell->isEditable());
    setEnabled(cell->isEnabled());
    setFocusPolicy(m_field->usesEditor() ? Qt::StrongFocus : Qt::NoFocus);
    if (!m_field->usesEditor()) {
        // The line edit's looks show only while it edits; a label's cell
        // draws it. Each setter of a table row's label syncs, and setting
        // a font alone relaid the line edit's text.
        m_syncing = false;
        return;
    }
    setPlaceholderText(QString::fromStdString(cell->placeholderString()));
    // Setting the frame or the alignment repaints even when nothing
    // changes, and the frame asks the parent to lay out again.
    const bool framed = cell->isBezeled() || cell->isBordered();
    if (hasFrame() != framed)
        setFrame(framed);
    // Every setter of the cell syncs: a font or colours set again as they
    // are would cost a third of a sync, so only changes reach the widget.
    const QFont font = cell->font().toQFont();
    // Compared with the font last set, not with font(), which Qt may merge with inherited
    // settings.
    if (m_syncedFont != font) {
        setFont(font);
        m_syncedFont = font;
    }
    const Qt::Alignment alignment = qtAlignment(cell->alignment());
    if (this->alignment() != alignment)
        setAlignment(alignment);
    // Without a drawn background the base is transparent, so what lies behind the field shows
    // through.
    const SyncedColours colours {cell->textColor().toQColor(),
                                 cell->drawsBackground() ? cell->backgroundColor().toQColor()
                                                         : QColor(Qt::transparent)};
    if (m_syncedColours != colours) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Text, colours.text);
        palette.setColor(QPalette::Base, colours.base);
        setPalette(palette);
        m_syncedColours = colours;
    }
    // The field draws no focus ring when its cell asks for none.
    setAttribute(Qt::WA_MacShowFocusRect, cell->focusRingType() != FocusRingType::None);
    m_syncing = false;
}

void TextFieldWidget::mousePressEvent(QMouseEvent *event)
{
    if (m_field && !m_field->usesEditor()) {
        m_field->passPressToSuperview(event->position());
        return;
    }
    QLineEdit::mousePressEvent(event);
}

// --- Field --------------------------------------------------------------------

TextField::TextField(const QRectF &frame)
    : TextField(Application::newWidget<TextFieldHost>(this), frame, make<TextFieldCell>())
{ }

// The host is made before Control is constructed, so its constructor may keep the pointer to the
// field but must not call into it. The cell and Control read from the same coder.
TextField::TextField(const Coder &coder)
    : TextField(Application::newWidget<TextFieldHost>(this), coder, make<TextFieldCell>(coder))
{ }

// cellDidChange() knows two kinds of widget, TextFieldHost and TextFieldWidget; one of another
// kind gets no sync from it.
TextField::TextField(QWidget *widget, const QRectF &frame, std::shared_ptr<TextFieldCell> cell)
    : Control(widget, frame, std::move(cell))
{ }

TextField::TextField(QWidget *widget, const Coder &coder, std::shared_ptr<TextFieldCell> cell)
    : Control(widget, coder, std::move(cell))
{ }

void TextField::finishInit()
{
    Control::finishInit();
}

// Turning off both editing and selection is what makes usesEditor() false and the field a label.
// The frame is sized last, once the text and looks are settled.
std::shared_ptr<TextField> TextField::labelWithString(const std::string &text)
{
    auto label = make<TextField>();
    label->setStringValue(text);
    label->setEditable(false);
    label->setSelectable(false);
    label->setBezeled(false);
    label->setDrawsBackground(false);
    label->setFrameSize(label->intrinsicContentSize());
    return label;
}

// Null when there is no cell or it is of another type, which is why callers test the result.
std::shared_ptr<TextFieldCell> TextField::textFieldCell() const
{
    return std::dynamic_pointer_cast<TextFieldCell>(cell());
}

// Defines a getter and setter pair that forwards to the cell. Without a text cell the getter
// returns the fallback and the setter drops the value: isEditable() is then false.
#define PFUI_CELL_ACCESSOR(Type, getter, setter, fallback)                                         \
    Type TextField::getter() const                                                                 \
    {                                                                                              \
        auto c = textFieldCell();                                                                  \
        return c ? c->getter() : fallback;                                                         \
    }                                                                                              \
    void TextField::setter(Type value)                                                             \
    {                                                                                              \
        if (auto c = textFieldCell())                                                              \
            c->setter(value);                                                                      \
    }

Color TextField::textColor() const
{
    auto c = textFieldCell();
    return c ? c->textColor() : Color::black();
}
void TextField::setTextColor(const Color &color)
{
    if (auto c = textFieldCell())
        c->setTextColor(color);
}
Color TextField::backgroundColor() const
{
    auto c = textFieldCell();
    return c ? c->backgroundColor() : Color::white();
}
void TextField::setBackgroundColor(const Color &color)
{
    if (auto c = textFieldCell())
        c->setBackgroundColor(color);
}
PFUI_CELL_ACCESSOR(bool, drawsBackground, setDrawsBackground, false)
PFUI_CELL_ACCESSOR(bool, isEditable, setEditable, false)
PFUI_CELL_ACCESSOR(bool, isSelectable, setSelectable, false)
PFUI_CELL_ACCESSOR(bool, isBordered, setBordered, false)
PFUI_CELL_ACCESSOR(bool, isBezeled, setBezeled, false)
PFUI_CELL_ACCESSOR(bool, usesSingleLineMode, setUsesSingleLineMode, false)
#undef PFUI_CELL_ACCESSOR

std::string TextField::placeholderString() const
{
    auto c = textFieldCell();
    return c ? c->placeholderString() : std::string();
}

void TextField::setPlaceholderString(const std::string &placeholder)
{
    if (auto c = textFieldCell())
        c->setPlaceholderString(placeholder);
}

// The string as the cell shows it in the width of its title rectangle, so the result can change
// with the field's bounds.
std::string TextField::displayedString() const
{
    auto c = textFieldCell();
    if (!c)
        return {};
    return c->displayedString(c->titleRectForBounds(bounds()).width());
}

// Decides between line edit and label wherever the two differ: syncing, focus and mouse presses.
bool TextField::usesEditor() const
{
    auto c = textFieldCell();
    return c && (c->isEditable() || c->isSelectable());
}

bool TextField::drawsOnlyOverInPlace() const
{
    // typeid compares the exact type, so a subclass of the field or of the cell, which may draw
    // differently, gives false where a dynamic_cast would let it through.
    if (typeid(*this) != typeid(TextField) || usesEditor())
        return false;
    const auto c = textFieldCell();
    return c && typeid(*c) == typeid(TextFieldCell);
}

void TextField::setStringValue(const std::string &value)
{
    Control::setStringValue(value);
}

// The cell is updated first, so a delegate that reads the field's string in controlTextDidChange()
// finds the new text.
void TextField::editorTextChanged(const std::string &text)
{
    if (auto c = textFieldCell())
        c->setStringValue(text);
    if (auto listener = delegate())
        listener->controlTextDidChange(*this);
}

// Asks once for each session. A refusal leaves m_editing false, so the next change asks again;
// without a delegate, editing is allowed.
bool TextField::editorMayEdit()
{
    if (m_editing)
        return true;
    auto listener = delegate();
    if (listener && !listener->controlTextShouldBeginEditing(*this))
        return false;
    // Set before the delegate is told, so a call that comes back here from the delegate does not
    // ask or announce a second time.
    m_editing = true;
    if (listener)
        listener->controlTextDidBeginEditing(*this);
    return true;
}

void TextField::editorFocusOut()
{
    // Focus that came and went without a change opened no session, so no end is reported.
    if (!m_editing)
        return;
    editorDidEndEditing();
}

void TextField::editorDidEndEditing()
{
    // Cleared first: if the delegate or the action moves the focus, editorFocusOut() finds no
    // session and the end is not reported twice.
    m_editing = false;
    if (auto listener = delegate())
        listener->controlTextDidEndEditing(*this);
    if (m_sendsActionOnEndEditing)
        sendAction();
}

// Return sends the action but leaves the session open; losing the focus ends it.
void TextField::editorDidCommit()
{
    sendAction();
}

void TextField::cellDidChange()
{
    if (auto *host = dynamic_cast<TextFieldHost *>(widget()))
        host->syncFromField();
    else if (auto *editor = dynamic_cast<TextFieldWidget *>(widget()))
        editor->syncFromField();
    Control::cellDidChange();
}

void TextField::passPressToSuperview(QPointF position)
{
    // A label takes no clicks; the press belongs to what lies under it.
    auto superview = this->superview();
    if (!superview)
        return;
    MouseEvent mouse;
    // The frame's origin turns a point in the field into one in the superview: with the frame at
    // (20, 30), a press at (5, 4) becomes (25, 34).
    mouse.locationInView = position + frame().topLeft();
    mouse.locationInWindow = convertPointToView(position, nullptr);
    superview->mouseDown(mouse);
}

} // namespace pfui
