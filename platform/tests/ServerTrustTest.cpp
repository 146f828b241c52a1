/*
 * Checks how a server's certificate chain is judged, and the certificate and key types that
 * judgement rests on. Most tests take an identity from the shared test authority, put a system
 * store in place for the scope of a local, build a trust object for a host and compare evaluate()
 * with the expected verdict. Policies and anchors can be changed between evaluations of the same
 * object, and the next evaluate() must follow them. After a successful evaluation the object
 * exposes the chain that was built instead of the one presented. The last two tests cover parsing
 * of DER data and comparison of public keys.
 */
#include <pf/Certificate.h>
#include <pf/PublicKey.h>
#include <pf/ServerTrust.h>
#include <pf/TrustPolicy.h>
#include <pf/testing/TestCertificateAuthority.h>

#include <gtest/gtest.h>

using namespace pf;
using pf::testing::TestCertificateAuthority;
using pf::testing::TestIdentity;

namespace {

const TestCertificateAuthority &authority()
{
    return TestCertificateAuthority::shared();
}

std::shared_ptr<ServerTrust> trustFor(const TestIdentity &identity, const std::string &host)
{
    return pf::testing::serverTrustFor(identity, host);
}

// Both Unspecified and Proceed count as trusted. An empty optional equals neither, so a missing
// result reads as not trusted; tests that must tell the two apart check has_value() first.
bool trusted(const std::optional<TrustResult> &result)
{
    return result == TrustResult::Unspecified || result == TrustResult::Proceed;
}

} // namespace

