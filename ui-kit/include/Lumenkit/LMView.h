#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <pfui/Color.h>
#include <pfui/View.h>

#include <optional>

// The base of the kit's views: flipped, layer-backed, with an optional
// background colour filled under its drawing, a tint colour with a change
// hook, a clipping switch, and two hooks for subclasses: the intrinsic size
// and the layout of subviews, which runs at every layout pass and resize.
// Setters store and only mark the view for display.
//
// The overridable operations keep their order: backgroundColor get/set,
// tintColor get/set, clipsToBounds get/set, lmIntrinsicContentSize,
// layoutSubviews, tintColorDidChange, setNeedsLayout, setNeedsDisplay.
class LUMENKIT_EXPORT LMView : public pfui::View
{
public:
    explicit LMView(const QRectF &frame = QRectF());
    explicit LMView(const pfui::Coder &coder);

    virtual std::optional<pfui::Color> backgroundColor() const { return m_backgroundColor; }
    virtual void setBackgroundColor(std::optional<pfui::Color> color);
    virtual std::optional<pfui::Color> tintColor() const { return m_tintColor; }
    virtual void setTintColor(std::optional<pfui::Color> color);
    virtual bool clipsToBounds() const { return m_clipsToBounds; }
    virtual void setClipsToBounds(bool flag);

private:
    void didInit();

public:
    // The preferred size; the base has none in either dimension.
    virtual QSizeF lmIntrinsicContentSize() const;
    // Places the subviews; the base does nothing.
    virtual void layoutSubviews();
    // The base marks the view for display.
    virtual void tintColorDidChange();
    using pfui::View::setNeedsDisplay;
    using pfui::View::setNeedsLayout;
    virtual void setNeedsLayout();
    virtual void setNeedsDisplay();

    bool isFlipped() const override { return true; }
    bool wantsDefaultClipping() const override { return m_clipsToBounds; }
    QSizeF intrinsicContentSize() const override { return lmIntrinsicContentSize(); }
    void resizeSubviewsWithOldSize(QSizeF oldSize) override;
    void layout() override;
    void draw(const QRectF &dirtyRect) override;
    bool drawsNothing() const override;
    // An opaque background fill is all an LMView draws.
    bool drawsOpaquelyInPlace() const override;

protected:
    void finishInit() override;
    // Whether draw() fills nothing: no background colour, or a clear one
    // (which, filled into the view's own transparent backing, shows
    // nothing either).
    bool drawsNoBackground() const;
    // Whether draw() (LMView's) leaves every pixel it is asked for opaque:
    // the answer of drawsOpaquelyInPlace() for a subclass that draws as
    // LMView does.
    bool fillsOpaquely() const;

private:
    std::optional<pfui::Color> m_backgroundColor;
    std::optional<pfui::Color> m_tintColor;
    bool m_clipsToBounds = true;
};
