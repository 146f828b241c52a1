/*
 * Draws through a QPainter while keeping its own record of colours, line width and blend mode.
 * Creating a context makes it the thread's current one and destroying it brings back the one
 * before, so contexts must end in the reverse order of their creation, on the same thread. Saving
 * and restoring move the record and the painter's state together. Compositing operations become
 * blend modes first and Qt modes second, so the record knows of both kinds. The free functions at
 * the end draw in the current context and do nothing when there is none.
 */
#include <pfui/GraphicsContext.h>

#include <QPainter>

namespace pfui {

namespace {
// Points at a context owned elsewhere; each thread has its own, so painting on one thread does not
// disturb another.
thread_local GraphicsContext *t_current = nullptr;

QPainter::CompositionMode compositionMode(BlendMode mode)
{
    switch (mode) {
    case BlendMode::Normal:
        return QPainter::CompositionMode_SourceOver;
    case BlendMode::Multiply:
        return QPainter::CompositionMode_Multiply;
    case BlendMode::Screen:
        return QPainter::CompositionMode_Screen;
    case BlendMode::Overlay:
        return QPainter::CompositionMode_Overlay;
    case BlendMode::Darken:
        return QPainter::CompositionMode_Darken;
    case BlendMode::Lighten:
        return QPainter::CompositionMode_Lighten;
    case BlendMode::ColorDodge:
        return QPainter::CompositionMode_ColorDodge;
    case BlendMode::ColorBurn:
        return QPainter::CompositionMode_ColorBurn;
    case BlendMode::SoftLight:
        return QPainter::CompositionMode_SoftLight;
    case BlendMode::HardLight:
        return QPainter::CompositionMode_HardLight;
    case BlendMode::Difference:
        return QPainter::CompositionMode_Difference;
    case BlendMode::Exclusion:
        return QPainter::CompositionMode_Exclusion;
    // Qt has no hue, saturation, colour or luminosity blending; these draw
    // normally.
    case BlendMode::Hue:
    case BlendMode::Saturation:
    case BlendMode::Color:
    case BlendMode::Luminosity:
        return QPainter::CompositionMode_SourceOver;
    // Clear erases where the drawing covers, in proportion to its coverage:
    // Qt's destination-out with an opaque source does exactly that, while
    // its clear mode ignores the coverage of text and antialiased edges.
    case BlendMode::Clear:
        return QPainter::CompositionMode_DestinationOut;
    case BlendMode::Copy:
        return QPainter::CompositionMode_Source;
    case BlendMode::SourceIn:
        return QPainter::CompositionMode_SourceIn;
    case BlendMode::SourceOut:
        return QPainter::CompositionMode_SourceOut;
    case BlendMode::SourceAtop:
        return QPainter::CompositionMode_SourceAtop;
    case BlendMode::DestinationOver:
        return QPainter::CompositionMode_DestinationOver;
    case BlendMode::DestinationIn:
        return QPainter::CompositionMode_DestinationIn;
    case BlendMode::DestinationOut:
        return QPainter::CompositionMode_DestinationOut;
    case BlendMode::DestinationAtop:
        return QPainter::CompositionMode_DestinationAtop;
    case BlendMode::XOR:
        return QPainter::CompositionMode_Xor;
    // Plus-darker has no Qt counterpart; multiply darkens alike.
    case BlendMode::PlusDarker:
        return QPainter::CompositionMode_Multiply;
    case BlendMode::PlusLighter:
        return QPainter::CompositionMode_Plus;
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new mode is left out.
    return QPainter::CompositionMode_SourceOver;
}

// Goes through BlendMode and not straight to Qt's mode, because drawingColor() and strokePath()
// look at the recorded blend mode to treat Clear specially.
BlendMode blendModeFor(CompositingOperation operation)
{
    switch (operation) {
    case CompositingOperation::Clear:
        return BlendMode::Clear;
    case CompositingOperation::Copy:
        return BlendMode::Copy;
    case CompositingOperation::SourceOver:
        return BlendMode::Normal;
    case CompositingOperation::SourceIn:
        return BlendMode::SourceIn;
    case CompositingOperation::SourceOut:
        return BlendMode::SourceOut;
    case CompositingOperation::SourceAtop:
        return BlendMode::SourceAtop;
    case CompositingOperation::DestinationOver:
        return BlendMode::DestinationOver;
    case CompositingOperation::DestinationIn:
        return BlendMode::DestinationIn;
    case CompositingOperation::DestinationOut:
        return BlendMode::DestinationOut;
    case CompositingOperation::DestinationAtop:
        return BlendMode::DestinationAtop;
    case CompositingOperation::XOR:
        return BlendMode::XOR;
    case CompositingOperation::PlusDarker:
        return BlendMode::PlusDarker;
    case CompositingOperation::PlusLighter:
        return BlendMode::PlusLighter;
    case CompositingOperation::Multiply:
        return BlendMode::Multiply;
    case CompositingOperation::Screen:
        return BlendMode::Screen;
    }
    return BlendMode::Normal;
}
} // namespace

// The outer context is remembered in the initializer list, before the body replaces it. The
// painter is only referred to and must outlive the context, whose destructor may still restore it;
// Image::unlockFocus() resets the two in that order.
GraphicsContext::GraphicsContext(QPainter &painter) : m_painter(painter), m_outer(t_current)
{
    t_current = this;
    // Brings the painter in line with the initial record. With no pen, shapes drawn directly on
    // the painter are filled without an outline.
    m_painter.setBrush(m_state.fillColor.toQColor());
    m_painter.setPen(Qt::NoPen);
    m_painter.setRenderHint(QPainter::Antialiasing, true);
    m_painter.setRenderHint(QPainter::TextAntialiasing, true);
    m_painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

GraphicsContext::~GraphicsContext()
{
    // Undoes saves left open, so the painter's save stack is as deep as before. The brush, pen and
    // hints set by the constructor stay on the painter.
    while (!m_saved.empty())
        restoreGState();
    t_current = m_outer;
}

GraphicsContext *GraphicsContext::current()
{
    return t_current;
}

void GraphicsContext::saveGraphicsState()
{
    if (auto *context = current())
        context->saveGState();
}

void GraphicsContext::restoreGraphicsState()
{
    if (auto *context = current())
        context->restoreGState();
}

void GraphicsContext::saveGState()
{
    // Two stacks grow in step: this one for the record, the painter's for what only it knows, such
    // as clip, opacity and render hints. Calling save() on the painter alone is fine only for
    // changes that leave the record untouched, as in clearRect().
    m_saved.push_back(m_state);
    m_painter.save();
}

void GraphicsContext::restoreGState()
{
    // A restore without a matching save is ignored; it would otherwise read the back of an empty
    // stack and undo a painter state saved by someone else.
    if (m_saved.empty())
        return;
    m_state = m_saved.back();
    m_saved.pop_back();
    m_painter.restore();
}

void GraphicsContext::setBlendMode(BlendMode mode)
{
    m_state.blendMode = mode;
    m_painter.setCompositionMode(compositionMode(mode));
}

void GraphicsContext::setCompositingOperation(CompositingOperation operation)
{
    setBlendMode(blendModeFor(operation));
}

void GraphicsContext::setAlpha(double alpha)
{
    // Replaces the opacity and does not multiply it: setting 0.5 twice gives 0.5, not 0.25.
    // Image::drawInRect() multiplies by itself for that reason.
    m_painter.setOpacity(alpha);
}

void GraphicsContext::setShouldAntialias(bool antialias)
{
    m_painter.setRenderHint(QPainter::Antialiasing, antialias);
}

void GraphicsContext::setFillColor(const pfui::Color &color)
{
    m_state.fillColor = color;
    // The fills here pass their colour explicitly; the brush serves code that draws on the painter
    // directly.
    m_painter.setBrush(color.toQColor());
}

void GraphicsContext::setStrokeColor(const pfui::Color &color)
{
    // The painter's pen stays as it is: strokeRect() makes a pen from this colour, while
    // strokePath() takes the colour of the pen it is given.
    m_state.strokeColor = color;
}

// In destination-out mode (our clear) the source must be opaque to erase.
static QColor drawingColor(BlendMode mode, const pfui::Color &color)
{
    // Destination-out keeps the destination times one minus the source's alpha. An opaque source
    // leaves nothing, whereas a fill colour of alpha 0.25 would leave three quarters standing.
    return mode == BlendMode::Clear ? QColor(0, 0, 0, 255) : color.toQColor();
}

void GraphicsContext::fillRect(const QRectF &rect)
{
    m_painter.fillRect(rect, drawingColor(m_state.blendMode, m_state.fillColor));
}

void GraphicsContext::fillRect(const QRectF &rect, CompositingOperation operation)
{
    // The save keeps the operation to this one fill; the blend mode in force before comes back
    // afterwards.
    saveGState();
    setCompositingOperation(operation);
    fillRect(rect);
    restoreGState();
}

void GraphicsContext::clearRect(const QRectF &rect)
{
    // The mode is set on the painter behind the record's back, so it must be undone here, or the
    // painter would go on clearing while the record names another mode.
    m_painter.save();
    m_painter.setCompositionMode(QPainter::CompositionMode_Clear);
    m_painter.fillRect(rect, Qt::transparent);
    m_painter.restore();
}

void GraphicsContext::strokeRect(const QRectF &rect)
{
    QPainterPath path;
    path.addRect(rect);
    QPen pen(drawingColor(m_state.blendMode, m_state.strokeColor));
    pen.setWidthF(m_state.lineWidth);
    // Qt's default bevel join would cut the corners off. The line is centred on the edge, so a
    // width of 2 reaches 1 beyond the rectangle on each side.
    pen.setJoinStyle(Qt::MiterJoin);
    strokePath(path, pen);
}

void GraphicsContext::fillPath(const QPainterPath &path)
{
    m_painter.fillPath(path, drawingColor(m_state.blendMode, m_state.fillColor));
}

void GraphicsContext::strokePath(const QPainterPath &path, const QPen &pen)
{
    QPen used = pen;
    if (m_state.blendMode == BlendMode::Clear)
        used.setColor(QColor(0, 0, 0, 255));
    m_painter.strokePath(path, used);
}

void GraphicsContext::clipToRect(const QRectF &rect)
{
    // A clip already in force is intersected, so clips only shrink until restoreGState() brings
    // back a wider one.
    m_painter.setClipRect(rect, m_painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

void GraphicsContext::clipToPath(const QPainterPath &path)
{
    m_painter.setClipPath(path, m_painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

void RectFill(const QRectF &rect)
{
    // Copy replaces what is there, alpha included: a half-transparent fill colour leaves
    // half-transparent pixels and does not blend with the old ones.
    RectFillUsingOperation(rect, CompositingOperation::Copy);
}

void RectFillUsingOperation(const QRectF &rect, CompositingOperation operation)
{
    if (auto *context = GraphicsContext::current())
        context->fillRect(rect, operation);
}

void RectClip(const QRectF &rect)
{
    if (auto *context = GraphicsContext::current())
        context->clipToRect(rect);
}

void FrameRect(const QRectF &rect)
{
    if (auto *context = GraphicsContext::current()) {
        // The platform draws a one-point frame inside the rectangle.
        context->saveGState();
        context->setFillColor(context->fillColor());
        // Each band lies inside the edges. For a rectangle 10 wide and 6 high at the origin, the
        // horizontal bands start at y 0 and 5 and the vertical ones at x 0 and 9.
        const double w = 1.0;
        context->fillRect(QRectF(rect.left(), rect.top(), rect.width(), w));
        context->fillRect(QRectF(rect.left(), rect.bottom() - w, rect.width(), w));
        context->fillRect(QRectF(rect.left(), rect.top(), w, rect.height()));
        context->fillRect(QRectF(rect.right() - w, rect.top(), w, rect.height()));
        context->restoreGState();
    }
}

} // namespace pfui
