#pragma once

#include <pfui/TextField.h>
#include <pfui/TextView.h>

#include <string>

// A plain text property on text views and text fields.

// The view's string; a view without one first stores the empty string.
std::string text(pfui::TextView &textView);
void setText(pfui::TextView &textView, const std::string &text);

std::string text(const pfui::TextField &textField);
void setText(pfui::TextField &textField, const std::string &text);
