#include "TextFieldHost.h"

#include "TextFieldWidget.h"

#include <pfui/TextField.h>

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace pfui {

TextFieldHost::TextFieldHost(TextField *field) : m_field(field)
{
    setFocusPolicy(Qt::NoFocus);
}

TextFieldHost::~TextFieldHost()
{
    // The field is going; its line edit goes with this widget.
    if (m_editor)
        m_editor->forgetField();
}

void TextFieldHost::syncFromField()
{
    if (!m_field)
        return;
    auto cell = m_field->textFieldCell();
    if (!cell)
        return;
    setEnabled(cell->isEnabled());
    if (!m_field->usesEditor()) {
        dropEditor();
        setFocusPolicy(Qt::NoFocus);
        // Assistive technology reads a label by its name.
        const QString text = QString::fromStdString(cell->stringValue());
        if (accessibleName() != text)
            setAccessibleName(text);
        return;
    }
    if (!accessibleName().isEmpty())
        setAccessibleName(QString());
    if (!m_editor && m_polished)
        makeEditor();
    if (m_editor) {
        m_editor->syncFromField();
        return;
    }
    // Not shown yet: focus given now stays here until the line edit comes
    // and takes it over.
    setFocusPolicy(Qt::StrongFocus);
}

bool TextFieldHost::event(QEvent *event)
{
    if (event->type() == QEvent::Polish && !m_polished) {
        m_polished = true;
        syncFromField();
    }
    return QWidget::event(event);
}

void TextFieldHost::makeEditor()
{
    m_editor = new TextFieldWidget(m_field, this);
    m_editor->setAttribute(Qt::WA_NoSystemBackground, true);
    m_editor->setGeometry(rect());
    // Focus asked of the field goes to the line edit, which also stands in
    // the tab chain itself: the field must not stand there a second time.
    setFocusProxy(m_editor);
    setFocusPolicy(Qt::NoFocus);
    m_editor->show();
}

void TextFieldHost::dropEditor()
{
    if (!m_editor)
        return;
    TextFieldWidget *editor = m_editor;
    m_editor = nullptr;
    setFocusProxy(nullptr);
    // The focus goes while the line edit still knows the field: that ends
    // an editing session in progress, as leaving the field would. (Hiding
    // alone leaves the focus where it is when nothing else takes it.)
    if (editor->hasFocus())
        editor->clearFocus();
    editor->hide();
    editor->forgetField();
    // The field may turn into a label from within one of the line edit's
    // own signals.
    editor->deleteLater();
}

void TextFieldHost::paintEvent(QPaintEvent *event)
{
    // While the field edits, the line edit covers this widget.
    if (!m_field || m_editor || m_field->usesEditor())
        return;
    QPainter painter(this);
    m_field->paintContent(painter, event->region());
}

void TextFieldHost::mousePressEvent(QMouseEvent *event)
{
    // A label takes no clicks; the press belongs to what lies under it.
    if (m_field && !m_editor)
        m_field->passPressToSuperview(event->position());
}

void TextFieldHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_editor)
        m_editor->setGeometry(rect());
}

} // namespace pfui
