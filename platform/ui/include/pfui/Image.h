#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Color.h>
#include <pfui/GraphicsContext.h>

#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <memory>
#include <optional>
#include <string>

namespace pfui {

// A picture with a size in points, shared by reference like the platform's
// image objects: copies of an Image name the same picture; copy() makes a
// new one. A default-constructed Image is no image at all (isNull()).
class PFUI_EXPORT Image
{
public:
    Image() = default;
    // A new transparent image of the size (an empty one for a zero size).
    static Image withSize(QSizeF size);
    // The image of a bitmap; the size is the bitmap's size in points.
    static Image fromQImage(const QImage &bitmap);

    // The image of that name from the program's resources, then from the
    // resource directories that libraries registered; cached by name, so
    // two calls return the same image. No image when none is found.
    static Image named(const std::string &name);
    // Adds a Qt resource or file directory searched by named(), after the
    // program's own ":/images". Libraries register theirs when loaded.
    static void addResourceDirectory(const std::string &directory);
    // An image from a resource directory given explicitly (a library's own
    // bundle), not cached and not searched elsewhere.
    static Image fromDirectory(const std::string &directory, const std::string &name,
                               const std::string &type = "png");

    bool isNull() const { return !m_d; }
    explicit operator bool() const { return !isNull(); }

    QSizeF size() const;
    void setSize(QSizeF size);
    const std::string &name() const;
    void setName(const std::string &name);
    bool isTemplate() const;
    void setTemplate(bool isTemplate);

    // A new image with the same pictures and properties (but no name).
    Image copy() const;
    // The bitmap at the image's scale; a null QImage for an empty image.
    QImage bitmap() const;
    // The bitmap for drawing (the platform's CGImage); none when empty.
    std::optional<QImage> cgImage() const;

    // Makes a graphics context on the image's bitmap current; drawing goes
    // into the image until unlockFocus(). Calls pair up.
    void lockFocus();
    void unlockFocus();

    void drawInRect(const QRectF &rect, double fraction = 1.0,
                    CompositingOperation operation = CompositingOperation::SourceOver) const;
    void drawAtPoint(QPointF point, double fraction = 1.0) const;

    // A copy with every pixel's colour replaced by the colour, alpha kept.
    Image tintedCopy(const Color &color) const;

    // The same image object.
    bool operator==(const Image &other) const { return m_d == other.m_d; }

private:
    struct Data;
    explicit Image(std::shared_ptr<Data> d) : m_d(std::move(d)) { }
    std::shared_ptr<Data> m_d;
};

} // namespace pfui
