/*
 * Supplies the root certificates that server connections are pinned to, either as a list or
 * wrapped in a pinner. The built-in roots are parsed once, on first use, and shared from then on;
 * a list set for testing takes their place in both forms.
 */
#include "Trellis/TRLPinnedCertificates.h"

#include "Trellis/TRLCertificatePinner.h"

#include "pf/Certificate.h"
#include "pf/Log.h"

#include <cstddef>
#include <mutex>

namespace {

#include "TRLPinnedRootCertificates.inc"

using CertificateList = std::vector<std::shared_ptr<pf::Certificate>>;

std::optional<CertificateList> &testingOverride()
{
    static std::optional<CertificateList> list;
    return list;
}

// Never destroyed: a client's first handshake may read them on a network
// thread while the process is ending.
const CertificateList &builtInRoots()
{
    static const CertificateList *roots = [] {
        auto *list = new CertificateList;
        for (const auto &root : kPinnedRoots) {
            auto certificate = TRLCertificatePinner::createCertification(root.bytes, root.length);
            // A root that cannot be parsed is caught here rather than left out of the list
            // unnoticed.
            PF_CHECK(certificate != nullptr, "Trellis", "a pinned root certificate does not read");
            list->push_back(std::move(certificate));
        }
        return list;
    }();
    return *roots;
}

} // namespace

const std::vector<std::shared_ptr<pf::Certificate>> &TRLPinnedCertificates()
{
    if (testingOverride())
        return *testingOverride();
    return builtInRoots();
}

std::shared_ptr<TRLCertificatePinner> TRLMakePinnedRootsPinner()
{
    if (testingOverride())
        return std::make_shared<TRLCertificatePinner>(*testingOverride());
    // Passing a callable means this function does not itself parse the roots.
    return std::make_shared<TRLCertificatePinner>(
        TRLCertificatePinner::CertificateSource([] { return builtInRoots(); }));
}

void TRLSetPinnedCertificatesForTesting(std::optional<CertificateList> certificates)
{
    // An absent value brings the built-in roots back, whereas an empty list is still an override
    // and pins to no roots.
    testingOverride() = std::move(certificates);
}
