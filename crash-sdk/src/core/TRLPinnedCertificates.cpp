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

} // namespace

const std::vector<std::shared_ptr<pf::Certificate>> &TRLPinnedCertificates()
{
    if (testingOverride())
        return *testingOverride();
    static const CertificateList roots = [] {
        CertificateList list;
        for (const auto &root : kPinnedRoots) {
            auto certificate = TRLCertificatePinner::createCertification(root.bytes, root.length);
            PF_CHECK(certificate != nullptr, "Trellis", "a pinned root certificate does not read");
            list.push_back(std::move(certificate));
        }
        return list;
    }();
    return roots;
}

void TRLSetPinnedCertificatesForTesting(std::optional<CertificateList> certificates)
{
    testingOverride() = std::move(certificates);
}
