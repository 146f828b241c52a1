#pragma once

#include <functional>

// Whether the SDK runs in debug mode, in which its connections trust the
// system's roots instead of the pinned ones and progress is logged. The SDK
// core installs the answer once it has read its configuration; until then,
// and without one, the answer is false.
bool TRLSDKDebugModeEnabled();
void TRLSetSDKDebugModeProvider(std::function<bool()> provider);
