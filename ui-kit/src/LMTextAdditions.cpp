/*
 * Gives text views and text fields one pair of free functions, text() and setText(), so callers
 * can read and write either control alike.
 */
#include <Lumenkit/LMTextAdditions.h>

std::string text(pfui::TextView &textView)
{
    // Reading can change the view: one without a string first gets an empty one.
    if (!textView.hasString())
        textView.setString({});
    return textView.string();
}

void setText(pfui::TextView &textView, const std::string &text)
{
    textView.setString(text);
}

std::string text(const pfui::TextField &textField)
{
    return textField.stringValue();
}

void setText(pfui::TextField &textField, const std::string &text)
{
    textField.setStringValue(text);
}
