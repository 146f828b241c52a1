#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <pfui/BezierPath.h>
#include <pfui/SearchFieldCell.h>

#include <memory>

// The cell of LMSearchField: a translucent white rounded background (white
// at 15 % opacity, radius 5) under white text, no bezel and no focus ring,
// 32 points high.
//
// Overridable operations: bgPath get/set.
class LUMENKIT_EXPORT LMSearchFieldCell : public pfui::SearchFieldCell
{
public:
    static constexpr double Height = 32.0;
    static constexpr double CornerRadius = 5.0;

    explicit LMSearchFieldCell(const pfui::Coder &coder);

    // The background shape, rebuilt at every draw.
    virtual std::shared_ptr<pfui::BezierPath> bgPath() const { return m_bgPath; }
    virtual void setBgPath(std::shared_ptr<pfui::BezierPath> path) { m_bgPath = std::move(path); }

    QSizeF cellSize() const override;
    QSizeF cellSizeForBounds(const QRectF &bounds) const override;
    void drawWithFrame(const QRectF &cellFrame, pfui::View &controlView) override;

private:
    std::shared_ptr<pfui::BezierPath> m_bgPath;
};
