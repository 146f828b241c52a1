#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Color.h>
#include <pfui/View.h>

#include <optional>

namespace pfui {

// The view behind the cells of one row of a view-based table: it fills the
// row with its background colour and, while its row is selected, with the
// selection colour. The table places it and sets its selection.
class PFUI_EXPORT TableRowView : public View
{
public:
    explicit TableRowView(const QRectF &frame = QRectF());
    explicit TableRowView(const Coder &coder);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    std::optional<Color> backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const std::optional<Color> &color);

    void draw(const QRectF &dirtyRect) override;
    bool drawsOnlyOverInPlace() const override;

private:
    bool m_selected = false;
    std::optional<Color> m_backgroundColor;
};

} // namespace pfui
