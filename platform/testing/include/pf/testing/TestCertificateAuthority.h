#pragma once

#include "pf/Data.h"
#include "pf/testing/ScopedEnvironment.h"

#include <memory>
#include <string>
#include <vector>

namespace pf {
class ServerTrust;
}

namespace pf::testing {

// A server identity that the test authority made: PEM files for a TLS
// server and the DER data for checks.
struct TestIdentity
{
    std::string certificateFile; // the leaf, PEM
    std::string chainFile; // the leaf and any intermediates, PEM: what a server sends
    std::string keyFile; // the leaf's private key, PEM
    pf::Data certificateData; // the leaf, DER
    std::vector<pf::Data> chainData; // the chain, DER, leaf first
};

// Makes the root SSL_CERT_FILE and an empty SSL_CERT_DIR for one scope, so
// that OpenSSL (and everything that asks it for the system roots) trusts
// this root and nothing else. Set it before other threads run.
class ScopedSystemTrustStore
{
public:
    ScopedSystemTrustStore(const std::string &rootFile, const std::string &emptyDirectory)
        : m_file("SSL_CERT_FILE", rootFile.c_str())
        , m_directory("SSL_CERT_DIR", emptyDirectory.c_str())
    { }

private:
    ScopedEnvironment m_file;
    ScopedEnvironment m_directory;
};

// A certificate authority made at run time with OpenSSL (P-256 keys,
// SHA-256 signatures) in a fresh temporary directory, which is removed with
// the authority. Its identities:
// - localhost(): valid now for "localhost", 127.0.0.1 and ::1, issued by the root;
// - reissued(): another certificate for the same names and the same key;
// - expired(): the same names and key, issued by the root, its validity
//   ended yesterday;
// - wrongHost(): the same key, issued by the root for "wrong.invalid" only;
// - weakKey(): the local names with a 1024-bit RSA key, issued by the root;
// - selfSigned(): the local names, a key of its own, signed by itself;
// - intermediateChain(): valid for the local names with a key of its own,
//   issued by an intermediate authority that the root issued; its chain
//   file holds both.
// Making one takes a few milliseconds.
class TestCertificateAuthority
{
public:
    TestCertificateAuthority();
    ~TestCertificateAuthority();
    // One authority for the whole test program, made on first use (making
    // keys is the slow part) and never freed.
    static const TestCertificateAuthority &shared();
    TestCertificateAuthority(const TestCertificateAuthority &) = delete;
    TestCertificateAuthority &operator=(const TestCertificateAuthority &) = delete;

    const std::string &directory() const { return m_directory; }
    const std::string &rootFile() const { return m_rootFile; }
    const pf::Data &rootData() const { return m_rootData; }
    const pf::Data &intermediateData() const { return m_intermediateChain.chainData.back(); }

    const TestIdentity &localhost() const { return m_localhost; }
    const TestIdentity &reissued() const { return m_reissued; }
    const TestIdentity &selfSigned() const { return m_selfSigned; }
    const TestIdentity &expired() const { return m_expired; }
    const TestIdentity &wrongHost() const { return m_wrongHost; }
    const TestIdentity &weakKey() const { return m_weakKey; }
    const TestIdentity &intermediateChain() const { return m_intermediateChain; }

    // Makes this root the system store until the result is destroyed.
    std::unique_ptr<ScopedSystemTrustStore> makeSystemStore() const;

private:
    std::string m_directory;
    std::string m_rootFile;
    pf::Data m_rootData;
    TestIdentity m_localhost;
    TestIdentity m_reissued;
    TestIdentity m_selfSigned;
    TestIdentity m_expired;
    TestIdentity m_wrongHost;
    TestIdentity m_weakKey;
    TestIdentity m_intermediateChain;
};

// The trust a TLS client holds for a server of this identity: the chain as
// the server sends it, checked as an SSL server's chain for `host`.
std::shared_ptr<pf::ServerTrust> serverTrustFor(const TestIdentity &identity,
                                                const std::string &host);

} // namespace pf::testing
