#pragma once

#include <pf/Coder.h>

// The archive class names of the library's response serializers; each is
// registered with pf::Coder when the library loads.
const pf::Coder::ClassSet &NLResponseSerializerClassNames();
