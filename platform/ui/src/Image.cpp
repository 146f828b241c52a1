#include <pfui/Application.h>
#include <pfui/Image.h>

#include "PngDecoding.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <map>
#include <mutex>
#include <vector>

namespace pfui {

struct Image::Data
{
    QImage bitmap;
    QSizeF size;
    std::string name;
    bool isTemplate = false;
    // Focus: a painter and context on the bitmap while focus is locked.
    std::unique_ptr<QPainter> focusPainter;
    std::unique_ptr<GraphicsContext> focusContext;
    QImage focusScratch;
    int focusDepth = 0;
};

namespace {
std::mutex s_registryMutex;
std::vector<std::string> &resourceDirectories()
{
    static std::vector<std::string> directories {":/images"};
    return directories;
}
std::map<std::string, Image> &namedImages()
{
    static std::map<std::string, Image> images;
    return images;
}

// The contents of a file that holds a PNG image, decoded; null otherwise.
QImage loadPng(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A resource compiled into the program is mapped, not read.
    if (const uchar *mapped = file.map(0, file.size()))
        return decodePng(mapped, std::size_t(file.size()));
    const QByteArray bytes = file.readAll();
    return decodePng(reinterpret_cast<const uchar *>(bytes.constData()), std::size_t(bytes.size()));
}

// The image in the file named with its format's suffix (`extension`, as
// ".png"), or with none: read as the suffix says first, then as the
// contents say, since Qt's reader asks every image-format plugin (loading
// them all) whether it knows the contents before it tries its own formats.
// A name without a suffix that names no file is tried with each format's.
QImage loadBitmap(const QString &path, const QString &extension)
{
    const bool exists = QFileInfo::exists(path);
    QImage image;
    if (exists && extension == QLatin1String(".png"))
        image = loadPng(path);
    if (exists && image.isNull()) {
        QImageReader bySuffix(path, extension.mid(1).toLatin1());
        bySuffix.setAutoDetectImageFormat(false);
        image = bySuffix.read();
    }
    if (image.isNull() && (exists || extension.isEmpty()))
        image = QImage(path);
    if (image.isNull())
        return image;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The file in the directory for the name, preferring a double-resolution
// variant ("name@2x.png") that draws at half its pixel size.
QImage loadNamed(const std::string &directory, const std::string &name, const std::string &type)
{
    const QString base = QString::fromStdString(directory + "/" + name);
    const QString extension = QString::fromStdString(type.empty() ? "" : "." + type);
    QImage image = loadBitmap(base + "@2x" + extension, extension);
    if (!image.isNull()) {
        image.setDevicePixelRatio(2.0);
        return image;
    }
    return loadBitmap(base + extension, extension);
}
} // namespace

Image Image::withSize(QSizeF size)
{
    auto d = std::make_shared<Data>();
    d->size = size;
    return Image(d);
}

Image Image::fromQImage(const QImage &bitmap)
{
    auto d = std::make_shared<Data>();
    d->bitmap = bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    d->bitmap.setDevicePixelRatio(bitmap.devicePixelRatio());
    d->size = d->bitmap.deviceIndependentSize();
    return Image(d);
}

Image Image::named(const std::string &name)
{
    Application::ensureQtApplication();
    std::lock_guard lock(s_registryMutex);
    auto &cache = namedImages();
    if (auto it = cache.find(name); it != cache.end())
        return it->second;
    for (const auto &directory : resourceDirectories()) {
        QImage bitmap = loadNamed(directory, name, "png");
        if (bitmap.isNull())
            bitmap = loadNamed(directory, name, "");
        if (bitmap.isNull())
            continue;
        Image image = fromQImage(bitmap);
        image.m_d->name = name;
        cache.emplace(name, image);
        return image;
    }
    return Image();
}

void Image::addResourceDirectory(const std::string &directory)
{
    std::lock_guard lock(s_registryMutex);
    resourceDirectories().push_back(directory);
}

Image Image::fromDirectory(const std::string &directory, const std::string &name,
                           const std::string &type)
{
    Application::ensureQtApplication();
    QImage bitmap = loadNamed(directory, name, type);
    return bitmap.isNull() ? Image() : fromQImage(bitmap);
}

QSizeF Image::size() const
{
    return m_d ? m_d->size : QSizeF();
}

void Image::setSize(QSizeF size)
{
    if (m_d)
        m_d->size = size;
}

const std::string &Image::name() const
{
    static const std::string none;
    return m_d ? m_d->name : none;
}

void Image::setName(const std::string &name)
{
    if (m_d)
        m_d->name = name;
}

bool Image::isTemplate() const
{
    return m_d && m_d->isTemplate;
}

void Image::setTemplate(bool isTemplate)
{
    if (m_d)
        m_d->isTemplate = isTemplate;
}

Image Image::copy() const
{
    if (!m_d)
        return Image();
    auto d = std::make_shared<Data>();
    d->bitmap = m_d->bitmap.copy();
    d->size = m_d->size;
    d->isTemplate = m_d->isTemplate;
    return Image(d);
}

QImage Image::bitmap() const
{
    return m_d ? m_d->bitmap : QImage();
}

std::optional<QImage> Image::cgImage() const
{
    if (!m_d || m_d->size.isEmpty())
        return std::nullopt;
    if (m_d->bitmap.isNull()) {
        // Never drawn into: a transparent bitmap of the image's size.
        QImage blank(m_d->size.toSize(), QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        return blank;
    }
    return m_d->bitmap;
}

void Image::lockFocus()
{
    if (!m_d)
        return;
    if (m_d->focusDepth++ > 0)
        return;
    QImage *target = &m_d->bitmap;
    const QSize pixels = m_d->size.toSize();
    if (pixels.isEmpty()) {
        // An empty image accepts drawing and keeps none of it.
        m_d->focusScratch = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        m_d->focusScratch.fill(Qt::transparent);
        target = &m_d->focusScratch;
    } else if (m_d->bitmap.isNull()) {
        m_d->bitmap = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_d->bitmap.fill(Qt::transparent);
    }
    m_d->focusPainter = std::make_unique<QPainter>(target);
    m_d->focusContext = std::make_unique<GraphicsContext>(*m_d->focusPainter);
}

void Image::unlockFocus()
{
    if (!m_d || m_d->focusDepth == 0)
        return;
    if (--m_d->focusDepth > 0)
        return;
    m_d->focusContext.reset();
    m_d->focusPainter.reset();
    m_d->focusScratch = QImage();
}

void Image::drawInRect(const QRectF &rect, double fraction, CompositingOperation operation) const
{
    auto *context = GraphicsContext::current();
    if (!context || !m_d || m_d->bitmap.isNull())
        return;
    context->saveGState();
    context->setCompositingOperation(operation);
    context->painter().setOpacity(context->painter().opacity() * fraction);
    context->painter().drawImage(rect, m_d->bitmap);
    context->restoreGState();
}

void Image::drawAtPoint(QPointF point, double fraction) const
{
    drawInRect(QRectF(point, size()), fraction);
}

Image Image::tintedCopy(const Color &color) const
{
    Image tinted = copy();
    if (tinted.isNull() || tinted.m_d->bitmap.isNull())
        return tinted;
    QPainter painter(&tinted.m_d->bitmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(tinted.m_d->bitmap.rect(), color.toQColor());
    return tinted;
}

} // namespace pfui
