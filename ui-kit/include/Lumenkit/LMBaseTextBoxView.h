#pragma once

#include <Lumenkit/LMBoxView.h>
#include <Lumenkit/LumenkitExport.h>

#include <string>

// The base of the text boxes: a titled box with an overridable set-up step
// for its text view, run once at initialisation, and a sample text for
// design-time previews.
//
// Overridable operations after LMBoxView's, in this order: _setupTextView,
// _randomText.
class LUMENKIT_EXPORT LMBaseTextBoxView : public LMBoxView
{
public:
    explicit LMBaseTextBoxView(const QRectF &frame = QRectF());
    explicit LMBaseTextBoxView(const pfui::Coder &coder);

    // Does nothing here.
    virtual void _setupTextView();
    // Eleven lines of placeholder Latin, each ending in a line feed.
    virtual std::string _randomText() const;

    void initialize() override;
};
