#pragma once

#include <QPointer>
#include <QWidget>

namespace pfui {

class TextField;
class TextFieldWidget;

// The widget under a plain text field. While the field is a label (neither
// editable nor selectable) it draws the field's cell, takes no focus and
// passes presses on to the view tree. While the field edits or selects, a
// line edit covers it and takes the focus in its place.
//
// The line edit is made when the widget is first readied for display (Qt's
// polish) or later, when the field starts editing: fields that an interface
// file or a label's set-up turn into labels right after they are made never
// build one, and a line edit costs more to set up than the rest of a label.
class TextFieldHost : public QWidget
{
public:
    explicit TextFieldHost(TextField *field);
    ~TextFieldHost() override;
    // Brings the widget, and the line edit if there is one, in line with
    // the field's cell.
    void syncFromField();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void makeEditor();
    void dropEditor();

    TextField *m_field;
    QPointer<TextFieldWidget> m_editor;
    bool m_polished = false;
};

} // namespace pfui
