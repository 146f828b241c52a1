#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <pfui/Color.h>
#include <pfui/Image.h>

#include <QImage>

#include <optional>

// Image additions of the kit.

// The image's bitmap for drawing; none for an image that has none.
LUMENKIT_EXPORT std::optional<QImage> CGImage(const pfui::Image &image);

// A copy of the image drawn in the colour: every pixel keeps its alpha and
// takes the colour. The image itself is unchanged.
LUMENKIT_EXPORT pfui::Image tintWithColor(const pfui::Image &image, const pfui::Color &tint);
