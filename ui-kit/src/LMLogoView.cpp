/*
 * Draws a logo from two stacked image layers and spins the outer one while the inner stays still.
 * initialize() creates the layers and fills them from images set earlier; later image changes go
 * straight to the layers. m_size governs the view's size: setFrame takes just the origin from its
 * argument and refits both layers, so resizing goes through setSize.
 */
#include <Lumenkit/LMImageAdditions.h>
#include <Lumenkit/LMLogoView.h>

#include <pfui/BasicAnimation.h>

#include <numbers>

namespace {
// The library's own resources.
const char *const kLibraryImages = ":/Lumenkit/images";

std::optional<QImage> contentsOf(const pfui::Image &image)
{
    // A null image gives empty contents, so clearing an image also clears its layer.
    if (image.isNull())
        return std::nullopt;
    return CGImage(image);
}
} // namespace

std::optional<LMLogoView::Direction> LMLogoView::directionFromRawValue(long rawValue)
{
    if (rawValue == 0)
        return Direction::regular;
    if (rawValue == 1)
        return Direction::reverse;
    return std::nullopt;
}

float LMLogoView::rotationTarget(Direction direction)
{
    const float turn = static_cast<float>(2.0 * std::numbers::pi);
    return direction == Direction::regular ? turn : -turn;
}

// Seconds for one full turn, so a smaller number is faster. The final return covers a value
// outside the enumeration.
double LMLogoView::rawValue(Speed speed)
{
    switch (speed) {
    case Speed::slow:
        return 3.0;
    case Speed::normal:
        return 2.0;
    case Speed::fast:
        return 1.0;
    }
    return 2.0;
}

std::optional<LMLogoView::Speed> LMLogoView::speedFromRawValue(double rawValue)
{
    // Exact comparison works since 1.0, 2.0 and 3.0 are exact doubles; 2.5 gives no speed.
    for (Speed speed : {Speed::slow, Speed::normal, Speed::fast})
        if (LMLogoView::rawValue(speed) == rawValue)
            return speed;
    return std::nullopt;
}

// The requested size is ignored; the view starts at 32 by 32 whatever the frame says.
LMLogoView::LMLogoView(const QRectF &frame) : LMView(QRectF(frame.topLeft(), QSizeF(32.0, 32.0)))
{ }

LMLogoView::LMLogoView(const pfui::Coder &coder) : LMView(coder)
{ }

void LMLogoView::finishInit()
{
    LMView::finishInit();
    pfui::View::setFrame(QRectF(frame().topLeft(), m_size));
    initialize();
}

void LMLogoView::initialize()
{
    set_innerLayer(pfui::make<pfui::Layer>());
    set_outerLayer(pfui::make<pfui::Layer>());
    m_innerLayer->setFrame(bounds());
    m_outerLayer->setFrame(bounds());
    m_innerLayer->setContents(contentsOf(m_innerImage));
    m_outerLayer->setContents(contentsOf(m_outerImage));
    layer()->addSublayer(m_innerLayer);
    layer()->addSublayer(m_outerLayer);
    setBackgroundColor(pfui::Color::clear());
    m_innerLayer->setBackgroundColor(pfui::Color::clear());
}

void LMLogoView::start(Direction direction, Speed speed)
{
    // A second start is ignored, so a new direction or speed needs stop() first.
    if (m_isStarted)
        return;
    setDirection(direction);
    setSpeed(speed);
    auto rotation = pfui::BasicAnimation::animationWithKeyPath("transform.rotation.z");
    rotation->setToValue(static_cast<double>(rotationTarget(direction)));
    rotation->setDuration(rawValue(speed));
    // Each turn continues from where the last one ended.
    rotation->setCumulative(true);
    // At one second a turn this many repeats last about 68 years, in effect without end.
    rotation->setRepeatCount(2147483648.0);
    if (m_outerLayer)
        m_outerLayer->addAnimation(rotation, m_animationKey);
    m_isStarted = true;
}

void LMLogoView::stop()
{
    if (m_outerLayer)
        m_outerLayer->removeAnimationForKey(m_animationKey);
    m_isStarted = false;
}

void LMLogoView::setInnerImage(const pfui::Image &image)
{
    m_innerImage = image;
    _innerImageDidChange();
}

void LMLogoView::setOuterImage(const pfui::Image &image)
{
    m_outerImage = image;
    _outerImageDidChange();
}

void LMLogoView::_innerImageDidChange()
{
    if (m_innerLayer)
        m_innerLayer->setContents(contentsOf(m_innerImage));
}

void LMLogoView::_outerImageDidChange()
{
    if (m_outerLayer)
        m_outerLayer->setContents(contentsOf(m_outerImage));
}

void LMLogoView::setSize(QSizeF size)
{
    // Stored first because setFrame applies m_size, not the size it is given.
    m_size = size;
    setFrame(QRectF(frame().topLeft(), size));
}

void LMLogoView::setFrame(const QRectF &frame)
{
    pfui::View::setFrame(QRectF(frame.topLeft(), m_size));
    if (m_innerLayer)
        m_innerLayer->setFrame(bounds());
    if (m_outerLayer)
        m_outerLayer->setFrame(bounds());
}

void LMLogoView::prepareForInterfaceBuilder()
{
    // Library images fill in only where none was set.
    if (m_innerImage.isNull())
        setInnerImage(pfui::Image::fromDirectory(kLibraryImages, "logo_inner", "png"));
    if (m_outerImage.isNull())
        setOuterImage(pfui::Image::fromDirectory(kLibraryImages, "logo_outer", "png"));
    setBackgroundColor(pfui::Color::clear());
}
