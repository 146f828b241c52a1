#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Color.h>
#include <pfui/Object.h>

#include <QImage>
#include <QRectF>
#include <QTransform>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace pfui {

class BasicAnimation;
class GraphicsContext;
class View;

// A retained drawing surface in the manner of the platform's layers, drawn
// by the view that hosts the layer tree (no compositor of its own): frame in
// the superlayer's coordinates (flipped, like everything here), background,
// contents image, corner radius, opacity, border, mask layer, sublayers,
// an affine transform and a rotation about the anchor point, custom
// drawing through drawInContext(), and keyed animations. Every change asks
// the hosting view to repaint.
class PFUI_EXPORT Layer : public Object
{
public:
    enum class ContentsGravity { Resize, ResizeAspect, ResizeAspectFill, Center };

    Layer() = default;
    ~Layer() override;
    static std::shared_ptr<Layer> layer();

    QRectF frame() const { return m_frame; }
    virtual void setFrame(const QRectF &frame);
    QRectF bounds() const { return QRectF(QPointF(0, 0), m_frame.size()); }
    QPointF anchorPoint() const { return m_anchorPoint; }
    void setAnchorPoint(QPointF point);
    QTransform affineTransform() const { return m_transform; }
    void setAffineTransform(const QTransform &transform);

    std::optional<Color> backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const std::optional<Color> &color);
    std::optional<QImage> contents() const { return m_contents; }
    void setContents(const std::optional<QImage> &image);
    ContentsGravity contentsGravity() const { return m_gravity; }
    void setContentsGravity(ContentsGravity gravity);
    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    bool masksToBounds() const { return m_masksToBounds; }
    void setMasksToBounds(bool flag);
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width);
    Color borderColor() const { return m_borderColor; }
    void setBorderColor(const Color &color);
    // A layer whose alpha decides what of this layer shows; its frame is in
    // this layer's coordinates.
    std::shared_ptr<Layer> mask() const { return m_mask; }
    void setMask(const std::shared_ptr<Layer> &mask);

    // --- Tree -------------------------------------------------------------
    const std::vector<std::shared_ptr<Layer>> &sublayers() const { return m_sublayers; }
    std::shared_ptr<Layer> superlayer() const { return m_superlayer.lock(); }
    void addSublayer(const std::shared_ptr<Layer> &layer);
    void insertSublayer(const std::shared_ptr<Layer> &layer, std::size_t index);
    void insertSublayerBelow(const std::shared_ptr<Layer> &layer,
                             const std::shared_ptr<Layer> &sibling);
    void removeFromSuperlayer();
    // The view whose tree this layer belongs to, if any.
    std::shared_ptr<View> hostView() const;

    // --- Drawing ----------------------------------------------------------
    bool needsDisplay() const { return m_needsDisplay; }
    void setNeedsDisplay();
    bool needsDisplayOnBoundsChange() const { return m_needsDisplayOnBoundsChange; }
    void setNeedsDisplayOnBoundsChange(bool flag) { m_needsDisplayOnBoundsChange = flag; }
    // Custom content, drawn into the layer's cached bitmap when the layer
    // needs display; the base draws nothing.
    virtual void drawInContext(GraphicsContext &context);
    // Whether drawInContext draws anything (subclasses answer true).
    virtual bool hasCustomDrawing() const { return false; }

    bool needsLayout() const { return m_needsLayout; }
    void setNeedsLayout();
    void layoutIfNeeded();
    virtual void layoutSublayers();

    // --- Animation --------------------------------------------------------
    // Adds a copy of the animation under the key, replacing one of that key.
    void addAnimation(const std::shared_ptr<BasicAnimation> &animation, const std::string &key);
    void removeAnimationForKey(const std::string &key);
    void removeAllAnimations();
    std::shared_ptr<BasicAnimation> animationForKey(const std::string &key) const;
    std::vector<std::string> animationKeys() const;
    // The stored value of an animatable key path (see BasicAnimation).
    double valueForKeyPath(const std::string &keyPath) const;
    void setValueForKeyPath(const std::string &keyPath, double value);
    // The value shown at that media time, with running animations applied.
    double presentationValue(const std::string &keyPath, double time) const;
    // Ends animations that ran out by the time; true while any remain.
    bool advanceAnimations(double time);

    // Draws the layer and its sublayers; the painter is in the superlayer's
    // coordinates.
    void render(QPainter &painter, double time);
    // Draws only what lies inside the layer's bounds (background, contents,
    // custom drawing, sublayers, border); painter in this layer's coords.
    void renderContent(QPainter &painter, double time);
    // For the root layer of a view, around the view's own drawing: first
    // background, contents and custom drawing, then sublayers and border.
    void renderHostBackground(QPainter &painter, double time);
    void renderHostOverlay(QPainter &painter, double time);
    // True when the two above would draw nothing: a plain layer with no
    // background, contents, border or sublayers.
    bool showsNothingForHost() const;

protected:
    // Asks the hosting view to repaint.
    void requestRedraw();
    // Subclasses that draw in renderContent directly (shape layers).
    virtual void renderOwnContent(QPainter &painter, double time);

private:
    friend class View;
    void setHost(const std::weak_ptr<View> &view) { m_host = view; }
    void renderMasked(QPainter &painter, double time);

    QRectF m_frame;
    QPointF m_anchorPoint {0.5, 0.5};
    QTransform m_transform;
    double m_rotation = 0.0;
    std::optional<Color> m_backgroundColor;
    std::optional<QImage> m_contents;
    ContentsGravity m_gravity = ContentsGravity::Resize;
    double m_opacity = 1.0;
    bool m_hidden = false;
    double m_cornerRadius = 0.0;
    bool m_masksToBounds = false;
    double m_borderWidth = 0.0;
    Color m_borderColor = Color::black();
    std::shared_ptr<Layer> m_mask;
    std::vector<std::shared_ptr<Layer>> m_sublayers;
    std::weak_ptr<Layer> m_superlayer;
    std::weak_ptr<View> m_host;
    bool m_needsDisplay = true;
    bool m_needsDisplayOnBoundsChange = false;
    bool m_needsLayout = false;
    QImage m_cache;
    std::map<std::string, double> m_otherValues;
    std::map<std::string, std::shared_ptr<BasicAnimation>> m_animations;
    std::vector<std::string> m_animationOrder;
};

} // namespace pfui
