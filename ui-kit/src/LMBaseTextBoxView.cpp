/*
 * Base of the boxes that hold text: initialize() builds the box first, then calls
 * _setupTextView(), empty here for subclasses to fill.
 */
#include <Lumenkit/LMBaseTextBoxView.h>

namespace {
const char *const kSampleLine
    = "Lorem ipsum dolor sit amet, consectetur adipisicing elit, sed do eiusmod tempor "
      "incididunt ut labore et dolore magna aliqua.\n";
const int kSampleLines = 11;
} // namespace

LMBaseTextBoxView::LMBaseTextBoxView(const QRectF &frame) : LMBoxView(frame)
{ }

LMBaseTextBoxView::LMBaseTextBoxView(const pfui::Coder &coder) : LMBoxView(coder)
{ }

void LMBaseTextBoxView::initialize()
{
    LMBoxView::initialize();
    _setupTextView();
}

void LMBaseTextBoxView::_setupTextView()
{ }

// Gives the same text on every call: the sample line, eleven times over.
std::string LMBaseTextBoxView::_randomText() const
{
    std::string text;
    for (int i = 0; i < kSampleLines; ++i)
        text += kSampleLine;
    return text;
}
