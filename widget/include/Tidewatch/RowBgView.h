#pragma once

#include <pfui/Color.h>
#include <pfui/View.h>

#include <optional>

// A view that fills the part it redraws with its background colour (when it
// has one) before its normal drawing. Setting the colour always marks the
// view for redisplay, also when it does not change. Main thread only.
class RowBgView : public pfui::View
{
public:
    explicit RowBgView(const QRectF &frame = QRectF());
    explicit RowBgView(const pfui::Coder &coder);

    std::optional<pfui::Color> backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const std::optional<pfui::Color> &color);

    void draw(const QRectF &dirtyRect) override;
    bool drawsOnlyOverInPlace() const override;

protected:
    // Without a colour the view draws nothing; an opaque one covers what
    // lies under it. Only a partly transparent fill, which replaces the
    // pixels under it, needs a backing of the view's own.
    bool fillsInPlace() const;

private:
    std::optional<pfui::Color> m_backgroundColor;
};
