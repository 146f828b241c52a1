#pragma once

#include <QIcon>
#include <QProxyStyle>

namespace pfui {

// The application's style: the one Qt would use, with its own drawing of
// the chevron that a menu bar or tool bar shows when its items overflow,
// and pop-up titles that end in an ellipsis when they do not fit rather
// than being cut through a letter.
// Qt's chevron is a PNG file, and its image reader asks every image-format
// plugin whether it reads a file before it tries its own formats: every
// window with a menu bar would load them all (and their libraries) before
// its first paint.
class ApplicationStyle : public QProxyStyle
{
public:
    // Over the style named by `key`; the platform's default when empty or
    // unknown.
    explicit ApplicationStyle(const QString &key);

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option,
                       const QWidget *widget) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;

private:
    QIcon chevron(bool horizontal, bool rightToLeft, const QWidget *widget) const;
};

} // namespace pfui
