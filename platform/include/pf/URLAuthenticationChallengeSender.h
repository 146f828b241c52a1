#pragma once

#include "pf/PlatformExport.h"

#include <memory>

namespace pf {

class URLAuthenticationChallenge;
class URLCredential;

// Takes the answer to an authentication challenge. A connection gives each
// challenge a sender; the first answer counts, later ones are ignored.
class PF_EXPORT URLAuthenticationChallengeSender
{
public:
    virtual ~URLAuthenticationChallengeSender();

    virtual void useCredential(const std::shared_ptr<URLCredential> &credential,
                               const URLAuthenticationChallenge &challenge)
        = 0;
    virtual void continueWithoutCredential(const URLAuthenticationChallenge &challenge) = 0;
    virtual void cancel(const URLAuthenticationChallenge &challenge) = 0;
    virtual void performDefaultHandling(const URLAuthenticationChallenge &challenge) = 0;
    virtual void rejectProtectionSpaceAndContinue(const URLAuthenticationChallenge &challenge) = 0;
};

} // namespace pf
