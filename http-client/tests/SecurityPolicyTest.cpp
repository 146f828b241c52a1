/*
 * Checks which servers an NLSecurityPolicy accepts, using identities issued by a test certificate
 * authority. Most tests keep the result of makeSystemStore in a local for the whole test, build a
 * policy, and run a table of identity, domain and expected verdict through expectDecisions, which
 * builds a trust for each row and calls evaluateServerTrust. Further tests cover pin lists, the
 * keys derived from them, archiving, and reading certificate files from a folder. The last test
 * puts the same decision inside real TLS handshakes and checks what the server received.
 */
#include <Kestrane/NLSecurityPolicy.h>

#include <pf/Certificate.h>
#include <pf/Files.h>
#include <pf/KeyedArchiver.h>
#include <pf/Log.h>
#include <pf/PublicKey.h>
#include <pf/ServerTrust.h>
#include <pf/TrustPolicy.h>
#include <pf/testing/LoopbackTlsServer.h>
#include <pf/testing/TestCertificateAuthority.h>

#include <gtest/gtest.h>

#include <mutex>

using pf::testing::TestCertificateAuthority;
using pf::testing::TestIdentity;

namespace {

// Pins and served identities come from this one shared authority, so a pinned certificate and the
// one a server shows can match byte for byte. A test that needs a foreign issuer constructs its
// own TestCertificateAuthority.
const TestCertificateAuthority &authority()
{
    return TestCertificateAuthority::shared();
}

// The trust is made for "localhost" whatever the row later passes as its domain. The domain handed
// to evaluateServerTrust is therefore a separate input, and a row with no domain tests what the
// policy does without one.
std::shared_ptr<pf::ServerTrust> serverTrust(const TestIdentity &identity)
{
    return pf::testing::serverTrustFor(identity, "localhost");
}

// Settings not given here stay as defaultPolicy sets them: invalid certificates are refused and
// the domain name is checked. Callers go on to change the policy they get, so the tests depend on
// defaultPolicy handing out one that carries nothing over from an earlier test.
std::shared_ptr<NLSecurityPolicy> pinningPolicy(NLSSLPinningMode mode,
                                                NLSecurityPolicy::CertificateList pinned)
{
    auto policy = NLSecurityPolicy::defaultPolicy();
    policy->setSSLPinningMode(mode);
    policy->setPinnedCertificates(std::move(pinned));
    return policy;
}

// Collects log lines while it lives.
class LogCapture
{
public:
    // The sink captures this object's address, so a capture must stay where it was built until its
    // destructor has run. The destructor sets an empty sink and does not restore one that was
    // installed before, so captures are not meant to be nested.
    LogCapture()
    {
        pf::log::setSink([this](pf::log::Level, std::string_view, std::string_view text) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(text);
        });
    }
    ~LogCapture() { pf::log::setSink({}); }
    // Returns a copy made under the lock the sink also takes, so a line logged from another thread
    // meanwhile cannot disturb the vector being compared.
    std::vector<std::string> lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// One row of a decision table. The name appears only in the trace of a failed expectation, and an
// empty domain means the policy is asked without any host name.
struct TrustCase
{
    const char *name;
    // Held by reference, so the identity must live until the whole table has been evaluated.
    const TestIdentity &identity;
    std::optional<std::string> domain;
    bool accepted;
};

// All rows run against the same policy object, so a setting can only change between two calls, not
// between rows. EXPECT_EQ lets the remaining rows run after a wrong one, and the trace tells which
// row it was.
void expectDecisions(NLSecurityPolicy &policy, std::initializer_list<TrustCase> cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(policy.evaluateServerTrust(serverTrust(c.identity), c.domain), c.accepted);
    }
}

} // namespace

// The last two rows use the same identity: asked for "localhost" it is refused, and with no domain
// it passes, because then only the chain is judged and the name in the certificate is not
// compared.
TEST(SecurityPolicy, DefaultPolicyTrustsTheSystemStoreForTheHost)
{
    const auto &ca = authority();
    const auto store = ca.makeSystemStore();
    auto policy = NLSecurityPolicy::defaultPolicy();
    EXPECT_EQ(policy->SSLPinningMode(), NLSSLPinningModeNone);
    EXPECT_FALSE(policy->pinnedCertificates());
    EXPECT_FALSE(policy->allowInvalidCertificates());
    EXPECT_TRUE(policy->validatesDomainName());
    expectDecisions(*policy,
                    {
                        {"valid", ca.localhost(), "localhost", true},
                        {"valid by address", ca.localhost(), "127.0.0.1", true},
                        {"through an intermediate", ca.intermediateChain(), "localhost", true},
                        {"self-signed", ca.selfSigned(), "localhost", false},
                        {"expired", ca.expired(), "localhost", false},
                        {"wrong host", ca.wrongHost(), "localhost", false},
                        {"wrong host, no domain given", ca.wrongHost(), std::nullopt, true},
                    });
}

