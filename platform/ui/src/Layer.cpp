/*
 * Keeps a tree of layers with their stored values and animations, and paints it with a QPainter.
 * Changes to a layer end in requestRedraw(), which climbs the superlayer links to the hosting view
 * and stays silent while a tree is being drawn. render() takes opacity and rotation from
 * presentationValue(), sets up the painter, then paints background, sublayers and border, by way
 * of an offscreen image if there is a mask. Layout and custom drawing are put off until that pass
 * and run only when their flags, or a new pixel size for the drawing, call for them.
 * advanceAnimations() retires what has run out.
 */
#include <pfui/AnimationClock.h>
#include <pfui/BasicAnimation.h>
#include <pfui/GraphicsContext.h>
#include <pfui/Layer.h>
#include <pfui/View.h>

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <typeinfo>

namespace pfui {

namespace {
// Layer changes made while a tree is being drawn (layout of sublayers)
// need no further repaint.
int s_renderDepth = 0;

// Both spellings of the rotation must meet in one key, or an animation on one would miss the value
// stored under the other.
std::string canonicalKeyPath(const std::string &keyPath)
{
    return keyPath == "transform.rotation" ? "transform.rotation.z" : keyPath;
}
} // namespace

// Animations cut short by the end of the layer complete with false, as those taken off by
// removeAnimationForKey() do.
Layer::~Layer()
{
    for (auto &[key, animation] : m_animations)
        if (animation->completion)
            animation->completion(false);
}

std::shared_ptr<Layer> Layer::layer()
{
    return make<Layer>();
}

void Layer::setFrame(const QRectF &frame)
{
    if (m_frame == frame)
        return;
    // Compared before m_frame is overwritten. A mere move, say from (0, 0) to (5, 5) at the same
    // size, leaves layout and the cached drawing as they are.
    const bool resized = m_frame.size() != frame.size();
    m_frame = frame;
    if (resized) {
        m_needsLayout = true;
        if (m_needsDisplayOnBoundsChange)
            m_needsDisplay = true;
    }
    requestRedraw();
}

void Layer::setAnchorPoint(QPointF point)
{
    m_anchorPoint = point;
    requestRedraw();
}

void Layer::setAffineTransform(const QTransform &transform)
{
    m_transform = transform;
    requestRedraw();
}

void Layer::setBackgroundColor(const std::optional<Color> &color)
{
    m_backgroundColor = color;
    requestRedraw();
}

void Layer::setContents(const std::optional<QImage> &image)
{
    m_contents = image;
    requestRedraw();
}

void Layer::setContentsGravity(ContentsGravity gravity)
{
    m_gravity = gravity;
    requestRedraw();
}

void Layer::setOpacity(double opacity)
{
    m_opacity = opacity;
    requestRedraw();
}

void Layer::setHidden(bool hidden)
{
    m_hidden = hidden;
    requestRedraw();
}

void Layer::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    requestRedraw();
}

void Layer::setMasksToBounds(bool flag)
{
    m_masksToBounds = flag;
    requestRedraw();
}

void Layer::setBorderWidth(double width)
{
    m_borderWidth = width;
    requestRedraw();
}

void Layer::setBorderColor(const Color &color)
{
    m_borderColor = color;
    requestRedraw();
}

// The mask gets the same back link as a sublayer, so that its own changes find the host view. The
// old link is cut first, which also leaves the link right when the same mask is set again; null
// takes the mask off.
void Layer::setMask(const std::shared_ptr<Layer> &mask)
{
    if (m_mask)
        m_mask->m_superlayer.reset();
    m_mask = mask;
    if (m_mask)
        m_mask->m_superlayer = weakAs<Layer>();
    requestRedraw();
}

// --- Tree ---------------------------------------------------------------------

void Layer::addSublayer(const std::shared_ptr<Layer> &layer)
{
    insertSublayer(layer, m_sublayers.size());
}

void Layer::insertSublayer(const std::shared_ptr<Layer> &layer, std::size_t index)
{
    if (!layer || layer.get() == this)
        return;
    // Detaching comes first, so that a layer has one parent, and the index is clamped after it,
    // since the list may just have shrunk: moving one of three sublayers to index 3 finds two left
    // and appends at 2.
    layer->removeFromSuperlayer();
    index = std::min(index, m_sublayers.size());
    m_sublayers.insert(m_sublayers.begin() + static_cast<std::ptrdiff_t>(index), layer);
    layer->m_superlayer = weakAs<Layer>();
    requestRedraw();
}

void Layer::insertSublayerBelow(const std::shared_ptr<Layer> &layer,
                                const std::shared_ptr<Layer> &sibling)
{
    auto it = std::find(m_sublayers.begin(), m_sublayers.end(), sibling);
    // With a sibling that is not in the list the layer goes to index 0, beneath the others, as
    // sublayers are drawn in list order.
    insertSublayer(
        layer, it == m_sublayers.end() ? 0 : static_cast<std::size_t>(it - m_sublayers.begin()));
}

