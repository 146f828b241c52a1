#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <Lumenkit/LMView.h>

#include <memory>

// A thin progress bar: an inner view in the bar's tint colour grows from
// the left edge to progress × the bar's width at each layout pass.
//
// Overridable operations after LMView's: _innerView, _progress, progress
// (each get and set).
class LUMENKIT_EXPORT LMLineProgressView : public LMView
{
public:
    explicit LMLineProgressView(const QRectF &frame = QRectF());
    explicit LMLineProgressView(const pfui::Coder &coder);

    virtual std::shared_ptr<LMView> _innerView() const { return m_innerView; }
    virtual void set_innerView(std::shared_ptr<LMView> view) { m_innerView = std::move(view); }
    virtual double _progress() const { return m_progress; }
    virtual void set_progress(double progress) { m_progress = progress; }
    virtual double progress() const { return m_progress; }
    // Clamped to 0 ... 1 (not a number gives 1); marks the bar for layout.
    virtual void setProgress(double progress);

    void layoutSubviews() override;
    void tintColorDidChange() override;

private:
    std::shared_ptr<LMView> m_innerView;
    double m_progress = 0.0;
};
