#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Color.h>

#include <QPainterPath>
#include <QRectF>

#include <vector>

class QPainter;

namespace pfui {

// How a drawing operation combines with what is already there; the values
// are the platform's blend-mode numbers.
enum class BlendMode {
    Normal = 0,
    Multiply,
    Screen,
    Overlay,
    Darken,
    Lighten,
    ColorDodge,
    ColorBurn,
    SoftLight,
    HardLight,
    Difference,
    Exclusion,
    Hue,
    Saturation,
    Color,
    Luminosity,
    Clear,
    Copy,
    SourceIn,
    SourceOut,
    SourceAtop,
    DestinationOver,
    DestinationIn,
    DestinationOut,
    DestinationAtop,
    XOR,
    PlusDarker,
    PlusLighter,
};

// The older compositing operations of the drawing context, platform values.
enum class CompositingOperation {
    Clear = 0,
    Copy = 1,
    SourceOver = 2,
    SourceIn = 3,
    SourceOut = 4,
    SourceAtop = 5,
    DestinationOver = 6,
    DestinationIn = 7,
    DestinationOut = 8,
    DestinationAtop = 9,
    XOR = 10,
    PlusDarker = 11,
    PlusLighter = 13,
    Multiply = 14,
    Screen = 15,
};

// The current drawing destination with its graphics state, on a QPainter.
// Constructing one makes it current on this thread for its lifetime (they
// nest); views, layers and images that lock focus draw through it. Every
// context of the stand-in is flipped: the origin is the top-left corner.
class PFUI_EXPORT GraphicsContext
{
public:
    explicit GraphicsContext(QPainter &painter);
    ~GraphicsContext();
    GraphicsContext(const GraphicsContext &) = delete;
    GraphicsContext &operator=(const GraphicsContext &) = delete;

    // The innermost current context of this thread, or nullptr.
    static GraphicsContext *current();
    // Save or restore the graphics state of the current context, if any.
    static void saveGraphicsState();
    static void restoreGraphicsState();

    QPainter &painter() { return m_painter; }
    bool isFlipped() const { return true; }

    void saveGState();
    void restoreGState();

    void setBlendMode(BlendMode mode);
    BlendMode blendMode() const { return m_state.blendMode; }
    void setCompositingOperation(CompositingOperation operation);
    void setAlpha(double alpha);
    void setShouldAntialias(bool antialias);

    void setFillColor(const pfui::Color &color);
    void setStrokeColor(const pfui::Color &color);
    pfui::Color fillColor() const { return m_state.fillColor; }
    pfui::Color strokeColor() const { return m_state.strokeColor; }
    void setLineWidth(double width) { m_state.lineWidth = width; }
    double lineWidth() const { return m_state.lineWidth; }

    void fillRect(const QRectF &rect);
    void fillRect(const QRectF &rect, CompositingOperation operation);
    void clearRect(const QRectF &rect);
    void strokeRect(const QRectF &rect);
    void fillPath(const QPainterPath &path);
    void strokePath(const QPainterPath &path, const QPen &pen);
    void clipToRect(const QRectF &rect);
    void clipToPath(const QPainterPath &path);

private:
    struct State
    {
        pfui::Color fillColor = pfui::Color::black();
        pfui::Color strokeColor = pfui::Color::black();
        BlendMode blendMode = BlendMode::Normal;
        double lineWidth = 1.0;
    };

    QPainter &m_painter;
    State m_state;
    std::vector<State> m_saved;
    GraphicsContext *m_outer = nullptr;
};

// The platform's rectangle functions on the current context.
// RectFill replaces the pixels (copy), as the platform's does.
PFUI_EXPORT void RectFill(const QRectF &rect);
PFUI_EXPORT void RectFillUsingOperation(const QRectF &rect, CompositingOperation operation);
PFUI_EXPORT void RectClip(const QRectF &rect);
PFUI_EXPORT void FrameRect(const QRectF &rect);

} // namespace pfui