void Layer::removeFromSuperlayer()
{
    auto parent = m_superlayer.lock();
    if (!parent)
        return;
    // This strong reference also keeps the layer alive if the parent held the last one, as
    // m_superlayer is still written below.
    auto self = weakAs<Layer>().lock();
    auto &siblings = parent->m_sublayers;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    // A mask has the same back link as a sublayer, so the parent's mask has to be cleared here
    // too.
    if (parent->m_mask == self)
        parent->m_mask.reset();
    m_superlayer.reset();
    // The parent is asked, because this layer no longer has a way up to the view.
    parent->requestRedraw();
}

// The nearest host going upwards, starting with this layer itself. Null for a detached tree, for
// which requestRedraw() then does nothing.
std::shared_ptr<View> Layer::hostView() const
{
    for (const Layer *layer = this; layer; layer = layer->m_superlayer.lock().get())
        if (auto view = layer->m_host.lock())
            return view;
    return nullptr;
}

void Layer::requestRedraw()
{
    if (s_renderDepth > 0)
        return;
    if (auto view = hostView()) {
        // A change in the view's own layer is reported before the repaint is asked for; a deeper
        // layer asks for the repaint alone.
        if (view->existingLayer().get() == this)
            view->rootLayerDidChange();
        view->setNeedsDisplay(true);
    }
}

// --- Drawing and layout ----------------------------------------------------------

void Layer::setNeedsDisplay()
{
    // Makes renderHostBackground() call drawInContext() again. Setters such as setOpacity() leave
    // this flag alone, so the cached drawing is reused.
    m_needsDisplay = true;
    requestRedraw();
}

void Layer::drawInContext(GraphicsContext &)
{ }

void Layer::setNeedsLayout()
{
    m_needsLayout = true;
    requestRedraw();
}

void Layer::layoutIfNeeded()
{
    if (!m_needsLayout)
        return;
    // Cleared before the call, so that a setNeedsLayout() made during layout holds for the next
    // pass.
    m_needsLayout = false;
    layoutSublayers();
}

void Layer::layoutSublayers()
{ }

// --- Animation ----------------------------------------------------------------

void Layer::addAnimation(const std::shared_ptr<BasicAnimation> &animation, const std::string &key)
{
    if (!animation)
        return;
    // The begin time is set on a copy, so the caller's animation is not altered and can be added
    // again elsewhere. A begin time of 0 means now: added at media time 100.0, it starts at 100.0.
    auto copy = animation->copy();
    if (copy->beginTime() == 0.0)
        copy->setBeginTime(AnimationClock::currentMediaTime());
    // Ends an animation already under this key with completion(false) and drops its place in the
    // order. The key is then listed once, and last, where it takes precedence in
    // presentationValue().
    removeAnimationForKey(key);
    m_animations[key] = copy;
    m_animationOrder.push_back(key);
    AnimationClock::registerLayer(*this);
    requestRedraw();
}

void Layer::removeAnimationForKey(const std::string &key)
{
    auto it = m_animations.find(key);
    if (it == m_animations.end())
        return;
    // Held here past the erase. The completion runs when map and order agree again, so it may
    // itself add or remove animations.
    auto animation = it->second;
    m_animations.erase(it);
    m_animationOrder.erase(std::remove(m_animationOrder.begin(), m_animationOrder.end(), key),
                           m_animationOrder.end());
    if (animation->completion)
        animation->completion(false);
    requestRedraw();
}

void Layer::removeAllAnimations()
{
    // A copy, as each removal changes m_animationOrder.
    const auto keys = m_animationOrder;
    for (const auto &key : keys)
        removeAnimationForKey(key);
}

std::shared_ptr<BasicAnimation> Layer::animationForKey(const std::string &key) const
{
    auto it = m_animations.find(key);
    return it == m_animations.end() ? nullptr : it->second;
}

std::vector<std::string> Layer::animationKeys() const
{
    return m_animationOrder;
}

// The stored value, without any animation. A path never set reads as 0.0, except strokeEnd, which
// reads as 1.0.
double Layer::valueForKeyPath(const std::string &keyPath) const
{
    const std::string key = canonicalKeyPath(keyPath);
    if (key == "opacity")
        return m_opacity;
    if (key == "transform.rotation.z")
        return m_rotation;
    if (key == "cornerRadius")
        return m_cornerRadius;
    if (auto it = m_otherValues.find(key); it != m_otherValues.end())
        return it->second;
    return key == "strokeEnd" ? 1.0 : 0.0;
}

