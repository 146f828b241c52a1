/*
 * Draws scroll bars as a bare translucent handle and leaves other drawing and measuring to the
 * application's style. scrollBarOption() decides for each complex control whether it is handled
 * here. scrollBarPart() is the one source of the bar's geometry: drawing uses it directly, and hit
 * testing reaches it through subControlRect(), so what is seen and what is clicked agree.
 */
#include "OverlayScrollBarStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionSlider>

#include <algorithm>

namespace pfui {

namespace {

QColor handleColour()
{
    return QColor(0, 0, 0, 90);
}

// Looked up on each call, so a style set on the application later is followed. The overlay style
// must not itself become the application's style, or forwarded calls would come straight back here
// without end.
QStyle &applicationStyle()
{
    return *QApplication::style();
}

// Returns null for other controls and also for a scroll bar whose option is not a slider option;
// callers then forward to the application's style.
const QStyleOptionSlider *scrollBarOption(QStyle::ComplexControl control,
                                          const QStyleOptionComplex *option)
{
    return control == QStyle::CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider *>(option)
                                           : nullptr;
}

// The handle's length in a groove of that length: the share of the groove
// that the page is of the whole, never shorter than the shortest handle
// (nor than the groove allows), the whole groove when nothing scrolls.
int handleLength(const QStyleOptionSlider &bar, int grooveLength)
{
    if (bar.maximum <= bar.minimum)
        return grooveLength;
    // The sums are done in 64 bits because a wide range, or the page times the groove length, may
    // not fit an int.
    const qint64 range = qint64(bar.maximum) - bar.minimum;
    const qint64 page = std::max(bar.pageStep, 0);
    // With a range of 0 to 300, a page of 100 and a groove of 200, the share is 100 * 200 / 400 =
    // 50. The divisor is above zero, since the range is positive here and the page is not
    // negative.
    const qint64 share = page * grooveLength / (range + page);
    const int length
        = static_cast<int>(std::max<qint64>(share, OverlayScrollBarStyle::kMinimumHandleLength));
    // The groove has the last word: in one shorter than the shortest handle, the handle fills it.
    return std::min(length, grooveLength);
}

// The part's rectangle: the groove is the bar less the margin, the handle
// and the pages split it along the bar and fill it across. The pages end
// where the handle starts, so a click finds one part only. No arrow
// buttons: their rectangles are empty.
QRect scrollBarPart(const QStyleOptionSlider &bar, QStyle::SubControl part)
{
    constexpr int margin = OverlayScrollBarStyle::kMargin;
    const bool horizontal = bar.orientation == Qt::Horizontal;
    const QRect groove = bar.rect.marginsRemoved(QMargins(margin, margin, margin, margin));
    // A bar smaller than its two margins would give a negative length, so it counts as zero.
    const int grooveLength = std::max(0, horizontal ? groove.width() : groove.height());
    const int length = handleLength(bar, grooveLength);
    // The handle can travel only the groove length less its own. With the 50 long handle in the
    // groove of 200, position 150 of 0 to 300 starts it at 75. The pages are then 0 to 75 and 125
    // to 200. An upside-down bar measures from the other end.
    const int start = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition,
                                                      grooveLength - length, bar.upsideDown);
    // Offset and length along the bar, counted from the groove's start; they become x or y only
    // when the rectangle is made.
    int from = 0;
    int extent = 0;
    switch (part) {
    case QStyle::SC_ScrollBarGroove:
        extent = grooveLength;
        break;
    case QStyle::SC_ScrollBarSlider:
        from = start;
        extent = length;
        break;
    case QStyle::SC_ScrollBarSubPage:
        extent = start;
        break;
    case QStyle::SC_ScrollBarAddPage:
        from = start + length;
        extent = grooveLength - from;
        break;
    default:
        return QRect();
    }
    const QRect rect = horizontal
        ? QRect(groove.left() + from, groove.top(), extent, groove.height())
        : QRect(groove.left(), groove.top() + from, groove.width(), extent);
    // Mirrors the part within the bar for right-to-left layouts. This comes last, so the steps
    // above need not know the direction.
    return QStyle::visualRect(bar.direction, bar.rect, rect);
}

} // namespace

