#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <Lumenkit/LMView.h>

// A plain strip for the top of a screen that prefers a height of 64 and no
// particular width.
class LUMENKIT_EXPORT LMToolbar : public LMView
{
public:
    explicit LMToolbar(const QRectF &frame = QRectF());
    explicit LMToolbar(const pfui::Coder &coder);

    // (no intrinsic width, 64); lmIntrinsicContentSize() stays LMView's.
    QSizeF intrinsicContentSize() const override;
};
