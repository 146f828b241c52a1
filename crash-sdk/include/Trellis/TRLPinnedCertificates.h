#pragma once

#include <memory>
#include <optional>
#include <vector>

namespace pf {
class Certificate;
}
class TRLCertificatePinner;

// The root certificates that every connection of the SDK to its own servers
// trusts (outside debug mode). Built once, on the first call; the same list
// is returned to every caller.
//
// Of the roots the SDK was built for, only those that Debian's
// ca-certificates still carries and that were valid for at least 180 more
// days when the list was made are here: DigiCert High Assurance EV Root CA,
// until 2031-11-10. The others have expired or been withdrawn. Once the last
// root expires, no connection to the SDK's servers is trusted.
const std::vector<std::shared_ptr<pf::Certificate>> &TRLPinnedCertificates();

// A pinner over these roots for a new client. The built-in roots are read
// at its first challenge, not here: reading them sets up the TLS library,
// which would otherwise run on the thread that makes the client (the main
// thread, at start-up). A list set for testing is taken now.
std::shared_ptr<TRLCertificatePinner> TRLMakePinnedRootsPinner();

// For tests: replaces the list TRLPinnedCertificates() returns (nullopt
// restores the built-in one). Set it before any client is made.
void TRLSetPinnedCertificatesForTesting(
    std::optional<std::vector<std::shared_ptr<pf::Certificate>>> certificates);
