#pragma once

#include <QLineEdit>

namespace pfui {

class TextField;

// The QLineEdit under a text field. It edits when the field is editable or
// selectable; otherwise it lets the field's cell draw the text and passes
// presses on to the view tree.
class TextFieldWidget : public QLineEdit
{
public:
    explicit TextFieldWidget(TextField *field);
    void forgetField() { m_field = nullptr; }
    // Brings the editor in line with the field's cell.
    void syncFromField();

protected:
    TextField *field() const { return m_field; }
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    // Draws the editor's own content (text, cursor, selection).
    void paintEditor(QPaintEvent *event) { QLineEdit::paintEvent(event); }

private:
    TextField *m_field;
    bool m_syncing = false;
};

} // namespace pfui
