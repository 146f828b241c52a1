/*
 * Shows read-only, vertically scrolling text inside the content view of a box. _setupTextView()
 * builds the hierarchy from the outside in: the scroll view fills the content view, and the text
 * view becomes its document view. updateBoxViewColors() then takes the text colour from the
 * current theme.
 */
#include <Lumenkit/LMTextAdditions.h>
#include <Lumenkit/LMTextBoxView.h>
#include <Lumenkit/LMThemeManager.h>

#include <limits>

namespace {
const double kTextFontSize = 14.0;
// Stands for "no limit" in the text view's maximum and container sizes.
const double kGreatest = std::numeric_limits<double>::max();
} // namespace

LMTextBoxView::LMTextBoxView(const QRectF &frame)
    : LMBaseTextBoxView(frame)
    , m_textView(pfui::make<pfui::TextView>())
    , m_scrollView(pfui::make<pfui::ScrollView>())
{ }

LMTextBoxView::LMTextBoxView(const pfui::Coder &coder)
    : LMBaseTextBoxView(coder)
    , m_textView(pfui::make<pfui::TextView>())
    , m_scrollView(pfui::make<pfui::ScrollView>())
{ }

void LMTextBoxView::_setupScrollView()
{
    m_scrollView->setFrame(contentView()->bounds());
    m_scrollView->setAutoresizingMask(pfui::ViewWidthSizable | pfui::ViewHeightSizable);
    m_scrollView->setDrawsBackground(false);
    m_scrollView->setBorderType(pfui::ScrollView::BorderType::NoBorder);
    m_scrollView->setHasVerticalScroller(true);
    m_scrollView->setHasHorizontalScroller(false);
    contentView()->addSubview(m_scrollView);
}

void LMTextBoxView::_setupTextView()
{
    // The scroll view must have its frame and scrollers first, because the text view is sized from
    // its contentSize().
    _setupScrollView();
    const QSizeF size = m_scrollView->contentSize();
    m_textView->setFrame(QRectF(0, 0, size.width(), size.height()));
    m_textView->setAutoresizingMask(pfui::ViewWidthSizable);
    m_textView->setVerticallyResizable(true);
    m_textView->setHorizontallyResizable(false);
    // With little text the view still fills the visible height; longer text makes it grow
    // downwards and scroll.
    m_textView->setMinSize(QSizeF(0, size.height()));
    m_textView->setMaxSize(QSizeF(kGreatest, kGreatest));
    if (m_textView->hasTextContainer()) {
        // The container has the view's width but unlimited height, so lines wrap at the edge and
        // the text is not cut off at the bottom.
        m_textView->setContainerSize(QSizeF(size.width(), kGreatest));
        m_textView->setWidthTracksTextView(true);
    }
    m_textView->setDrawsBackground(false);
    m_textView->setEditable(false);
    m_textView->setFont(pfui::Font::systemFontOfSize(kTextFontSize));
    m_scrollView->setDocumentView(m_textView);
}

void LMTextBoxView::updateBoxViewColors()
{
    LMBoxView::updateBoxViewColors();
    m_textView->setBackgroundColor(pfui::Color::clear());
    m_textView->setTextColor(LMThemeManager::defaultManager()->currentTheme()->primaryTextColor());
}

void LMTextBoxView::prepareForInterfaceBuilder()
{
    setText(*m_textView, _randomText());
}
