#pragma once

#include <pf/DataBufferStore.h>

namespace nl {

// The buffers Kestrane keeps for reuse across the process: copies of upload
// parts and response bodies whose length was announced. A client that
// uploads or downloads again and again would otherwise take fresh memory
// for every body and fault it in page by page.
pf::DataBufferStore &keptBuffers();

} // namespace nl
