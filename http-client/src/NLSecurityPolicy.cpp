/*
 * Decides whether a server's trust object is acceptable, by ordinary evaluation alone or together
 * with pinned certificates or public keys. Setting the certificates also derives the public keys,
 * so the two lists change together and the keys are never stored in an archive. An evaluation
 * first puts its policy on the trust object, then evaluates, reads the chain and compares it with
 * the pins. Archiving and copying go through the setters, which rebuild the derived keys and
 * announce the changes.
 */
#include "Kestrane/NLSecurityPolicy.h"

#include <pf/Certificate.h>
#include <pf/Coder.h>
#include <pf/DispatchOnce.h>
#include <pf/Files.h>
#include <pf/LibraryResources.h>
#include <pf/Log.h>
#include <pf/PublicKey.h>
#include <pf/ServerTrust.h>
#include <pf/Strings.h>
#include <pf/TrustPolicy.h>

#include <algorithm>

namespace {

constexpr const char *kSSLPinningModeKey = "SSLPinningMode";
constexpr const char *kPinnedCertificatesKey = "pinnedCertificates";
constexpr const char *kPinnedPublicKeysKey = "pinnedPublicKeys";
constexpr const char *kAllowInvalidCertificatesKey = "allowInvalidCertificates";
constexpr const char *kValidatesDomainNameKey = "validatesDomainName";

// The key of a certificate checked by itself; the verdict does not matter,
// only that the evaluation could run.
std::shared_ptr<pf::PublicKey> publicKeyForCertificate(const pf::Data &der)
{
    // Bytes that do not decode give no key; callers skip such a certificate instead of failing.
    auto certificate = pf::Certificate::createWithData(der);
    if (!certificate)
        return nullptr;
    // Pinned and server certificates both take this path, so the keys compared later were
    // extracted in the same way.
    auto trust = pf::ServerTrust::create({certificate}, {pf::TrustPolicy::createBasicX509()});
    if (!trust || !trust->evaluate())
        return nullptr;
    return trust->copyPublicKey();
}

NLSecurityPolicy::CertificateList certificateDataOfChain(const pf::ServerTrust &serverTrust)
{
    NLSecurityPolicy::CertificateList chain;
    for (std::size_t i = 0; i < serverTrust.certificateCount(); ++i) {
        // A position without a certificate is passed over, so the list can be shorter than
        // certificateCount().
        if (auto certificate = serverTrust.certificateAtIndex(i))
            chain.push_back(certificate->data());
    }
    return chain;
}

} // namespace

// Two verdicts count as valid: an explicit Proceed, and Unspecified, where no explicit trust
// setting applies. An evaluation without a result equals neither and is refused. The policies and
// anchors wanted must be on the trust object before this call.
bool NLServerTrustIsValid(const std::shared_ptr<pf::ServerTrust> &serverTrust)
{
    if (!serverTrust)
        return false;
    const auto result = serverTrust->evaluate();
    return result == pf::TrustResult::Proceed || result == pf::TrustResult::Unspecified;
}

std::optional<pf::Data> NLSecKeyGetData(const std::shared_ptr<pf::PublicKey> &key)
{
    return key ? key->exportedData() : std::nullopt;
}

// The getters capture this and so belong to this one object, which is why copy() builds a new
// policy instead of duplicating members. The dependency makes observers of the public keys hear of
// a change to the certificates, since the keys have no setter of their own.
NLSecurityPolicy::NLSecurityPolicy()
{
    setValueGetter(kSSLPinningModeKey, [this] { return std::any(m_SSLPinningMode); });
    setValueGetter(kPinnedCertificatesKey, [this] { return std::any(m_pinnedCertificates); });
    setValueGetter(kPinnedPublicKeysKey, [this] { return std::any(m_pinnedPublicKeys); });
    setValueGetter(kAllowInvalidCertificatesKey,
                   [this] { return std::any(m_allowInvalidCertificates); });
    setValueGetter(kValidatesDomainNameKey, [this] { return std::any(m_validatesDomainName); });
    setKeyDependencies(kPinnedPublicKeysKey, {kPinnedCertificatesKey});
}

std::shared_ptr<NLSecurityPolicy> NLSecurityPolicy::defaultPolicy()
{
    auto policy = std::make_shared<NLSecurityPolicy>();
    policy->setSSLPinningMode(NLSSLPinningModeNone);
    return policy;
}

std::shared_ptr<NLSecurityPolicy>
NLSecurityPolicy::policyWithPinningMode(NLSSLPinningMode pinningMode)
{
    auto policy = std::make_shared<NLSecurityPolicy>();
    policy->setSSLPinningMode(pinningMode);
    policy->setPinnedCertificates(defaultPinnedCertificates());
    return policy;
}

