#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Color.h>
#include <pfui/View.h>

namespace pfui {

class ClipView;

// A scrolling frame on QScrollArea: its content view (a ClipView on the
// scroll area's viewport) shows part of the document view, which keeps the
// frame its owner gives it. Scrollers show as the flags say, in the overlay
// style: thin translucent bars over the content, which take no room from
// it, so the content size is the frame less the border.
class PFUI_EXPORT ScrollView : public View
{
public:
    enum class BorderType { NoBorder = 0, LineBorder = 1, BezelBorder = 2, GrooveBorder = 3 };

    explicit ScrollView(const QRectF &frame = QRectF());
    explicit ScrollView(const Coder &coder);

    std::shared_ptr<ClipView> contentView() const { return m_clipView; }
    std::shared_ptr<View> documentView() const;
    void setDocumentView(const std::shared_ptr<View> &view);
    // The visible size of the document area: the frame less the border.
    QSizeF contentSize() const;

    bool hasVerticalScroller() const { return m_vertical; }
    void setHasVerticalScroller(bool flag);
    bool hasHorizontalScroller() const { return m_horizontal; }
    void setHasHorizontalScroller(bool flag);
    bool drawsBackground() const { return m_drawsBackground; }
    void setDrawsBackground(bool flag);
    Color backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const Color &color);
    BorderType borderType() const { return m_borderType; }
    void setBorderType(BorderType type);

    // Scrolls so that the document point is at the top-left of the view.
    void scrollToPoint(QPointF point);
    QPointF scrollPosition() const;

    bool mouseDownCanMoveWindow() const override { return false; }

protected:
    void finishInit() override;
    void frameSizeDidChange(QSizeF oldSize) override;
    // The wheel over the document scrolls it while it can move that way;
    // past its ends the wheel goes on to the views around it.
    void scrollWheel(const MouseEvent &event) override;

private:
    void syncWidget();
    void documentFrameDidChange();

    std::shared_ptr<ClipView> m_clipView;
    bool m_vertical = false;
    bool m_horizontal = false;
    bool m_drawsBackground = true;
    Color m_backgroundColor = Color::white();
    BorderType m_borderType = BorderType::NoBorder;
};

} // namespace pfui
