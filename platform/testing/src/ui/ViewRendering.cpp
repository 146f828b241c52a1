/*
 * Turns a view into an image, offers ways to save, sample, count and compare pixels, and runs Qt
 * events until a condition holds. Comparing two images goes through colorsClose, which judges the
 * four channels one by one, alpha included.
 */
#include <pfui/Application.h>
#include <pfui/View.h>
#include <pfui/testing/ViewRendering.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPixmap>
#include <QThread>
#include <QWidget>

namespace pfui::testing {

QImage renderView(View &view)
{
    Application::ensureQtApplication();
    view.layoutSubtreeIfNeeded();
    QWidget *widget = view.widget();
    const bool standalone = widget->parentWidget() == nullptr;
    // Only a widget without a parent is shown and hidden again; one inside a window is drawn in
    // the state it is in.
    if (standalone) {
        // Shown (never on screen) so that every subview is polished and visible.
        widget->setAttribute(Qt::WA_DontShowOnScreen, true);
        widget->setAttribute(Qt::WA_TranslucentBackground, true);
        widget->show();
    }
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory. DrawChildren leaves out the window background, so
    // what no widget paints stays transparent.
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    if (standalone)
        widget->hide();
    return image;
}

bool savePng(const QImage &image, const std::string &path)
{
    const QFileInfo info(QString::fromStdString(path));
    QDir().mkpath(info.absolutePath());
    return image.save(info.absoluteFilePath(), "PNG");
}

QColor pixelAt(const QImage &image, QPointF point)
{
    // The casts cut towards zero: (3.9, 2.2) reads pixel (3, 2), and -0.5 becomes 0, which still
    // counts as inside.
    const QPoint pixel(static_cast<int>(point.x()), static_cast<int>(point.y()));
    if (!image.rect().contains(pixel))
        return QColor();
    return QColor::fromRgba(image.pixel(pixel));
}

bool colorsClose(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance
        && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

int countPixels(const QImage &image, const QRect &area, const std::function<bool(QColor)> &test)
{
    int count = 0;
    // Without an overlap this rectangle is empty, its bottom above its top, so the loops do not
    // run and the count is 0.
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            if (test(QColor::fromRgba(image.pixel(x, y))))
                ++count;
    return count;
}

bool imagesClose(const QImage &a, const QImage &b, int tolerance, std::string *firstDifference)
{
    // Returns false so that a caller can note the difference and fail in one statement.
    auto describe = [&](const std::string &text) {
        if (firstDifference)
            *firstDifference = text;
        return false;
    };
    // Compared first because the loops use the bounds of a for both images.
    if (a.size() != b.size())
        return describe("the sizes differ");
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor one = a.pixelColor(x, y), other = b.pixelColor(x, y);
            if (!colorsClose(one, other, tolerance))
                return describe(std::to_string(x) + "," + std::to_string(y) + ": "
                                + one.name(QColor::HexArgb).toStdString() + " against "
                                + other.name(QColor::HexArgb).toStdString());
        }
    }
    return true;
}

bool processEventsUntil(const std::function<bool()> &condition, double timeoutSeconds)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!condition()) {
        if (timer.elapsed() > static_cast<qint64>(timeoutSeconds * 1000.0))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending; the sleep keeps the loop from
        // spinning.
        QThread::msleep(1);
    }
    return true;
}

} // namespace pfui::testing
