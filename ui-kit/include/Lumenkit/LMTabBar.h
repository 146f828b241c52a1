#pragma once

#include <Lumenkit/LMView.h>
#include <Lumenkit/LumenkitExport.h>

// The bar that holds the tab buttons of an LMTabViewController; its look
// is LMView's (a fill in its background colour), its size and colour the
// controller's business. No operations of its own.
class LUMENKIT_EXPORT LMTabBar : public LMView
{
public:
    explicit LMTabBar(const QRectF &frame = QRectF());
    explicit LMTabBar(const pfui::Coder &coder);
};