void Layer::setValueForKeyPath(const std::string &keyPath, double value)
{
    const std::string key = canonicalKeyPath(keyPath);
    if (key == "opacity")
        m_opacity = value;
    else if (key == "transform.rotation.z")
        m_rotation = value;
    else if (key == "cornerRadius")
        m_cornerRadius = value;
    else
        m_otherValues[key] = value;
    requestRedraw();
}

// Animations on the path are tried in the order they were added, each given the stored value and
// not the result of the one before. The last to yield a value wins: 0.3 and then 0.6 over a stored
// 1.0 gives 0.6, and if the second yields none, 0.3 stays. Every key in the order must be in the
// map, or at() throws.
double Layer::presentationValue(const std::string &keyPath, double time) const
{
    const std::string key = canonicalKeyPath(keyPath);
    const double model = valueForKeyPath(key);
    double value = model;
    for (const auto &name : m_animationOrder) {
        const auto &animation = m_animations.at(name);
        if (canonicalKeyPath(animation->keyPath()) != key)
            continue;
        if (auto animated = animation->valueAt(time - animation->beginTime(), model))
            value = *animated;
    }
    return value;
}

bool Layer::advanceAnimations(double time)
{
    // A completion called below may add or remove animations, so the loop walks a copy and looks
    // each key up again.
    const auto keys = m_animationOrder;
    for (const auto &key : keys) {
        auto it = m_animations.find(key);
        if (it == m_animations.end())
            continue;
        auto animation = it->second;
        const double elapsed = time - animation->beginTime();
        if (elapsed < animation->activeDuration())
            continue;
        // Taken out before its completion runs, so that a new animation the completion adds under
        // the same key is not erased with it.
        if (animation->isRemovedOnCompletion()) {
            m_animations.erase(it);
            m_animationOrder.erase(
                std::remove(m_animationOrder.begin(), m_animationOrder.end(), key),
                m_animationOrder.end());
        }
        if (animation->completion)
            animation->completion(true);
    }
    requestRedraw();
    // Read after the completions, so an animation started by one of them counts.
    return !m_animations.empty();
}

// --- Rendering ----------------------------------------------------------------

void Layer::render(QPainter &painter, double time)
{
    if (m_hidden)
        return;
    const double opacity = presentationValue("opacity", time);
    // Skips the sublayers too, and leaves pending layout and drawing flags set for a later pass.
    if (opacity <= 0.0)
        return;
    painter.save();
    painter.translate(m_frame.topLeft());
    const double rotation = presentationValue("transform.rotation.z", time);
    QTransform total = m_transform;
    if (rotation != 0.0) {
        QTransform turn;
        turn.rotateRadians(rotation);
        // Qt applies the left factor first: the layer turns about its anchor and is then moved by
        // m_transform, so a shift of (10, 0) stays horizontal whatever the rotation.
        total = turn * total;
    }
    if (!total.isIdentity()) {
        // The anchor is a fraction of the size: (0.5, 0.5) in a 100 by 40 frame is (50, 20), the
        // point a rotation leaves in place.
        const QPointF anchor(m_frame.width() * m_anchorPoint.x(),
                             m_frame.height() * m_anchorPoint.y());
        painter.translate(anchor);
        painter.setTransform(total, true);
        painter.translate(-anchor);
    }
    // Multiplied into what the superlayer has set, so 0.5 within 0.5 draws at 0.25.
    painter.setOpacity(painter.opacity() * opacity);
    if (m_mask)
        renderMasked(painter, time);
    else
        renderContent(painter, time);
    painter.restore();
}

// Content and mask are drawn into images of the frame's size, so what lies outside the frame is
// lost. The content painter starts at full opacity; the layer's own opacity applies once, when the
// finished image is drawn.
void Layer::renderMasked(QPainter &painter, double time)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // In device pixels to stay sharp: 100 by 40 at a ratio of 2 gives 200 by 80.
    const QSize pixels = (m_frame.size() * ratio).toSize();
    if (pixels.isEmpty())
        return;
    QImage content(pixels, QImage::Format_ARGB32_Premultiplied);
    content.setDevicePixelRatio(ratio);
    content.fill(Qt::transparent);
    {
        QPainter contentPainter(&content);
        renderContent(contentPainter, time);
    }
    QImage maskImage(pixels, QImage::Format_ARGB32_Premultiplied);
    maskImage.setDevicePixelRatio(ratio);
    maskImage.fill(Qt::transparent);
    {
        QPainter maskPainter(&maskImage);
        // The mask's own frame, opacity and hidden flag count; a hidden mask leaves the image
        // transparent, and nothing shows.
        m_mask->render(maskPainter, time);
    }
    {
        QPainter combine(&content);
        // Scales the content by the mask's alpha and ignores its colours: alpha 0.8 under 0.5
        // becomes 0.4.
        combine.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        combine.drawImage(QPointF(0, 0), maskImage);
    }
    painter.drawImage(QPointF(0, 0), content);
}

