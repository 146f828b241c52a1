#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <pfui/TextField.h>
#include <pfui/TextView.h>

#include <string>

// A plain text property on text views and text fields.

// The view's string; a view without one first stores the empty string.
LUMENKIT_EXPORT std::string text(pfui::TextView &textView);
LUMENKIT_EXPORT void setText(pfui::TextView &textView, const std::string &text);

LUMENKIT_EXPORT std::string text(const pfui::TextField &textField);
LUMENKIT_EXPORT void setText(pfui::TextField &textField, const std::string &text);
