#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <pfui/TextField.h>

// A text field set up as a label: no border or bezel, not editable or
// selectable, no background, one line cut off with an ellipsis at the end.
// Its colour and font are its user's business.
class LUMENKIT_EXPORT LMLabel : public pfui::TextField
{
public:
    explicit LMLabel(const QRectF &frame = QRectF());
    explicit LMLabel(const pfui::Coder &coder);

protected:
    void finishInit() override;
};