OverlayScrollBarStyle *OverlayScrollBarStyle::shared()
{
    // Deleted with the application; widgets that still name it then fall
    // back to the application's style, and a new application gets a new one.
    static QPointer<OverlayScrollBarStyle> style;
    // The pointer turns null when the application deletes the style, which is what lets this test
    // notice it. The application should exist by the first call, as it becomes the parent that
    // deletes the style.
    if (!style) {
        style = new OverlayScrollBarStyle();
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

void OverlayScrollBarStyle::drawComplexControl(ComplexControl control,
                                               const QStyleOptionComplex *option, QPainter *painter,
                                               const QWidget *widget) const
{
    const QStyleOptionSlider *bar = scrollBarOption(control, option);
    if (!bar) {
        applicationStyle().drawComplexControl(control, option, painter, widget);
        return;
    }
    // The groove and the pages stay clear: the content shows through.
    if (!(bar->subControls & SC_ScrollBarSlider))
        return;
    const QRect handle = scrollBarPart(*bar, SC_ScrollBarSlider);
    if (handle.isEmpty())
        return;
    // The painter belongs to the caller, so its pen, brush and render hint are put back
    // afterwards.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(handleColour());
    painter->drawRoundedRect(QRectF(handle), kHandleRadius, kHandleRadius);
    painter->restore();
}

QRect OverlayScrollBarStyle::subControlRect(ComplexControl control,
                                            const QStyleOptionComplex *option,
                                            SubControl subControl, const QWidget *widget) const
{
    // Covers all parts of a scroll bar, so arrow buttons get the empty rectangle and cannot be
    // hit.
    if (const QStyleOptionSlider *bar = scrollBarOption(control, option))
        return scrollBarPart(*bar, subControl);
    return applicationStyle().subControlRect(control, option, subControl, widget);
}

QStyle::SubControl OverlayScrollBarStyle::hitTestComplexControl(ComplexControl control,
                                                                const QStyleOptionComplex *option,
                                                                const QPoint &position,
                                                                const QWidget *widget) const
{
    // The common style tests the parts by subControlRect() above.
    if (scrollBarOption(control, option))
        return QCommonStyle::hitTestComplexControl(control, option, position, widget);
    return applicationStyle().hitTestComplexControl(control, option, position, widget);
}

int OverlayScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption *option,
                                       const QWidget *widget) const
{
    // Only the thickness and the shortest handle are fixed here, the latter with the same constant
    // as in handleLength(), so that Qt and the drawing agree.
    switch (metric) {
    case PM_ScrollBarExtent:
        return kExtent;
    case PM_ScrollBarSliderMin:
        return kMinimumHandleLength;
    default:
        return applicationStyle().pixelMetric(metric, option, widget);
    }
}

QSize OverlayScrollBarStyle::sizeFromContents(ContentsType type, const QStyleOption *option,
                                              const QSize &size, const QWidget *widget) const
{
    // The size asked for is kept as it is, with nothing added by the application's style.
    if (type == CT_ScrollBar)
        return size;
    return applicationStyle().sizeFromContents(type, option, size, widget);
}

// Scroll bar hints are forwarded too, so behaviour such as what a click in the groove does follows
// the application's style.
int OverlayScrollBarStyle::styleHint(StyleHint hint, const QStyleOption *option,
                                     const QWidget *widget, QStyleHintReturn *returnData) const
{
    return applicationStyle().styleHint(hint, option, widget, returnData);
}

// This and the methods below forward explicitly because the inherited QCommonStyle versions would
// otherwise answer, and widgets using this style would look unlike the rest of the application.
void OverlayScrollBarStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                          QPainter *painter, const QWidget *widget) const
{
    applicationStyle().drawPrimitive(element, option, painter, widget);
}

void OverlayScrollBarStyle::drawControl(ControlElement element, const QStyleOption *option,
                                        QPainter *painter, const QWidget *widget) const
{
    applicationStyle().drawControl(element, option, painter, widget);
}

QRect OverlayScrollBarStyle::subElementRect(SubElement element, const QStyleOption *option,
                                            const QWidget *widget) const
{
    return applicationStyle().subElementRect(element, option, widget);
}

QIcon OverlayScrollBarStyle::standardIcon(StandardPixmap icon, const QStyleOption *option,
                                          const QWidget *widget) const
{
    return applicationStyle().standardIcon(icon, option, widget);
}

QPixmap OverlayScrollBarStyle::standardPixmap(StandardPixmap pixmap, const QStyleOption *option,
                                              const QWidget *widget) const
{
    return applicationStyle().standardPixmap(pixmap, option, widget);
}

// The generated icon states, such as the disabled look, also come from the application's style, so
// icons match those of other widgets.
QPixmap OverlayScrollBarStyle::generatedIconPixmap(QIcon::Mode mode, const QPixmap &pixmap,
                                                   const QStyleOption *option) const
{
    return applicationStyle().generatedIconPixmap(mode, pixmap, option);
}

// Layouts ask the style for the gap between two controls; forwarding keeps spacing the same as
// elsewhere in the application.
int OverlayScrollBarStyle::layoutSpacing(QSizePolicy::ControlType control1,
                                         QSizePolicy::ControlType control2,
                                         Qt::Orientation orientation, const QStyleOption *option,
                                         const QWidget *widget) const
{
    return applicationStyle().layoutSpacing(control1, control2, orientation, option, widget);
}

} // namespace pfui
