#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>

#include <functional>
#include <string>

namespace pfui {
class View;
}

// Helpers for tests that draw views offscreen and look at the pixels.
namespace pfui::testing {

// Runs pending layout, then draws the view with its subviews and layers as
// the window would show it, at one pixel per point, over transparency.
QImage renderView(View &view);
// Writes a PNG, making the directory first; false when it cannot.
bool savePng(const QImage &image, const std::string &path);
// The colour at a point (rounded down to the pixel), unpremultiplied.
QColor pixelAt(const QImage &image, QPointF point);
// Channels (and alpha) each within the tolerance.
bool colorsClose(const QColor &a, const QColor &b, int tolerance = 3);
// Pixels of the area for which the test holds.
int countPixels(const QImage &image, const QRect &area, const std::function<bool(QColor)> &test);
// Whether two pictures of one size have every pixel close (colorsClose());
// when not, the first pixel that is not, with both colours, goes to the
// text for the failure message.
bool imagesClose(const QImage &a, const QImage &b, int tolerance, std::string *firstDifference);
// Runs the Qt event loop until the condition holds or the time is up;
// whether it held.
bool processEventsUntil(const std::function<bool()> &condition, double timeoutSeconds);

} // namespace pfui::testing