// Two authorities issue equivalent "localhost" identities, but only the root of `other` is in the
// store. The accepted second server shows that the first is refused for its issuer and not for its
// name or the setup.
TEST(SecurityPolicy, DefaultPolicyRefusesAChainOutsideTheSystemStore)
{
    const TestCertificateAuthority other;
    const auto store = other.makeSystemStore();
    auto policy = NLSecurityPolicy::defaultPolicy();
    EXPECT_FALSE(policy->evaluateServerTrust(serverTrust(authority().localhost()), "localhost"));
    EXPECT_TRUE(policy->evaluateServerTrust(serverTrust(other.localhost()), "localhost"));
}

// With invalid certificates allowed, a domain to check and no pins, the policy refuses before
// looking at the server, so even the valid identity fails. Without a domain that combination does
// not arise, and the self-signed server is accepted.
TEST(SecurityPolicy, AllowingInvalidCertificatesWithDomainCheckNeedsPinning)
{
    const auto &ca = authority();
    const auto store = ca.makeSystemStore();
    auto policy = NLSecurityPolicy::defaultPolicy();
    policy->setAllowInvalidCertificates(true);
    LogCapture log;
    expectDecisions(
        *policy,
        {
            {"valid", ca.localhost(), "localhost", false},
            {"self-signed", ca.selfSigned(), "localhost", false},
            {"no domain: the platform's verdict is not asked", ca.selfSigned(), std::nullopt, true},
        });
    const std::string message
        = "In order to validate a domain name for self signed certificates, you MUST use pinning.";
    // The two rows with a domain log the message once each and the row without one logs nothing.
    // Comparing the full list also fails if any other line reaches the sink meanwhile.
    EXPECT_EQ(log.lines(), std::vector<std::string>(2, message));

    // Certificate mode without certificates is no pinning either.
    policy->setSSLPinningMode(NLSSLPinningModeCertificate);
    // An empty list is set here, not an absent one. The mode alone does not count as pinning;
    // there must be at least one certificate behind it.
    policy->setPinnedCertificates(NLSecurityPolicy::CertificateList {});
    EXPECT_FALSE(policy->evaluateServerTrust(serverTrust(ca.localhost()), "localhost"));
}

// No system store is installed, so an acceptance here cannot come from a trusted root. The rows
// still pass "localhost", which shows that the flag, and not a missing domain, switches the name
// check off.
TEST(SecurityPolicy, AllowingInvalidCertificatesWithoutDomainCheckAcceptsAnything)
{
    const auto &ca = authority();
    auto policy = NLSecurityPolicy::defaultPolicy();
    policy->setAllowInvalidCertificates(true);
    policy->setValidatesDomainName(false);
    expectDecisions(*policy,
                    {
                        {"self-signed", ca.selfSigned(), "localhost", true},
                        {"expired", ca.expired(), "localhost", true},
                        {"wrong host", ca.wrongHost(), "localhost", true},
                    });
}

// This mode compares whole certificates: the reissued one has the same key but different bytes, so
// it does not match the pinned leaf. A match does not replace the ordinary checks either, since
// the pinned leaf is refused for "other.invalid".
TEST(SecurityPolicy, CertificatePinningAcceptsOnlyChainsHoldingAPinnedCertificate)
{
    const auto &ca = authority();
    const auto store = ca.makeSystemStore();
    auto leafPinned = pinningPolicy(NLSSLPinningModeCertificate, {ca.localhost().certificateData});
    expectDecisions(
        *leafPinned,
        {
            {"the pinned leaf", ca.localhost(), "localhost", true},
            {"the pinned leaf, other host", ca.localhost(), "other.invalid", false},
            {"same key, other certificate", ca.reissued(), "localhost", false},
            {"trusted chain without the pin", ca.intermediateChain(), "localhost", false},
            {"expired", ca.expired(), "localhost", false},
        });

    // The pin may sit anywhere in the chain. The localhost identity is issued by the root
    // directly, so its chain never contains the intermediate and fails although the system trusts
    // it.
    auto intermediatePinned = pinningPolicy(NLSSLPinningModeCertificate, {ca.intermediateData()});
    expectDecisions(
        *intermediatePinned,
        {
            {"chain through the pinned intermediate", ca.intermediateChain(), "localhost", true},
            {"chain from the root directly", ca.localhost(), "localhost", false},
        });

    // The evaluated chain ends at the root, so pinning the root takes all it issued.
    auto rootPinned = pinningPolicy(NLSSLPinningModeCertificate, {ca.rootData()});
    expectDecisions(*rootPinned,
                    {
                        {"leaf of the root", ca.localhost(), "localhost", true},
                        {"through an intermediate", ca.intermediateChain(), "localhost", true},
                        {"self-signed", ca.selfSigned(), "localhost", false},
                    });
}

