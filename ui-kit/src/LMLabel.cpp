/*
 * Turns a text field into a static label: finishInit removes border, bezel, editing, selection and
 * background, leaving one line truncated at its tail.
 */
#include <Lumenkit/LMLabel.h>

LMLabel::LMLabel(const QRectF &frame) : pfui::TextField(frame)
{ }

LMLabel::LMLabel(const pfui::Coder &coder) : pfui::TextField(coder)
{ }

void LMLabel::finishInit()
{
    pfui::TextField::finishInit();
    setBordered(false);
    setBezeled(false);
    setEditable(false);
    setSelectable(false);
    setDrawsBackground(false);
    setUsesSingleLineMode(true);
    setLineBreakMode(pfui::LineBreakMode::ByTruncatingTail);
}