TEST(ServerTrust, SystemStoreDecidesChainExpiryAndHost)
{
    const auto &ca = authority();
    const auto store = ca.makeSystemStore();
    struct Case
    {
        const char *name;
        const TestIdentity &identity;
        std::string host;
        bool expected;
    };
    // The wrong-host identity appears twice on purpose: refused for "localhost" but accepted for
    // "wrong.invalid", which shows that its chain is good and the name is the sole cause of the
    // refusal. Likewise "[::1]" must match the same leaf as "::1".
    const Case cases[] = {
        {"valid leaf by name", ca.localhost(), "localhost", true},
        {"valid leaf by IPv4", ca.localhost(), "127.0.0.1", true},
        {"valid leaf by IPv6", ca.localhost(), "::1", true},
        {"valid leaf by bracketed IPv6", ca.localhost(), "[::1]", true},
        {"valid leaf, other host", ca.localhost(), "other.invalid", false},
        {"valid leaf, other address", ca.localhost(), "127.0.0.2", false},
        {"reissued leaf", ca.reissued(), "localhost", true},
        {"through an intermediate", ca.intermediateChain(), "localhost", true},
        {"self-signed", ca.selfSigned(), "localhost", false},
        {"expired", ca.expired(), "localhost", false},
        {"wrong host", ca.wrongHost(), "localhost", false},
        {"wrong host, its own name", ca.wrongHost(), "wrong.invalid", true},
        {"a key too weak", ca.weakKey(), "localhost", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto trust = trustFor(c.identity, c.host);
        ASSERT_TRUE(trust);
        const auto result = trust->evaluate();
        // A refusal is still a result. The optional must hold a value in the failing cases too.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(trusted(result), c.expected) << trust->failureReason();
        // The reason is empty exactly when the chain is trusted, so a caller may show it whenever
        // evaluation fails.
        EXPECT_EQ(trust->failureReason().empty(), c.expected);
    }
}

TEST(ServerTrust, LeafWithoutItsIntermediateIsNotTrusted)
{
    const auto &ca = authority();
    const auto store = ca.makeSystemStore();
    // Presents just the leaf of the intermediate chain. The root is in the store, but nothing
    // supplies the link between them, so no path can be built.
    auto trust
        = ServerTrust::create({Certificate::createWithData(ca.intermediateChain().certificateData)},
                              {TrustPolicy::createSSL(true, "localhost")});
    EXPECT_EQ(trust->evaluate(), TrustResult::RecoverableTrustFailure);
}

TEST(ServerTrust, BuiltChainEndsAtTheRoot)
{
    const auto &ca = authority();
    const auto store = ca.makeSystemStore();
    auto trust = trustFor(ca.intermediateChain(), "localhost");
    EXPECT_EQ(trust->certificateCount(), 2u); // as presented
    ASSERT_TRUE(trusted(trust->evaluate()));
    // Evaluation replaces the presented chain of leaf and intermediate with the built one, which
    // adds the root from the store: 2 becomes 3. The ASSERT guards the index accesses below, which
    // dereference the result.
    ASSERT_EQ(trust->certificateCount(), 3u);
    EXPECT_EQ(trust->certificateAtIndex(0)->data(), ca.intermediateChain().certificateData);
    EXPECT_EQ(trust->certificateAtIndex(1)->data(), ca.intermediateData());
    EXPECT_EQ(trust->certificateAtIndex(2)->data(), ca.rootData());
    // An index equal to the count gives a null pointer, not a failure.
    EXPECT_FALSE(trust->certificateAtIndex(3));
}

TEST(ServerTrust, StoreIsReadAgainWhenTheEnvironmentChanges)
{
    // A separate authority with its own root, so leaves of one must fail against the store of the
    // other.
    const TestCertificateAuthority other;
    const auto &ca = authority();
    {
        // The inner block ends this store's life before the next one is created. A result or root
        // set cached from here would make the checks in the second block fail.
        const auto store = ca.makeSystemStore();
        EXPECT_TRUE(trusted(trustFor(ca.localhost(), "localhost")->evaluate()));
    }
    {
        const auto store = other.makeSystemStore();
        EXPECT_FALSE(trusted(trustFor(ca.localhost(), "localhost")->evaluate()));
        EXPECT_TRUE(trusted(trustFor(other.localhost(), "localhost")->evaluate()));
    }
}

TEST(ServerTrust, AnchorsReplaceTheSystemRootsAndMayBeLeaves)
{
    const auto &ca = authority();
    const auto store = ca.makeSystemStore();
    const auto selfSigned = Certificate::createWithData(ca.selfSigned().certificateData);
    const auto leaf = Certificate::createWithData(ca.localhost().certificateData);
    const auto intermediate = Certificate::createWithData(ca.intermediateData());

    auto trust = trustFor(ca.localhost(), "localhost");
    // The system store would accept this leaf, so the failure shows that anchors replace the
    // system roots and are not added to them.
    trust->setAnchorCertificates({selfSigned});
    EXPECT_EQ(trust->evaluate(), TrustResult::RecoverableTrustFailure);

    trust->setAnchorCertificates({leaf});
    EXPECT_TRUE(trusted(trust->evaluate())) << trust->failureReason();
    // The leaf is itself the anchor, so the built chain stops there and holds one certificate; no
    // root is appended.
    EXPECT_EQ(trust->certificateCount(), 1u);

    auto chained = trustFor(ca.intermediateChain(), "localhost");
    // The anchor here is neither leaf nor root: a path may end at an intermediate.
    chained->setAnchorCertificates({intermediate});
    EXPECT_TRUE(trusted(chained->evaluate())) << chained->failureReason();

    auto self = trustFor(ca.selfSigned(), "localhost");
    self->setAnchorCertificates({selfSigned});
    EXPECT_TRUE(trusted(self->evaluate())) << self->failureReason();
    // An anchor does not excuse a wrong host name.
    self->setPolicies({TrustPolicy::createSSL(true, "other.invalid")});
    EXPECT_FALSE(trusted(self->evaluate()));

    // An empty anchor list means that nothing is trusted. It does not bring back the system roots,
    // which would accept this leaf.
    trust->setAnchorCertificates({});
    EXPECT_FALSE(trusted(trust->evaluate()));
}

TEST(ServerTrust, BasicPolicyIgnoresTheHostButNotTheChain)
{
    const auto &ca = authority();
    const auto store = ca.makeSystemStore();
    auto wrong = trustFor(ca.wrongHost(), "localhost");
    wrong->setPolicies({TrustPolicy::createBasicX509()});
    EXPECT_TRUE(trusted(wrong->evaluate()));
    auto self = trustFor(ca.selfSigned(), "localhost");
    self->setPolicies({TrustPolicy::createBasicX509()});
    EXPECT_FALSE(trusted(self->evaluate()));
    // Host checks are skipped without a host name.
    auto unnamed = trustFor(ca.wrongHost(), "localhost");
    unnamed->setPolicies({TrustPolicy::createSSL(true, std::nullopt)});
    EXPECT_TRUE(trusted(unnamed->evaluate()));
}

TEST(ServerTrust, RefusesEmptyChains)
{
    EXPECT_FALSE(ServerTrust::create({}, {}));
    // A list with one null entry is refused like an empty one.
    EXPECT_FALSE(ServerTrust::create({nullptr}, {}));
}

TEST(Certificate, ReadsOnlyOneWholeDERCertificate)
{
    const auto &der = authority().localhost().certificateData;
    const auto certificate = Certificate::createWithData(der);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(certificate->data(), der);
    EXPECT_EQ(certificate->subjectSummary(), "localhost");

    Data trailing = der;
    // One byte too many must fail just as one byte too few does below, so parsing has to consume
    // the input exactly.
    trailing.push_back(0);
    EXPECT_FALSE(Certificate::createWithData(trailing));
    EXPECT_FALSE(Certificate::createWithData(Data(der.begin(), der.end() - 1)));
    EXPECT_FALSE(Certificate::createWithData({}));
    EXPECT_FALSE(Certificate::createWithData(dataFromString("-----BEGIN CERTIFICATE-----")));
}

TEST(PublicKey, KeysCompareByTheirPEMText)
{
    const auto &ca = authority();
    const auto key = Certificate::createWithData(ca.localhost().certificateData)->publicKey();
    // The reissued certificate is a different one for the same key, so it must compare equal to
    // the first, while the self-signed one has a key of its own.
    const auto reissued = Certificate::createWithData(ca.reissued().certificateData)->publicKey();
    const auto other = Certificate::createWithData(ca.selfSigned().certificateData)->publicKey();
    ASSERT_TRUE(key && reissued && other);
    const auto text = key->exportedData();
    ASSERT_TRUE(text);
    // With a start position of 0, rfind can match at the very beginning only, so this is a prefix
    // test.
    EXPECT_EQ(stringFromData(*text).rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    EXPECT_EQ(*key, *reissued);
    EXPECT_FALSE(*key == *other);
    auto trust = trustFor(ca.localhost(), "localhost");
    // The key is available without calling evaluate() first, and it is the leaf's.
    EXPECT_EQ(*trust->copyPublicKey(), *key);
}