// Pinning a self-signed certificate is not enough while invalid certificates are refused. Allowing
// them lifts the demand for a system root but keeps the other two: the name must still fit, and
// the pin must still be in the chain, so a server the system trusts is refused.
TEST(SecurityPolicy, CertificatePinningOfAnUntrustedServerNeedsInvalidCertificatesAllowed)
{
    const auto &ca = authority();
    const auto store = ca.makeSystemStore();
    auto policy = pinningPolicy(NLSSLPinningModeCertificate, {ca.selfSigned().certificateData});
    EXPECT_FALSE(policy->evaluateServerTrust(serverTrust(ca.selfSigned()), "localhost"));
    policy->setAllowInvalidCertificates(true);
    expectDecisions(
        *policy,
        {
            {"the pinned self-signed server", ca.selfSigned(), "localhost", true},
            {"the pinned server under another name", ca.selfSigned(), "other.invalid", false},
            {"a server the system trusts", ca.localhost(), "localhost", false},
        });
}

// Here only the key is compared, so the reissued certificate passes where certificate pinning
// refuses it. The expired and wrong-host identities carry the pinned key too, which means their
// refusal comes from the validity check that runs before the key is considered.
TEST(SecurityPolicy, PublicKeyPinningAcceptsTheKeyAndRefusesInvalidTrustUnlessAllowed)
{
    const auto &ca = authority();
    const auto store = ca.makeSystemStore();
    auto policy = pinningPolicy(NLSSLPinningModePublicKey, {ca.localhost().certificateData});
    // One readable certificate must give one key. Without it the refusals below would come from an
    // empty key list and prove nothing, hence the ASSERT.
    ASSERT_EQ(policy->pinnedPublicKeys()->size(), 1u);
    expectDecisions(
        *policy,
        {
            {"the pinned server", ca.localhost(), "localhost", true},
            {"reissued with the same key", ca.reissued(), "localhost", true},
            {"another key in a trusted chain", ca.intermediateChain(), "localhost", false},
            {"the same key, expired", ca.expired(), "localhost", false},
            {"the same key, wrong host", ca.wrongHost(), "localhost", false},
        });

    // An invalid trust is only looked at when invalid certificates are allowed.
    policy->setAllowInvalidCertificates(true);
    // Unlike certificate mode, this mode accepts a wrong host once invalid trusts are allowed: the
    // key is then the only thing that decides, and a server with another key is still refused.
    expectDecisions(*policy,
                    {
                        {"the same key, expired, allowed", ca.expired(), "localhost", true},
                        {"the same key, wrong host, allowed", ca.wrongHost(), "localhost", true},
                        {"another key, self-signed", ca.selfSigned(), "localhost", false},
                    });

    // A pinned root key matches every chain that the evaluation ends at it.
    auto rootKey = pinningPolicy(NLSSLPinningModePublicKey, {ca.rootData()});
    EXPECT_TRUE(rootKey->evaluateServerTrust(serverTrust(ca.intermediateChain()), "localhost"));
}

// The server is trusted by the store and its certificate is pinned, so the mode value 3, which is
// none of the named modes, is the only ground for refusal. A null trust must give the same answer.
TEST(SecurityPolicy, UnknownPinningModeRefuses)
{
    const auto &ca = authority();
    const auto store = ca.makeSystemStore();
    auto policy = pinningPolicy(3, {ca.localhost().certificateData});
    EXPECT_FALSE(policy->evaluateServerTrust(serverTrust(ca.localhost()), "localhost"));
    EXPECT_FALSE(policy->evaluateServerTrust(nullptr, "localhost"));
}

