#pragma once

#include <QCommonStyle>

namespace pfui {

// Thin translucent scroll bars that float over the content: a clear groove
// and a rounded handle, no arrow buttons. One object serves every bar (a
// style sheet per bar would cost a style object, CSS parsing and
// repolishing for each). Everything that is not the scroll bar's own
// geometry or drawing comes from the application's style at the time of
// the call, so a style set later is followed. It is not a proxy of the
// application's style: a proxy takes its base over (parent and proxy) and
// would route every widget's drawing through itself.
class OverlayScrollBarStyle : public QCommonStyle
{
public:
    // The shared object, made on first use and owned by the application.
    // QWidget::setStyle() does not take it over.
    static OverlayScrollBarStyle *shared();

    // Across the bar: the bar's thickness, the clear margin around the
    // handle, and the handle's shortest length and corner radius.
    static constexpr int kExtent = 7;
    static constexpr int kMargin = 1;
    static constexpr int kMinimumHandleLength = 20;
    static constexpr qreal kHandleRadius = 2.0;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                         SubControl subControl, const QWidget *widget) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                     const QPoint &position, const QWidget *widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option,
                    const QWidget *widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption *option,
                         const QWidget *widget) const override;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option,
                       const QWidget *widget) const override;
    QPixmap standardPixmap(StandardPixmap pixmap, const QStyleOption *option,
                           const QWidget *widget) const override;
    QPixmap generatedIconPixmap(QIcon::Mode mode, const QPixmap &pixmap,
                                const QStyleOption *option) const override;
    int layoutSpacing(QSizePolicy::ControlType control1, QSizePolicy::ControlType control2,
                      Qt::Orientation orientation, const QStyleOption *option,
                      const QWidget *widget) const override;

private:
    OverlayScrollBarStyle() = default;
};

} // namespace pfui
