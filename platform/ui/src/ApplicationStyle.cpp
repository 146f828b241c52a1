/*
 * Wraps a Qt style and changes two things in it: the tool bar extension icons, drawn here as
 * double arrowheads, and the label of a non-editable combo box, whose text is shortened with an
 * ellipsis when it does not fit. Other icons and controls go on to the wrapped style.
 */
#include "ApplicationStyle.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>

namespace pfui {

namespace {

constexpr int kChevronSizes[] = {8, 16, 32};
// Qt's combo box label keeps this much room on each side of its text, and
// this much between the icon and the text.
constexpr int kComboLabelInset = 1;
constexpr int kComboIconGap = 4;

} // namespace

// With an empty key QProxyStyle gets no base and falls back to the platform's default style. It
// takes ownership of a style created here.
ApplicationStyle::ApplicationStyle(const QString &key)
    : QProxyStyle(key.isEmpty() ? nullptr : QStyleFactory::create(key))
{ }

QIcon ApplicationStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option,
                                     const QWidget *widget) const
{
    const bool rightToLeft
        = (option ? option->direction : QApplication::layoutDirection()) == Qt::RightToLeft;
    switch (standardIcon) {
    case SP_ToolBarHorizontalExtensionButton:
        return chevron(true, rightToLeft, widget);
    case SP_ToolBarVerticalExtensionButton:
        return chevron(false, rightToLeft, widget);
    default:
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    }
}

void ApplicationStyle::drawControl(ControlElement element, const QStyleOption *option,
                                   QPainter *painter, const QWidget *widget) const
{
    const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
    if (element != CE_ComboBoxLabel || !combo || combo->editable) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    QRect label = subControlRect(CC_ComboBox, combo, SC_ComboBoxEditField, widget);
    // A field 120 wide with a 16 pixel icon leaves 120 - 16 - 4 = 100, and the insets leave 98 for
    // the text.
    if (!combo->currentIcon.isNull())
        label.setWidth(label.width() - combo->iconSize.width() - kComboIconGap);
    // The caller's option is const, so the shortened text goes into a copy.
    QStyleOptionComboBox elided(*combo);
    elided.currentText = combo->fontMetrics.elidedText(
        combo->currentText, Qt::ElideRight, std::max(0, label.width() - 2 * kComboLabelInset));
    QProxyStyle::drawControl(element, &elided, painter, widget);
}

// Two open arrowheads pointing where the hidden items are: to the end of
// the line, or down.
QIcon ApplicationStyle::chevron(bool horizontal, bool rightToLeft, const QWidget *widget) const
{
    const QColor colour
        = (widget ? widget->palette() : QApplication::palette()).color(QPalette::ButtonText);
    QIcon icon;
    for (const int size : kChevronSizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(
            QPen(colour, std::max(1.0, size / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The arrows below point right, and the painter turns them. Moving by size and rotating
        // maps (x, y) to (size - y, x), so right becomes down; the mirrored case maps x to size -
        // x, so right becomes left.
        if (!horizontal) {
            painter.translate(size, 0);
            painter.rotate(90);
        } else if (rightToLeft) {
            painter.translate(size, 0);
            painter.scale(-1, 1);
        }
        // Coordinates are on a grid of 8 units. At size 16 a unit is 2, so the arrowheads start at
        // x = 3 and 8 and have their tips at x = 7 and 12, at half height.
        const double unit = size / 8.0;
        for (const double left : {1.5 * unit, 4.0 * unit}) {
            QPainterPath arrow;
            arrow.moveTo(left, 2 * unit);
            arrow.lineTo(left + 2 * unit, 4 * unit);
            arrow.lineTo(left, 6 * unit);
            painter.drawPath(arrow);
        }
        // Painting has to end before the icon takes the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace pfui
