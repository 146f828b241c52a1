#pragma once

#include <QColor>
#include <QFont>
#include <QLineEdit>

#include <optional>

namespace pfui {

class TextField;

// The line edit of a text field: a search field's own widget (which draws
// through the field's cell), or the editor that covers a plain field's
// widget while the field edits or selects. It edits when the field is
// editable or selectable; otherwise it passes presses on to the view tree.
class TextFieldWidget : public QLineEdit
{
public:
    explicit TextFieldWidget(TextField *field, QWidget *parent = nullptr);
    void forgetField() { m_field = nullptr; }
    // Brings the editor in line with the field's cell.
    void syncFromField();

protected:
    TextField *field() const { return m_field; }
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    // Draws the editor's own content (text, cursor, selection).
    void paintEditor(QPaintEvent *event) { QLineEdit::paintEvent(event); }

private:
    struct SyncedColours
    {
        QColor text;
        QColor base;
        bool operator==(const SyncedColours &) const = default;
    };

    TextField *m_field;
    bool m_syncing = false;
    // What the last sync gave the widget; only the sync sets these.
    std::optional<QFont> m_syncedFont;
    std::optional<SyncedColours> m_syncedColours;
};

} // namespace pfui