// The folder is read once per process, so files added later go unnoticed. The list is never freed,
// which keeps the returned reference valid until the process ends.
const NLSecurityPolicy::CertificateList &NLSecurityPolicy::defaultPinnedCertificates()
{
    static pf::DispatchOnce once;
    static const CertificateList *certificates = nullptr;
    once([] {
        // The address of this function finds the library's own folder.
        const std::string folder = pf::resourceDirectoryOfLibrary(
            reinterpret_cast<const void *>(&NLSecurityPolicy::defaultPinnedCertificates),
            "kestrane");
        certificates = new CertificateList(certificatesInDirectory(folder));
    });
    return *certificates;
}

// A folder that is missing or cannot be listed gives an empty list, and an unreadable file is
// logged and left out. The contents are not checked here; bytes that are no certificate simply
// yield no public key later.
NLSecurityPolicy::CertificateList
NLSecurityPolicy::certificatesInDirectory(const std::string &directory)
{
    CertificateList certificates;
    if (directory.empty() || !pf::files::isDirectory(directory))
        return certificates;
    const auto names = pf::files::contentsOfDirectory(directory);
    if (!names)
        return certificates;
    for (const auto &name : *names) {
        // The length test must come first, as the subtraction would wrap round for a shorter name.
        // The match is case-sensitive: "a.cer" is taken, while "a.CER" and a file named just
        // ".cer" are not.
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".cer") != 0)
            continue;
        const std::string path = directory + "/" + name;
        if (!pf::files::isRegularFile(path))
            continue;
        pf::OptError error;
        if (auto contents = pf::files::readFile(path, &error))
            certificates.push_back(std::move(*contents));
        else
            pf::log::warning("Kestrane", "Cannot read the pinned certificate %s: %s", path.c_str(),
                             error ? error->localizedDescription().c_str() : "unknown error");
    }
    return certificates;
}

// As in the other setters, the assignment stands between the two notifications so that observers
// can read the old value before it and the new one after it.
void NLSecurityPolicy::setSSLPinningMode(NLSSLPinningMode pinningMode)
{
    willChangeValueForKey(kSSLPinningModeKey);
    m_SSLPinningMode = pinningMode;
    didChangeValueForKey(kSSLPinningModeKey);
}

void NLSecurityPolicy::setAllowInvalidCertificates(bool allow)
{
    willChangeValueForKey(kAllowInvalidCertificatesKey);
    m_allowInvalidCertificates = allow;
    didChangeValueForKey(kAllowInvalidCertificatesKey);
}

void NLSecurityPolicy::setValidatesDomainName(bool validates)
{
    willChangeValueForKey(kValidatesDomainNameKey);
    m_validatesDomainName = validates;
    didChangeValueForKey(kValidatesDomainNameKey);
}

// No list and an empty list remain distinct: the first leaves the keys unset, the second gives an
// empty key list.
void NLSecurityPolicy::setPinnedCertificates(std::optional<CertificateList> pinnedCertificates)
{
    if (pinnedCertificates) {
        CertificateList unique;
        for (auto &certificate : *pinnedCertificates) {
            // The first of equal certificates stays in place, so A, B, A becomes A, B. The
            // elements can be moved from because the parameter is this method's own copy.
            if (std::find(unique.begin(), unique.end(), certificate) == unique.end())
                unique.push_back(std::move(certificate));
        }
        pinnedCertificates = std::move(unique);
    }

    std::optional<PublicKeyList> keys;
    if (pinnedCertificates) {
        keys.emplace();
        for (const auto &certificate : *pinnedCertificates) {
            // A certificate without a usable key stays in the certificate list, so the two lists
            // may differ in length and must not be matched by index.
            if (auto key = publicKeyForCertificate(certificate))
                keys->push_back(std::move(key));
        }
    }

    // The keys are ready by now, so both members change within one pair of notifications and
    // observers see them in step.
    willChangeValueForKey(kPinnedCertificatesKey);
    m_pinnedCertificates = std::move(pinnedCertificates);
    m_pinnedPublicKeys = std::move(keys);
    didChangeValueForKey(kPinnedCertificatesKey);
}

bool NLSecurityPolicy::evaluateServerTrust(const std::shared_ptr<pf::ServerTrust> &serverTrust)
{
    return evaluateServerTrust(serverTrust, std::nullopt);
}

