#pragma once

#include "pfui/PlatformUIExport.h"

namespace pfui {

class Control;

// Hears about the editing of a text field. Defaults: editing may begin,
// the notices are ignored.
class PFUI_EXPORT TextFieldDelegate
{
public:
    virtual ~TextFieldDelegate();
    // Asked before the user's first change of an editing session; false
    // refuses the change (and the session).
    virtual bool controlTextShouldBeginEditing(Control &control);
    virtual void controlTextDidBeginEditing(Control &control);
    virtual void controlTextDidChange(Control &control);
    virtual void controlTextDidEndEditing(Control &control);
};

} // namespace pfui
