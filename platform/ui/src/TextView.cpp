#include <pfui/Application.h>
#include <pfui/TextView.h>

#include <QAction>
#include <QFontMetricsF>
#include <QHashFunctions>
#include <QTextEdit>
#include <QTextFrame>

namespace pfui {

namespace {
// Selected text is shown on its own colour at this opacity, whatever the
// background: the platform's highlight can vanish on a themed one.
constexpr double SelectionOpacity = 0.3;
constexpr int TabStopCharacters = 8;

// The right-click menu: Copy and Select All, with Cut and Paste when the
// text can be edited.
void addContextActions(QTextEdit *editor)
{
    editor->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *cut = new QAction(QStringLiteral("Cut"), editor);
    auto *copy = new QAction(QStringLiteral("Copy"), editor);
    auto *paste = new QAction(QStringLiteral("Paste"), editor);
    auto *selectAll = new QAction(QStringLiteral("Select All"), editor);
    cut->setObjectName(QStringLiteral("cut"));
    paste->setObjectName(QStringLiteral("paste"));
    QObject::connect(cut, &QAction::triggered, editor, &QTextEdit::cut);
    QObject::connect(copy, &QAction::triggered, editor, &QTextEdit::copy);
    QObject::connect(paste, &QAction::triggered, editor, &QTextEdit::paste);
    QObject::connect(selectAll, &QAction::triggered, editor, &QTextEdit::selectAll);
    cut->setEnabled(false);
    copy->setEnabled(false);
    QObject::connect(editor, &QTextEdit::copyAvailable, copy, &QAction::setEnabled);
    QObject::connect(editor, &QTextEdit::copyAvailable, cut, &QAction::setEnabled);
    editor->addActions({cut, copy, paste, selectAll});
}

QTextEdit *newEditor()
{
    pfui::Application::ensureQtApplication();
    auto *editor = new QTextEdit();
    addContextActions(editor);
    editor->setFrameShape(QFrame::NoFrame);
    editor->setAcceptRichText(false);
    editor->setLineWrapMode(QTextEdit::WidgetWidth);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return editor;
}
} // namespace

TextView::TextView(const QRectF &frame) : View(newEditor(), frame)
{
    syncWidget();
}

TextView::TextView(const Coder &coder) : View(newEditor(), coder)
{
    syncWidget();
}

static QTextEdit *editorOf(const View &view)
{
    return static_cast<QTextEdit *>(view.widget());
}

// Qt wraps at word boundaries and, where a line has none, searches the rest
// of the paragraph again for every wrapped line: a tool's output with one
// long run of text and no blank (a key, a blob, bytes shown as U+FFFD) took
// minutes to lay out. Past this run length the text wraps anywhere, which
// lays out in linear time.
constexpr qsizetype kLongestRunWrappedAtWords = 4096;

static bool hasLongUnbrokenRun(const QString &text)
{
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongestRunWrappedAtWords)
            return true;
    }
    return false;
}

std::string TextView::string() const
{
    // The editor gives back line and paragraph separators and CR as LF and
    // no-break spaces as spaces: a text nobody has edited since it was set
    // reads back as it was written.
    const QString plain = editorOf(*this)->toPlainText();
    if (qHash(plain) == m_stringShownHash)
        return m_string;
    return plain.toStdString();
}

void TextView::setString(const std::string &text)
{
    m_hasString = true;
    QTextEdit *editor = editorOf(*this);
    const QString shown = QString::fromStdString(text);
    // Font, colours and wrapping go on the empty document, and the new
    // text comes in with them: set afterwards, each would lay a long text
    // out again (a tool's output of 16 MiB took seconds per change).
    editor->clear();
    editor->setWordWrapMode(hasLongUnbrokenRun(shown) ? QTextOption::WrapAnywhere
                                                      : QTextOption::WrapAtWordBoundaryOrAnywhere);
    syncWidget();
    // Takes the insertion format for the whole text.
    editor->setPlainText(shown);
    m_string = text;
    m_stringShownHash = qHash(editor->toPlainText());
    applyTextContainerInset();
    setNeedsDisplay(true);
}