bool NLSecurityPolicy::evaluateServerTrust(const std::shared_ptr<pf::ServerTrust> &serverTrust,
                                           const std::optional<std::string> &domain)
{
    // Pins count only when the mode uses them and the list holds at least one.
    const bool pins = m_SSLPinningMode != NLSSLPinningModeNone && m_pinnedCertificates
        && !m_pinnedCertificates->empty();
    // Without this test, mode None would accept the server below as soon as invalid certificates
    // are allowed, and the requested domain would never be checked. For example, a call for
    // "example.com" with both flags set and no pins is refused here.
    if (domain && m_allowInvalidCertificates && m_validatesDomainName && !pins) {
        pf::log::error("Kestrane",
                       "In order to validate a domain name for self signed "
                       "certificates, you MUST use pinning.");
        return false;
    }
    if (!serverTrust)
        return false;

    // This changes the caller's trust object and must precede each evaluation below. The basic
    // policy carries no domain, so the name plays no part when domain validation is off.
    serverTrust->setPolicies({m_validatesDomainName ? pf::TrustPolicy::createSSL(true, domain)
                                                    : pf::TrustPolicy::createBasicX509()});

    switch (m_SSLPinningMode) {
    case NLSSLPinningModeNone:
        // When invalid certificates are allowed, no evaluation runs at all in this mode.
        return m_allowInvalidCertificates || NLServerTrustIsValid(serverTrust);
    case NLSSLPinningModePublicKey:
    case NLSSLPinningModeCertificate:
        break;
    // The decoder casts an archived number to the mode, so a value matching no enumerator can
    // arrive; it refuses the server.
    default:
        return false;
    }

    // The evaluation stands first in the condition so that it runs even when invalid certificates
    // are allowed. The chain is read after it, and before certificate pinning changes the anchors.
    if (!NLServerTrustIsValid(serverTrust) && !m_allowInvalidCertificates)
        return false;
    const CertificateList serverCertificates = certificateDataOfChain(*serverTrust);
    if (m_SSLPinningMode == NLSSLPinningModeCertificate)
        return evaluateCertificatePinning(serverTrust, serverCertificates);
    return evaluatePublicKeyPinning(serverCertificates);
}

bool NLSecurityPolicy::evaluateCertificatePinning(
    const std::shared_ptr<pf::ServerTrust> &serverTrust,
    const CertificateList &serverCertificates) const
{
    // The conditional yields a temporary copy in either case, and the reference keeps it alive to
    // the end of the method.
    const CertificateList &pinned
        = m_pinnedCertificates ? *m_pinnedCertificates : CertificateList {};
    std::vector<std::shared_ptr<pf::Certificate>> anchors;
    for (const auto &der : pinned) {
        if (auto certificate = pf::Certificate::createWithData(der))
            anchors.push_back(std::move(certificate));
    }
    // With the pinned certificates as anchors, a self-signed certificate that failed the first
    // evaluation can pass this one. Allowing invalid certificates does not excuse a failure here.
    serverTrust->setAnchorCertificates(std::move(anchors));
    if (!NLServerTrustIsValid(serverTrust))
        return false;
    // One certificate of the chain must equal a pin byte for byte. With no pins nothing can match,
    // so the server is refused.
    return std::any_of(serverCertificates.begin(), serverCertificates.end(), [&](const auto &der) {
        return std::find(pinned.begin(), pinned.end(), der) != pinned.end();
    });
}

bool NLSecurityPolicy::evaluatePublicKeyPinning(const CertificateList &serverCertificates) const
{
    if (!m_pinnedPublicKeys)
        return false;
    std::vector<pf::Data> pinnedKeyData;
    // Exported bytes are compared instead of key objects, so a renewed certificate with the same
    // key still matches. Keys that cannot be exported are dropped on both sides and never count as
    // equal.
    for (const auto &key : *m_pinnedPublicKeys) {
        if (auto data = NLSecKeyGetData(key))
            pinnedKeyData.push_back(std::move(*data));
    }
    std::size_t matches = 0;
    for (const auto &der : serverCertificates) {
        const auto key = publicKeyForCertificate(der);
        const auto data = NLSecKeyGetData(key);
        if (data)
            matches += std::count(pinnedKeyData.begin(), pinnedKeyData.end(), *data);
    }
    // One match anywhere in the chain is enough. The count may exceed the number of server
    // certificates, as two pinned certificates can share a key.
    return matches > 0;
}

void NLSecurityPolicy::encodeWithCoder(pf::Dictionary &coder) const
{
    coder.set(kSSLPinningModeKey, pf::Value(m_SSLPinningMode));
    coder.set(kAllowInvalidCertificatesKey, pf::Value(m_allowInvalidCertificates));
    coder.set(kValidatesDomainNameKey, pf::Value(m_validatesDomainName));
    // The entry is written only if a list is set, so that no list and an empty one stay distinct
    // after decoding.
    if (m_pinnedCertificates) {
        pf::Array certificates;
        for (const auto &der : *m_pinnedCertificates)
            certificates.emplace_back(der);
        coder.set(kPinnedCertificatesKey, pf::Value(std::move(certificates)));
    }
}

