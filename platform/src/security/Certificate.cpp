/*
 * Wraps an OpenSSL X509 in a shared object that keeps the DER bytes beside it. Both factories end
 * in the same constructor with one reference that the destructor gives back: createWithData() gets
 * it by parsing, createWithX509() by adding one to the caller's. Either yields null rather than a
 * half-built certificate.
 */
#include "pf/Certificate.h"

#include "pf/PublicKey.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace pf {

namespace {

// With a null buffer i2d_X509 allocates the output itself, so the bytes are copied out and the
// buffer freed here; an encoding failure comes back as empty data.
Data derOf(X509 *certificate)
{
    unsigned char *buffer = nullptr;
    const int length = i2d_X509(certificate, &buffer);
    if (length <= 0)
        return {};
    Data der(buffer, buffer + length);
    OPENSSL_free(buffer);
    return der;
}

} // namespace

Certificate::Certificate(x509_st *certificate, Data der)
    : m_x509(certificate), m_der(std::move(der))
{ }

Certificate::~Certificate()
{
    X509_free(m_x509);
}

std::shared_ptr<Certificate> Certificate::createWithData(const Data &der)
{
    if (der.empty())
        return nullptr;
    const unsigned char *cursor = der.data();
    // d2i_X509 moves the cursor past what it parsed: a 900-byte certificate in 901 bytes leaves it
    // one short of the end.
    X509 *certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    if (!certificate)
        return nullptr;
    // Trailing bytes mean the data was not one certificate.
    if (cursor != der.data() + der.size()) {
        X509_free(certificate);
        return nullptr;
    }
    return std::shared_ptr<Certificate>(new Certificate(certificate, der));
}

std::shared_ptr<Certificate> Certificate::createWithX509(x509_st *certificate)
{
    if (!certificate)
        return nullptr;
    Data der = derOf(certificate);
    if (der.empty())
        return nullptr;
    X509_up_ref(certificate);
    return std::shared_ptr<Certificate>(new Certificate(certificate, std::move(der)));
}

// The first common name wins; without one, or if it cannot be converted to UTF-8, the whole
// subject is given on one line.
std::string Certificate::subjectSummary() const
{
    const X509_NAME *subject = X509_get_subject_name(m_x509);
    if (!subject)
        return {};
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index >= 0) {
        const ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
        unsigned char *utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, value);
        if (length >= 0) {
            std::string text(reinterpret_cast<char *>(utf8), static_cast<std::size_t>(length));
            OPENSSL_free(utf8);
            return text;
        }
    }
    char *line = X509_NAME_oneline(subject, nullptr, 0);
    if (!line)
        return {};
    std::string text(line);
    OPENSSL_free(line);
    return text;
}

std::shared_ptr<PublicKey> Certificate::publicKey() const
{
    EVP_PKEY *key = X509_get0_pubkey(m_x509);
    return key ? PublicKey::createWithKey(key) : nullptr;
}

} // namespace pf