void Layer::renderContent(QPainter &painter, double time)
{
    painter.save();
    // Holds until the restore() below, so it cuts sublayers and border as well, and it narrows any
    // clip set by a superlayer.
    if (m_masksToBounds) {
        QPainterPath clip;
        clip.addRoundedRect(bounds(), m_cornerRadius, m_cornerRadius);
        painter.setClipPath(clip, Qt::IntersectClip);
    }
    renderHostBackground(painter, time);
    renderHostOverlay(painter, time);
    painter.restore();
}

static QRectF gravityRect(Layer::ContentsGravity gravity, const QRectF &bounds, QSizeF imageSize)
{
    // Also keeps the divisions below from dividing by zero.
    if (imageSize.isEmpty())
        return bounds;
    switch (gravity) {
    case Layer::ContentsGravity::Resize:
        return bounds;
    case Layer::ContentsGravity::Center: {
        QRectF rect(QPointF(), imageSize);
        rect.moveCenter(bounds.center());
        return rect;
    }
    case Layer::ContentsGravity::ResizeAspect:
    case Layer::ContentsGravity::ResizeAspectFill: {
        const double sx = bounds.width() / imageSize.width();
        const double sy = bounds.height() / imageSize.height();
        // A 200 by 100 image in bounds of 100 by 100 has factors 0.5 and 1.0. ResizeAspect takes
        // 0.5 and fits 100 by 50 inside; ResizeAspectFill takes 1.0 and overhangs at both sides,
        // unless a clip cuts it.
        const double s
            = gravity == Layer::ContentsGravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        QRectF rect(QPointF(), imageSize * s);
        rect.moveCenter(bounds.center());
        return rect;
    }
    }
    return bounds;
}

void Layer::renderHostBackground(QPainter &painter, double time)
{
    // A counter and not a flag, because sublayers render inside renderHostOverlay() of their
    // parent.
    ++s_renderDepth;
    layoutIfNeeded();
    // Read after layout, which may have changed the size.
    const QRectF rect = bounds();
    if (m_backgroundColor && m_backgroundColor->alphaComponent() > 0.0) {
        QPainterPath shape;
        shape.addRoundedRect(rect, m_cornerRadius, m_cornerRadius);
        painter.fillPath(shape, m_backgroundColor->toQColor());
    }
    if (m_contents && !m_contents->isNull())
        painter.drawImage(gravityRect(m_gravity, rect, m_contents->deviceIndependentSize()),
                          *m_contents);
    if (hasCustomDrawing()) {
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QSize pixels = (rect.size() * ratio).toSize();
        // A change of size or of the device's pixel ratio also calls for a new drawing.
        if (m_needsDisplay || m_cache.size() != pixels) {
            m_cache = QImage(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
            m_cache.setDevicePixelRatio(ratio);
            m_cache.fill(Qt::transparent);
            QPainter cachePainter(&m_cache);
            GraphicsContext context(cachePainter);
            drawInContext(context);
            // Cleared after the drawing, so a setNeedsDisplay() made inside drawInContext() does
            // not last.
            m_needsDisplay = false;
        }
        painter.drawImage(QPointF(0, 0), m_cache);
    }
    // Called on every pass with the current time, unlike the cached drawing above.
    renderOwnContent(painter, time);
    --s_renderDepth;
}

void Layer::renderHostOverlay(QPainter &painter, double time)
{
    ++s_renderDepth;
    // A copy, since a sublayer's layout or drawing may change this list during the loop.
    const auto sublayers = m_sublayers;
    for (const auto &sublayer : sublayers)
        sublayer->render(painter, time);
    if (m_borderWidth > 0.0) {
        // A stroke is centred on its path, so half the width inwards keeps it within the bounds:
        // width 4 and radius 10 give a path of radius 8 whose outer edge has radius 10.
        const double inset = m_borderWidth / 2.0;
        QPainterPath border;
        border.addRoundedRect(bounds().adjusted(inset, inset, -inset, -inset),
                              std::max(0.0, m_cornerRadius - inset),
                              std::max(0.0, m_cornerRadius - inset));
        QPen pen(m_borderColor.toQColor());
        pen.setWidthF(m_borderWidth);
        painter.strokePath(border, pen);
    }
    --s_renderDepth;
}

void Layer::renderOwnContent(QPainter &, double)
{ }

// A clear colour, a null image and a border without width count as nothing, but any sublayer
// counts as something, even a hidden one.
bool Layer::showsNothingForHost() const
{
    // A subclass may draw its own content or lay out sublayers when asked.
    return typeid(*this) == typeid(Layer) && m_sublayers.empty()
        && (!m_backgroundColor || m_backgroundColor->alphaComponent() <= 0.0)
        && (!m_contents || m_contents->isNull()) && m_borderWidth <= 0.0;
}

} // namespace pfui