std::shared_ptr<NLSecurityPolicy> NLSecurityPolicy::initWithCoder(const pf::Dictionary &coder)
{
    auto policy = std::make_shared<NLSecurityPolicy>();
    const pf::Value &mode = coder.get(kSSLPinningModeKey);
    policy->setSSLPinningMode(mode.isNumber() ? static_cast<NLSSLPinningMode>(mode.toInteger())
                                              : NLSSLPinningModeNone);
    policy->setAllowInvalidCertificates(coder.get(kAllowInvalidCertificatesKey).toBool(false));
    policy->setValidatesDomainName(coder.get(kValidatesDomainNameKey).toBool(false));

    std::optional<CertificateList> pinned;
    if (const pf::Array *certificates = coder.get(kPinnedCertificatesKey).arrayIf()) {
        pinned.emplace();
        for (const auto &item : *certificates) {
            const pf::Data *der = item.dataIf();
            if (!der) {
                // A secure decoder refuses the whole array rather than part of it.
                pf::log::warning("Kestrane",
                                 "Ignoring archived pinned certificates that are not data");
                // With no pins left, a policy in either pinning mode refuses every server instead
                // of checking against part of its list.
                pinned.reset();
                break;
            }
            pinned->push_back(*der);
        }
    }
    // The setter drops duplicates and derives the public keys again from the archived
    // certificates.
    policy->setPinnedCertificates(std::move(pinned));
    return policy;
}

void NLSecurityPolicy::encodeWithCoder(pf::Coder &coder) const
{
    pf::Dictionary values;
    // Going through the dictionary form leaves one place that defines the archived keys.
    encodeWithCoder(values);
    for (const auto &[key, value] : values)
        coder.encodeValue(key, value);
}

std::shared_ptr<NLSecurityPolicy> NLSecurityPolicy::initWithCoder(const pf::Coder &coder)
{
    pf::Dictionary values;
    // Keys absent from the archive stay out of the dictionary, so the other overload applies its
    // own fallbacks. A key added to the encoder must be added here too.
    for (const char *key : {kSSLPinningModeKey, kAllowInvalidCertificatesKey,
                            kValidatesDomainNameKey, kPinnedCertificatesKey}) {
        if (const pf::Value *value = coder.decodeValue(key))
            values.set(key, *value);
    }
    return initWithCoder(values);
}

[[maybe_unused]] static const bool g_registeredForArchiving = [] {
    pf::Coder::registerClass("NLSecurityPolicy", [](const pf::Coder &coder) {
        return std::shared_ptr<pf::SecureCoding>(NLSecurityPolicy::initWithCoder(coder));
    });
    return true;
}();

std::shared_ptr<NLSecurityPolicy> NLSecurityPolicy::copy() const
{
    // The copy derives its own public keys, and no observers are carried over from this policy.
    auto policy = std::make_shared<NLSecurityPolicy>();
    policy->setSSLPinningMode(m_SSLPinningMode);
    policy->setAllowInvalidCertificates(m_allowInvalidCertificates);
    policy->setValidatesDomainName(m_validatesDomainName);
    policy->setPinnedCertificates(m_pinnedCertificates);
    return policy;
}

bool NLSecurityPolicy::isEqualToPolicy(const NLSecurityPolicy &other) const
{
    // The public keys are left out because they follow from the certificates. Order counts: the
    // same certificates listed differently make unequal policies.
    return m_SSLPinningMode == other.m_SSLPinningMode
        && m_allowInvalidCertificates == other.m_allowInvalidCertificates
        && m_validatesDomainName == other.m_validatesDomainName
        && m_pinnedCertificates == other.m_pinnedCertificates;
}

std::string NLSecurityPolicy::connectionReuseKey() const
{
    // The settings come first, then each certificate in list order: mode number 1 with only domain
    // validation on starts with "1/0/1". No list and an empty list give the same key, and they
    // also evaluate alike.
    std::string key = pf::str::format("%lu/%d/%d", static_cast<unsigned long>(m_SSLPinningMode),
                                      int(m_allowInvalidCertificates), int(m_validatesDomainName));
    if (m_pinnedCertificates) {
        for (const pf::Data &certificate : *m_pinnedCertificates)
            key += "/" + pf::stringFromData(certificate);
    }
    return key;
}
