#pragma once

#include "pf/Error.h"

#include <libxml/xmlerror.h>

namespace pf::xml {

// Sets libxml2 up once for use from any thread.
void ensureInitialized();

// The options of every read: no network, no external DTD or entity, no
// entity replacement, no messages on standard error.
int safeParseOptions();

// An error value for a libxml2 error (code, message, line).
Error errorFromXmlError(const xmlError *error);

} // namespace pf::xml
