#pragma once

#include <cstdint>

// How a sweep ended.
enum LNLANScanStatus : std::int32_t {
    LNLANScanStatusFinished = 0,
    LNLANScanStatusCancelled = 1,
};
