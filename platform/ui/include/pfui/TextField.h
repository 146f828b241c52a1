#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Control.h>
#include <pfui/TextFieldCell.h>
#include <pfui/TextFieldDelegate.h>

#include <memory>

namespace pfui {

// A text field. Editable or selectable fields edit in a QLineEdit; a field
// that is neither is a label, drawn by its cell (so it truncates as its
// line-break mode says) with no line edit behind it. Return sends the
// action.
class PFUI_EXPORT TextField : public Control
{
public:
    explicit TextField(const QRectF &frame = QRectF());
    explicit TextField(const Coder &coder);
    static std::shared_ptr<TextField> labelWithString(const std::string &text);

    // Holds "setDelegate:" (an interface file's delegate outlet).
    static MethodTable &methodTable();
    MethodTable &classMethodTable() const override { return methodTable(); }

    std::shared_ptr<TextFieldCell> textFieldCell() const;

    // Held weakly.
    std::shared_ptr<TextFieldDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::weak_ptr<TextFieldDelegate> &delegate) { m_delegate = delegate; }
    // Sends the action when editing ends (focus leaves the field).
    bool sendsActionOnEndEditing() const { return m_sendsActionOnEndEditing; }
    void setSendsActionOnEndEditing(bool flag) { m_sendsActionOnEndEditing = flag; }

    Color textColor() const;
    void setTextColor(const Color &color);
    Color backgroundColor() const;
    void setBackgroundColor(const Color &color);
    bool drawsBackground() const;
    void setDrawsBackground(bool flag);
    bool isEditable() const;
    void setEditable(bool flag);
    bool isSelectable() const;
    void setSelectable(bool flag);
    bool isBordered() const;
    void setBordered(bool flag);
    bool isBezeled() const;
    void setBezeled(bool flag);
    bool usesSingleLineMode() const;
    void setUsesSingleLineMode(bool flag);
    std::string placeholderString() const;
    void setPlaceholderString(const std::string &placeholder);

    // The text as it shows at the field's present width.
    std::string displayedString() const;
    // Whether the user can edit or select it now (the Qt editor is active).
    bool usesEditor() const;

    void setStringValue(const std::string &value) override;
    void cellDidChange() override;
    // A label of this class with its own cell only blends its text and
    // fill over what lies under it.
    bool drawsOnlyOverInPlace() const override;

protected:
    // Return in the editor; the base sends the action.
    virtual void editorDidCommit();
    // Focus left the editor after an editing session.
    virtual void editorDidEndEditing();
    TextField(QWidget *widget, const QRectF &frame, std::shared_ptr<TextFieldCell> cell);
    TextField(QWidget *widget, const Coder &coder, std::shared_ptr<TextFieldCell> cell);
    void finishInit() override;

private:
    friend class TextFieldWidget;
    friend class TextFieldHost;
    // Hands a press on the field, while it is a label, to its superview.
    void passPressToSuperview(QPointF position);
    void editorTextChanged(const std::string &text);
    // Whether the user may change the text now (asks the delegate once per
    // editing session).
    bool editorMayEdit();
    void editorFocusOut();

    std::weak_ptr<TextFieldDelegate> m_delegate;
    bool m_sendsActionOnEndEditing = false;
    bool m_editing = false;
};

} // namespace pfui
