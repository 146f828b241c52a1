#pragma once

#include "Kestrane/KestraneExport.h"

#include <pf/Value.h>

// The location of an address: its coordinates in degrees and the whole
// decoded reply of the geolocation service.
class KESTRANE_EXPORT GeoIPData
{
public:
    double latitude = 0;
    double longitude = 0;
    pf::Dictionary otherInfo;
};