void TextView::setFont(const Font &font)
{
    m_font = font;
    syncWidget();
}

void TextView::setTextColor(const Color &color)
{
    m_textColor = color;
    syncWidget();
}

void TextView::setBackgroundColor(const Color &color)
{
    m_backgroundColor = color;
    syncWidget();
}

void TextView::setDrawsBackground(bool flag)
{
    m_drawsBackground = flag;
    syncWidget();
}

void TextView::setEditable(bool flag)
{
    m_editable = flag;
    syncWidget();
}

void TextView::setSelectable(bool flag)
{
    m_selectable = flag;
    syncWidget();
}

void TextView::setTextContainerInset(QSizeF inset)
{
    m_textContainerInset = inset;
    syncWidget();
}

void TextView::setContainerSize(QSizeF size)
{
    m_containerSize = size;
    syncWidget();
}

void TextView::setWidthTracksTextView(bool flag)
{
    m_widthTracksTextView = flag;
    syncWidget();
}

void TextView::syncWidget()
{
    QTextEdit *editor = editorOf(*this);
    if (m_widthTracksTextView) {
        editor->setLineWrapMode(QTextEdit::WidgetWidth);
    } else if (m_containerSize.width() >= 1.0e7) {
        editor->setLineWrapMode(QTextEdit::NoWrap);
    } else {
        editor->setLineWrapMode(QTextEdit::FixedPixelWidth);
        editor->setLineWrapColumnOrWidth(static_cast<int>(m_containerSize.width()));
    }
    editor->setFont(m_font.toQFont());
    editor->document()->setDefaultFont(m_font.toQFont());
    // Tabs stop every eight characters, as in the terminal the tools
    // write for, so that their columns line up.
    editor->setTabStopDistance(
        TabStopCharacters * QFontMetricsF(m_font.toQFont()).horizontalAdvance(QLatin1Char(' ')));
    applyTextContainerInset();
    QPalette colours = editor->palette();
    colours.setColor(QPalette::Text, m_textColor.toQColor());
    colours.setColor(QPalette::Base,
                     m_drawsBackground ? m_backgroundColor.toQColor() : QColor(Qt::transparent));
    QColor selection = m_textColor.toQColor();
    selection.setAlphaF(SelectionOpacity);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Highlight, selection);
        colours.setColor(group, QPalette::HighlightedText, m_textColor.toQColor());
    }
    editor->setPalette(colours);
    for (QAction *action : editor->actions()) {
        if (action->objectName() == QLatin1String("cut")
            || action->objectName() == QLatin1String("paste"))
            action->setVisible(m_editable);
    }
    editor->viewport()->setAutoFillBackground(m_drawsBackground);
    editor->setReadOnly(!m_editable);
    Qt::TextInteractionFlags flags = Qt::NoTextInteraction;
    if (m_editable)
        flags = Qt::TextEditorInteraction;
    else if (m_selectable)
        flags = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    editor->setTextInteractionFlags(flags);
    // Colour the whole present text too: setting the palette leaves text
    // that already carries a format alone.
    QTextCursor cursor(editor->document());
    cursor.select(QTextCursor::Document);
    QTextCharFormat format;
    format.setForeground(m_textColor.toQColor());
    format.setFont(m_font.toQFont());
    cursor.mergeCharFormat(format);
    // And text typed or set later.
    editor->setCurrentCharFormat(format);
    setNeedsDisplay(true);
}

void TextView::applyTextContainerInset()
{
    // Replacing the text makes a new root frame: the margins go on each.
    if (!m_textContainerInset)
        return;
    QTextFrame *root = editorOf(*this)->document()->rootFrame();
    QTextFrameFormat margins = root->frameFormat();
    margins.setLeftMargin(m_textContainerInset->width());
    margins.setRightMargin(m_textContainerInset->width());
    margins.setTopMargin(m_textContainerInset->height());
    margins.setBottomMargin(m_textContainerInset->height());
    root->setFrameFormat(margins);
}

} // namespace pfui
