#pragma once

#include "pf/Data.h"
#include "pf/PlatformExport.h"

#include <memory>
#include <string>

struct x509_st;

namespace pf {

class PublicKey;

// One X.509 certificate, immutable once made. Holds its own reference to the
// OpenSSL object; safe to share between threads.
class PF_EXPORT Certificate
{
public:
    // The certificate of DER-encoded data; nullptr when the data is not one
    // whole certificate.
    static std::shared_ptr<Certificate> createWithData(const Data &der);
    // Wraps an OpenSSL certificate, taking a reference of its own.
    static std::shared_ptr<Certificate> createWithX509(x509_st *certificate);

    ~Certificate();
    Certificate(const Certificate &) = delete;
    Certificate &operator=(const Certificate &) = delete;

    // The DER encoding.
    const Data &data() const { return m_der; }
    // A short text naming the subject: its common name, else the whole
    // subject name on one line.
    std::string subjectSummary() const;
    // The subject's public key; nullptr when OpenSSL cannot read it.
    std::shared_ptr<PublicKey> publicKey() const;

    // The OpenSSL object, owned by this certificate.
    x509_st *x509() const { return m_x509; }

    // Certificates are equal when their DER encodings are.
    bool operator==(const Certificate &other) const { return m_der == other.m_der; }

private:
    Certificate(x509_st *certificate, Data der);

    x509_st *m_x509;
    const Data m_der;
};

} // namespace pf
