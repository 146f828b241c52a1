#pragma once

#include "Trellis/TRLKit.h"

#include <memory>

class TRLClass;
class TRLObject;

// The kit that stands for the ad framework in the kit list when that
// framework is present: an identity and a shared instance, no start.
class AdRealmKit : public TRLKit
{
public:
    // The class, made once; its table answers "sharedInstance".
    static const std::shared_ptr<TRLClass> &kitClass();
    // Made once.
    static std::shared_ptr<TRLObject> sharedInstance();

    std::string bundleIdentifier() const override;
    std::string kitDisplayVersion() const override;
};
