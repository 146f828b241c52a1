/*
 * Makes a throwaway certificate authority and a set of server identities, some good and some with
 * one chosen defect, and writes them as PEM files into a temporary directory. issue() builds and
 * signs one certificate, saveIdentity() stores it with its key and keeps the DER bytes too, and
 * the constructor runs both for each case. fail() logs and throws, which abandons the
 * construction. serverTrustFor() turns the stored bytes into a trust object, and makeSystemStore()
 * builds a system trust store from the root file.
 */
#include "pf/testing/TestCertificateAuthority.h"
#include "pf/testing/ProcessTemporaryDirectory.h"

#include "OpenSslSetUp.h"

#include "pf/Certificate.h"
#include "pf/Log.h"
#include "pf/ServerTrust.h"
#include "pf/TrustPolicy.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace pf::testing {

namespace {

struct KeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertificateFree
{
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

constexpr long kDay = 24 * 60 * 60;
const char *const kLocalNames = "DNS:localhost,IP:127.0.0.1,IP:::1";

[[noreturn]] void fail(const char *what)
{
    pf::log::error("TestCertificateAuthority", "%s", what);
    throw std::runtime_error(what);
}

Key newKey()
{
    Key key(EVP_EC_gen("P-256"));
    if (!key)
        fail("cannot make a key");
    return key;
}

void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    // Values such as "hash" and "keyid:always" are worked out from the two certificates in this
    // context, so their keys must be set before this is called.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension || X509_add_ext(certificate, extension, -1) != 1)
        fail("cannot add a certificate extension");
    // X509_add_ext() stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

struct Request
{
    std::string commonName;
    const char *subjectAltNames = nullptr; // none for an authority
    bool authority = false;
    // Both offsets are seconds from the moment of issue: by default a certificate is valid since
    // yesterday and for another 365 days.
    long notBeforeOffset = -kDay;
    long notAfterOffset = 365 * kDay;
};

// Issues a certificate for `key`; with no issuer it signs itself.
Certificate issue(const Request &request, EVP_PKEY *key, X509 *issuer, EVP_PKEY *issuerKey)
{
    // Counted across all calls, so two certificates from the same issuer get different serial
    // numbers even when everything else matches.
    static long serial = 1;
    Certificate certificate(X509_new());
    if (!certificate)
        fail("cannot make a certificate");
    X509 *x509 = certificate.get();
    // The encoded value 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x509), request.notBeforeOffset);
    X509_gmtime_adj(X509_getm_notAfter(x509), request.notAfterOffset);
    X509_set_pubkey(x509, key);
    X509_NAME *name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("Corvane tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(request.commonName.c_str()),
                               -1, -1, 0);
    // A self-signed certificate is its own signer, so its subject name must be complete before it
    // is copied as the issuer name.
    X509 *signer = issuer ? issuer : x509;
    X509_set_issuer_name(x509, X509_get_subject_name(signer));
    // The authority identifier is read from the signer's subject identifier. When the certificate
    // signs itself that is the extension added here, so this one has to come first.
    addExtension(x509, signer, NID_subject_key_identifier, "hash");
    addExtension(x509, signer, NID_authority_key_identifier, "keyid:always");
    if (request.authority) {
        addExtension(x509, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(x509, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(x509, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(x509, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(x509, signer, NID_ext_key_usage, "serverAuth");
        addExtension(x509, signer, NID_subject_alt_name, request.subjectAltNames);
    }
    // Signing comes last because the signature covers everything set above.
    if (X509_sign(x509, issuerKey ? issuerKey : key, EVP_sha256()) <= 0)
        fail("cannot sign a certificate");
    return certificate;
}

pf::Data derOf(X509 *certificate)
{
    // Given a null buffer, i2d_X509() allocates the output itself, hence the OPENSSL_free() below.
    unsigned char *buffer = nullptr;
    const int length = i2d_X509(certificate, &buffer);
    if (length <= 0)
        fail("cannot encode a certificate");
    pf::Data der(buffer, buffer + length);
    OPENSSL_free(buffer);
    return der;
}

std::string pemOf(X509 *certificate)
{
    BIO *memory = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(memory, certificate);
    char *bytes = nullptr;
    const long length = BIO_get_mem_data(memory, &bytes);
    // The bytes belong to the BIO, so they are copied before it is freed.
    std::string text(bytes, static_cast<std::size_t>(length));
    BIO_free(memory);
    return text;
}

std::string keyPemOf(EVP_PKEY *key)
{
    BIO *memory = BIO_new(BIO_s_mem());
    // With no cipher the key is written unencrypted, so it loads without a passphrase.
    PEM_write_bio_PrivateKey(memory, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *bytes = nullptr;
    const long length = BIO_get_mem_data(memory, &bytes);
    std::string text(bytes, static_cast<std::size_t>(length));
    BIO_free(memory);
    return text;
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closed before the check, so that an error in the final flush is caught as well.
    file.close();
    if (!file)
        fail("cannot write a certificate file");
}

// Certificates and key are only borrowed for the call. The chain file and chainData both hold the
// leaf first and then the intermediates as given, so pass the leaf's own issuer first. The root is
// not added to either.
TestIdentity saveIdentity(const std::string &directory, const std::string &name, X509 *leaf,
                          EVP_PKEY *key, const std::vector<X509 *> &intermediates = {})
{
    TestIdentity identity;
    identity.certificateFile = directory + "/" + name + ".pem";
    identity.chainFile = directory + "/" + name + "-chain.pem";
    identity.keyFile = directory + "/" + name + "-key.pem";
    identity.certificateData = derOf(leaf);
    identity.chainData.push_back(identity.certificateData);
    std::string chain = pemOf(leaf);
    for (X509 *intermediate : intermediates) {
        chain += pemOf(intermediate);
        identity.chainData.push_back(derOf(intermediate));
    }
    writeFile(identity.certificateFile, pemOf(leaf));
    writeFile(identity.chainFile, chain);
    writeFile(identity.keyFile, keyPemOf(key));
    return identity;
}

} // namespace

TestCertificateAuthority::TestCertificateAuthority()
{
    detail::setUpOpenSsl();
    // The shared authority is never destroyed: its files go at exit.
    m_directory = makeProcessTemporaryDirectory("corvane-ca");
    if (m_directory.empty())
        fail("cannot make a temporary directory");
    // Stays empty: makeSystemStore() hands it over as the certificate directory, so that only the
    // root file contributes a certificate.
    std::filesystem::create_directory(m_directory + "/empty-certs");

    const Key rootKey = newKey();
    const Certificate root = issue({.commonName = "Corvane Test Root", .authority = true},
                                   rootKey.get(), nullptr, nullptr);
    m_rootFile = m_directory + "/root.pem";
    m_rootData = derOf(root.get());
    writeFile(m_rootFile, pemOf(root.get()));

    const Key leafKey = newKey();
    const Request local {.commonName = "localhost", .subjectAltNames = kLocalNames};
    // The certificate returned by issue() is a temporary that lives until the end of this
    // statement, long enough for saveIdentity() to use the raw pointer.
    m_localhost
        = saveIdentity(m_directory, "localhost",
                       issue(local, leafKey.get(), root.get(), rootKey.get()).get(), leafKey.get());
    // Same key, names and issuer as m_localhost but a new serial number: the certificate bytes
    // differ while the public key stays the same.
    m_reissued
        = saveIdentity(m_directory, "reissued",
                       issue(local, leafKey.get(), root.get(), rootKey.get()).get(), leafKey.get());

    // Signed by its own key, so no path leads from it to the root.
    const Key selfKey = newKey();
    m_selfSigned = saveIdentity(m_directory, "self-signed",
                                issue(local, selfKey.get(), nullptr, nullptr).get(), selfKey.get());

    // Valid from 30 days ago until one day ago; the names and the issuer stay right, so the dates
    // are the only defect.
    Request expired = local;
    expired.notBeforeOffset = -30 * kDay;
    expired.notAfterOffset = -kDay;
    m_expired = saveIdentity(m_directory, "expired",
                             issue(expired, leafKey.get(), root.get(), rootKey.get()).get(),
                             leafKey.get());

    // Properly issued by the root, but it names neither localhost nor a loopback address.
    const Request wrong {.commonName = "wrong.invalid", .subjectAltNames = "DNS:wrong.invalid"};
    m_wrongHost
        = saveIdentity(m_directory, "wrong-host",
                       issue(wrong, leafKey.get(), root.get(), rootKey.get()).get(), leafKey.get());

    // Only the size of this RSA key sets the identity apart from m_localhost; the root still signs
    // it with its own EC key.
    const Key weakKey(EVP_RSA_gen(1024));
    if (!weakKey)
        fail("cannot make a key");
    m_weakKey
        = saveIdentity(m_directory, "weak-key",
                       issue(local, weakKey.get(), root.get(), rootKey.get()).get(), weakKey.get());

    // The root signs the intermediate and the intermediate signs the leaf. The saved chain holds
    // those two, so a client that trusts only the root needs the intermediate sent along.
    const Key intermediateKey = newKey();
    const Certificate intermediate
        = issue({.commonName = "Corvane Test Intermediate", .authority = true},
                intermediateKey.get(), root.get(), rootKey.get());
    const Key chainedKey = newKey();
    const Certificate chained
        = issue(local, chainedKey.get(), intermediate.get(), intermediateKey.get());
    m_intermediateChain = saveIdentity(m_directory, "intermediate-chain", chained.get(),
                                       chainedKey.get(), {intermediate.get()});
}

TestCertificateAuthority::~TestCertificateAuthority()
{
    // Does not run for shared(). For other instances the removal at exit finds the directory
    // already gone, which it ignores.
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
}

const TestCertificateAuthority &TestCertificateAuthority::shared()
{
    // Made on first use and never deleted, so the reference and the files behind it stay usable in
    // static destructors.
    static const auto *authority = new TestCertificateAuthority;
    return *authority;
}

std::shared_ptr<pf::ServerTrust> serverTrustFor(const TestIdentity &identity,
                                                const std::string &host)
{
    // Keeps the order of chainData, leaf first. The root is absent, so trust in it has to come
    // from elsewhere.
    std::vector<std::shared_ptr<pf::Certificate>> chain;
    for (const auto &der : identity.chainData)
        chain.push_back(pf::Certificate::createWithData(der));
    return pf::ServerTrust::create(chain, {pf::TrustPolicy::createSSL(true, host)});
}

std::unique_ptr<ScopedSystemTrustStore> TestCertificateAuthority::makeSystemStore() const
{
    // The store refers to files of this authority, so the authority should outlive it.
    return std::make_unique<ScopedSystemTrustStore>(m_rootFile, m_directory + "/empty-certs");
}

} // namespace pf::testing