// Follows one list through the setter: duplicates go, the first occurrence keeps its place, and
// the public keys are derived again with one change notice per call, however many certificates
// were given.
TEST(SecurityPolicy, PinnedCertificatesDropDuplicatesAndDeriveKeys)
{
    const auto &ca = authority();
    auto policy = NLSecurityPolicy::defaultPolicy();
    int keyNotices = 0;
    auto token = policy->addObserver("pinnedPublicKeys", pf::ObservingOptionNew, nullptr,
                                     [&](const pf::ObservedChange &) { ++keyNotices; });

    const pf::Data garbage = pf::dataFromString("not a certificate");
    // Four entries go in and three remain, because the third repeats the first. The reissued
    // certificate stays, since entries are compared by their bytes and not by their key, and the
    // unreadable entry stays in this list as well.
    policy->setPinnedCertificates(NLSecurityPolicy::CertificateList {
        ca.localhost().certificateData, garbage, ca.localhost().certificateData,
        ca.reissued().certificateData});
    EXPECT_EQ(*policy->pinnedCertificates(),
              (NLSecurityPolicy::CertificateList {ca.localhost().certificateData, garbage,
                                                  ca.reissued().certificateData}));
    // The unreadable one gives no key; the two others share theirs.
    ASSERT_EQ(policy->pinnedPublicKeys()->size(), 2u);
    EXPECT_EQ(NLSecKeyGetData((*policy->pinnedPublicKeys())[0]),
              NLSecKeyGetData((*policy->pinnedPublicKeys())[1]));
    EXPECT_EQ(keyNotices, 1);

    // Clearing with nullopt leaves both properties absent rather than empty, and it counts as a
    // second change of the derived keys.
    policy->setPinnedCertificates(std::nullopt);
    EXPECT_FALSE(policy->pinnedCertificates());
    EXPECT_FALSE(policy->pinnedPublicKeys());
    EXPECT_EQ(keyNotices, 2);
    EXPECT_FALSE(NLSecKeyGetData(nullptr));
}

// The mode and both flags are set to values that differ from the default policy, so a setting lost
// on the way shows up as a default.
TEST(SecurityPolicy, ArchivingAndCopyingKeepTheSettings)
{
    const auto &ca = authority();
    auto policy = pinningPolicy(NLSSLPinningModePublicKey, {ca.localhost().certificateData});
    policy->setAllowInvalidCertificates(true);
    policy->setValidatesDomainName(false);

    pf::Dictionary archive;
    policy->encodeWithCoder(archive);
    // The archive holds four entries and none for the public keys. Whoever decodes it has to
    // derive them from the certificates, which the loop below checks.
    EXPECT_EQ(archive.keys(),
              (std::vector<std::string> {"SSLPinningMode", "allowInvalidCertificates",
                                         "validatesDomainName", "pinnedCertificates"}));
    EXPECT_TRUE(archive.get("allowInvalidCertificates").isBool());
    EXPECT_TRUE(NLSecurityPolicy::supportsSecureCoding());

    pf::OptError error;
    const auto bytes = pf::KeyedArchiver::archivedData(*policy, &error);
    ASSERT_TRUE(bytes) << error->localizedDescription();
    const auto unarchived = pf::KeyedUnarchiver::unarchivedObjectOfClass<NLSecurityPolicy>(
        *bytes, {"NLSecurityPolicy"}, &error);
    ASSERT_TRUE(unarchived);

    // Three routes have to give an equal policy: decoding the dictionary directly, a round trip
    // through archived bytes, and copying.
    for (const auto &other :
         {NLSecurityPolicy::initWithCoder(archive), unarchived, policy->copy()}) {
        EXPECT_TRUE(other->isEqualToPolicy(*policy));
        EXPECT_EQ(other->SSLPinningMode(), NLSSLPinningModePublicKey);
        EXPECT_TRUE(other->allowInvalidCertificates());
        EXPECT_FALSE(other->validatesDomainName());
        ASSERT_EQ(other->pinnedPublicKeys()->size(), 1u);
        EXPECT_NE(other->pinnedPublicKeys(), policy->pinnedPublicKeys()); // derived again
    }

    // A missing boolean reads as NO, missing certificates as none.
    const auto bare = NLSecurityPolicy::initWithCoder(pf::Dictionary {});
    EXPECT_FALSE(bare->validatesDomainName());
    EXPECT_FALSE(bare->pinnedCertificates());
    // An empty archive does not decode to the default policy: the default checks the domain name,
    // while the missing entry reads as false.
    EXPECT_FALSE(bare->isEqualToPolicy(*NLSecurityPolicy::defaultPolicy()));
    EXPECT_TRUE(NLSecurityPolicy::defaultPolicy()->copy()->isEqualToPolicy(
        *NLSecurityPolicy::defaultPolicy()));

    // Certificates that are not data are refused as a whole.
    pf::Dictionary corrupt {{"pinnedCertificates", pf::Value(pf::Array {pf::Value("text")})}};
    // The array holds one text value. The result is an absent list, not an empty one and not a
    // list with the bad entry skipped.
    EXPECT_FALSE(NLSecurityPolicy::initWithCoder(corrupt)->pinnedCertificates());
}

