#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <pfui/ImageView.h>

// The kit's image view: the platform's, unchanged.
class LUMENKIT_EXPORT LMImageView : public pfui::ImageView
{
public:
    explicit LMImageView(const QRectF &frame = QRectF());
    explicit LMImageView(const pfui::Coder &coder);
};
