/*
 * A themed box with a header (title, image, separator line) above a content view. finishInit()
 * calls initialize(), which assembles the subviews; after that each setter stores its value and
 * calls a matching DidChange method that updates the subview or asks for layout. Colours are
 * pushed into the subviews by updateBoxViewColors(), at initialisation and at each theme change.
 */
#include <Lumenkit/LMBoxView.h>
#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMImageAdditions.h>
#include <Lumenkit/LMTextAdditions.h>
#include <Lumenkit/LMThemeManager.h>

#include <typeinfo>

LMBoxView::LMBoxView(const QRectF &frame)
    : LMThemeView(frame)
    , m_headerImage(pfui::Image::withSize(QSizeF(0, 0)))
    , m_headerLabel(pfui::make<LMLabel>())
    , m_headerImageView(pfui::make<LMImageView>())
    , m_headerSeparator(pfui::make<LMView>())
    , m_contentView(pfui::make<LMView>())
{ }

LMBoxView::LMBoxView(const pfui::Coder &coder)
    : LMThemeView(coder)
    , m_headerImage(pfui::Image::withSize(QSizeF(0, 0)))
    , m_headerLabel(pfui::make<LMLabel>())
    , m_headerImageView(pfui::make<LMImageView>())
    , m_headerSeparator(pfui::make<LMView>())
    , m_contentView(pfui::make<LMView>())
{ }

void LMBoxView::finishInit()
{
    LMThemeView::finishInit();
    // Subclasses extend the set-up by overriding initialize() and calling this class's version
    // first, since it is what adds the header and content views.
    initialize();
}

void LMBoxView::initialize()
{
    addSubview(m_headerLabel);
    addSubview(m_headerImageView);
    addSubview(m_headerSeparator);
    auto content = contentView();
    addSubview(content);
    content->setAutoresizesSubviews(true);
    content->setBackgroundColor(pfui::Color::clear());
    m_headerImageView->setImageAlignment(pfui::ImageView::Alignment::Center);
    content->setAutoresizingMask(pfui::ViewWidthSizable | pfui::ViewHeightSizable);
    m_headerLabel->setFont(titleFont());
    updateBoxViewColors();
}

void LMBoxView::setTitle(const std::string &title)
{
    m_title = title;
    titleDidChange();
}

void LMBoxView::titleDidChange()
{
    setText(*m_headerLabel, m_title);
}

void LMBoxView::setTitleFont(const pfui::Font &font)
{
    m_titleFont = font;
    titleFontDidChange();
}

void LMBoxView::titleFontDidChange()
{
    m_headerLabel->setFont(titleFont());
}

void LMBoxView::setHeaderImage(const pfui::Image &image)
{
    m_headerImage = image;
    headerImageDidChange();
}

// The image is shown as given here; tinting happens in updateBoxViewColors().
void LMBoxView::headerImageDidChange()
{
    m_headerImageView->setImage(m_headerImage);
}

void LMBoxView::setHeaderHeight(double height)
{
    m_headerHeight = height;
    headerHeightDidChange();
}

void LMBoxView::headerHeightDidChange()
{
    // The qualified call goes straight to the pfui version, past any override further down.
    pfui::View::setNeedsLayout(true);
}

void LMBoxView::setSeparatorHeight(double height)
{
    m_separatorHeight = height;
    separatorHeightDidChange();
}

void LMBoxView::separatorHeightDidChange()
{
    pfui::View::setNeedsLayout(true);
}

// The default leaves the content whatever room the header does not take. An override that returns
// a height fixes the content's height and, through lmIntrinsicContentSize(), that of the whole
// box.
double LMBoxView::contentViewPreferredHeight() const
{
    return NoPreferredHeight;
}

void LMBoxView::updateBoxViewColors()
{
    const auto theme = LMThemeManager::defaultManager()->currentTheme();
    setBackgroundColor(theme->foregroungColor());
    m_headerLabel->setTextColor(theme->primaryTextColor());
    m_headerSeparator->setBackgroundColor(theme->primaryTextColor());
    // Re-tinted from what the view shows, not from headerImage.
    const pfui::Image shown = m_headerImageView->image();
    if (!shown.isNull())
        m_headerImageView->setImage(tintWithColor(shown, theme->primaryTextColor()));
    else
        m_headerImageView->setImage(pfui::Image());
}

// Example: a box of 200 × 120 with insets of 10, header height 20 and separator height 1 has an
// inner area of 180 × 100. The label is 160 wide, the image a 20 × 20 square at x 170, the
// separator lies at y 30, and the content starts at y 31 with a height of 79.
void LMBoxView::layoutSubviews()
{
    const QRectF box = bounds();
    const pfui::EdgeInsets in = m_insets;
    const double hh = headerHeight();
    const double sh = separatorHeight();
    const QRectF inner(in.left, in.top, box.width() - in.left - in.right,
                       box.height() - in.top - in.bottom);
    m_headerLabel->setFrame(QRectF(in.left, in.top, inner.width() - hh, hh));
    // Reads the label's frame back, so the label has to be placed first.
    m_headerImageView->setFrame(QRectF(in.left + m_headerLabel->frame().width(), in.top, hh, hh));
    m_headerSeparator->setFrame(QRectF(in.left, in.top + hh, inner.width(), sh));
    double contentHeight = contentViewPreferredHeight();
    if (contentHeight == NoPreferredHeight)
        contentHeight = inner.height() - hh - sh;
    contentView()->setFrame(QRectF(in.left, in.top + hh + sh, inner.width(), contentHeight));
}

// The width is always left open. With insets of 10, a header of 20, a separator of 1 and content
// of 50, the height is 91. It must add up the same parts as layoutSubviews(), or the content will
// not fit the box.
QSizeF LMBoxView::lmIntrinsicContentSize() const
{
    const double contentHeight = contentViewPreferredHeight();
    if (contentHeight == NoPreferredHeight)
        return QSizeF(LMViewNoIntrinsicMetric(), LMViewNoIntrinsicMetric());
    const pfui::EdgeInsets in = m_insets;
    return QSizeF(LMViewNoIntrinsicMetric(),
                  in.top + headerHeight() + separatorHeight() + contentHeight + in.bottom);
}

void LMBoxView::currentThemeDidChange()
{
    updateBoxViewColors();
}

void LMBoxView::prepareForInterfaceBuilder()
{ }

// Compares the exact type: a subclass may draw something of its own, so it gets false until it
// overrides this.
bool LMBoxView::drawsOpaquelyInPlace() const
{
    return typeid(*this) == typeid(LMBoxView) && fillsOpaquely();
}