TEST(SecurityPolicy, DefaultPinnedCertificatesComeFromTheLibraryResources)
{
    // The library ships no certificates, so pinning to them refuses every
    // server, even one the system trusts.
    EXPECT_TRUE(NLSecurityPolicy::defaultPinnedCertificates().empty());
    const auto &ca = authority();
    const auto store = ca.makeSystemStore();
    auto policy = NLSecurityPolicy::policyWithPinningMode(NLSSLPinningModeCertificate);
    // The list is present but empty. That is what separates this policy from one that was never
    // given certificates.
    ASSERT_TRUE(policy->pinnedCertificates());
    EXPECT_FALSE(policy->evaluateServerTrust(serverTrust(ca.localhost()), "localhost"));
}

// Only regular files whose name ends in lower-case ".cer" with something before it count. The
// files are written with "b.cer" before "a.cer", so the expected order can only come from sorting.
// The contents are plain text, because reading does not check that they are certificates.
TEST(SecurityPolicy, CertificateFilesOfAFolderAreReadInNameOrder)
{
    const std::string folder = authority().directory() + "/pins";
    // The calls here and below return an error if they fail, so a false result means success. This
    // directory carries a matching suffix on purpose: it must be skipped, not read as a file.
    ASSERT_FALSE(pf::files::createDirectory(folder + "/nested.cer"));
    const std::pair<const char *, const char *> files[] = {
        {"b.cer", "second"},     {"a.cer", "first"},  {"c.CER", "other case"},
        {"d.pem", "other type"}, {".cer", "no name"},
    };
    for (const auto &[name, text] : files)
        ASSERT_FALSE(pf::files::writeFileAtomically(folder + "/" + name, std::string_view(text)));
    EXPECT_EQ(NLSecurityPolicy::certificatesInDirectory(folder),
              (NLSecurityPolicy::CertificateList {pf::dataFromString("first"),
                                                  pf::dataFromString("second")}));
    EXPECT_TRUE(NLSecurityPolicy::certificatesInDirectory(folder + "/missing").empty());
}

// The earlier tests call the policy directly; here its answer becomes the disposition of a live
// handshake. What counts is the timing: after a refusal the server must have received none of the
// request, not merely have its reply ignored.
TEST(SecurityPolicy, DecidesInsideTheHandshakeAndARefusedServerSeesNoRequest)
{
    const auto &ca = authority();
    const auto store = ca.makeSystemStore();
    const auto defaultPolicy = NLSecurityPolicy::defaultPolicy();
    const auto certificatePin
        = pinningPolicy(NLSSLPinningModeCertificate, {ca.localhost().certificateData});
    const auto keyPin = pinningPolicy(NLSSLPinningModePublicKey, {ca.localhost().certificateData});
    struct Case
    {
        const char *name;
        std::shared_ptr<NLSecurityPolicy> policy;
        const TestIdentity &server;
        bool accepted;
    };
    const Case cases[] = {
        {"default, valid", defaultPolicy, ca.localhost(), true},
        {"default, self-signed", defaultPolicy, ca.selfSigned(), false},
        {"default, expired", defaultPolicy, ca.expired(), false},
        {"default, wrong host", defaultPolicy, ca.wrongHost(), false},
        {"certificate pin, pinned server", certificatePin, ca.localhost(), true},
        {"certificate pin, other server", certificatePin, ca.intermediateChain(), false},
        {"key pin, reissued server", keyPin, ca.reissued(), true},
        {"key pin, other server", keyPin, ca.intermediateChain(), false},
    };
    const std::string request = "GET /secret HTTP/1.1\r\nHost: localhost\r\n\r\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pf::testing::LoopbackTlsServer server(c.server);
        const auto outcome = pf::testing::sendOverTls(
            server.port(), "localhost",
            [&](const std::shared_ptr<pf::ServerTrust> &trust, const std::string &host) {
                return c.policy->evaluateServerTrust(trust, host)
                    ? pf::ServerTrustDisposition::UseCredential
                    : pf::ServerTrustDisposition::Reject;
            },
            request);
        // Waits for the server to finish, so received() is read when nothing more can be added to
        // it.
        server.join();
        EXPECT_EQ(outcome.connected, c.accepted);
        // A refused server is expected to have read an empty string: the path and headers never
        // left the client.
        EXPECT_EQ(server.received(), c.accepted ? request : "");
    }
}
