#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <pfui/Color.h>

#include <cstdint>

// Colours from a 24-bit 0xRRGGBB value: red is bits 16 to 23, green bits 8
// to 15, blue bits 0 to 7, each divided by 255; higher bits are ignored.
LUMENKIT_EXPORT pfui::Color LMColorFromRGB(std::uint64_t rgbValue, double alpha = 1.0);

// The colour class's initializer taking an rgb value and an alpha.
LUMENKIT_EXPORT pfui::Color initWithRgbValue(std::uint64_t rgbValue, double alpha = 1.0);

// The marker for a dimension without an intrinsic size, read on every use.
LUMENKIT_EXPORT double LMViewNoIntrinsicMetric();
