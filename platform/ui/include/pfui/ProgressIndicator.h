#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/View.h>

namespace pfui {

// A progress bar (on QProgressBar) or a spinning wheel drawn by the kit;
// determinate or indeterminate. An indeterminate indicator moves only
// between startAnimation() and stopAnimation().
class PFUI_EXPORT ProgressIndicator : public View
{
public:
    enum class Style { Bar = 0, Spinning = 1 };

    explicit ProgressIndicator(const QRectF &frame = QRectF());
    explicit ProgressIndicator(const Coder &coder);
    ~ProgressIndicator() override;

    Style style() const { return m_style; }
    void setStyle(Style style);
    bool isIndeterminate() const { return m_indeterminate; }
    void setIndeterminate(bool flag);
    double minValue() const { return m_min; }
    void setMinValue(double value);
    double maxValue() const { return m_max; }
    void setMaxValue(double value);
    double doubleValue() const { return m_value; }
    // Clamped to minValue ... maxValue.
    void setDoubleValue(double value);
    void incrementBy(double delta) { setDoubleValue(m_value + delta); }
    bool isDisplayedWhenStopped() const { return m_displayedWhenStopped; }
    void setDisplayedWhenStopped(bool flag);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_animating; }

    QSizeF intrinsicContentSize() const override;
    void draw(const QRectF &dirtyRect) override;

private:
    void syncWidget();

    Style m_style = Style::Bar;
    bool m_indeterminate = true;
    double m_min = 0.0;
    double m_max = 100.0;
    double m_value = 0.0;
    bool m_displayedWhenStopped = true;
    bool m_animating = false;
    double m_animationStart = 0.0;
};

} // namespace pfui
