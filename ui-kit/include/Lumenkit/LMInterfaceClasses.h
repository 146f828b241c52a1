#pragma once

#include "Lumenkit/LumenkitExport.h"

// Makes the kit's views and controllers known to the interface-file loader
// (pfui::registerInterfaceClass) under their class names. Idempotent.
LUMENKIT_EXPORT void LMRegisterInterfaceClasses();
