#pragma once

struct x509_store_st;

namespace pf::security {

// The system's root certificates: the store OpenSSL reads by default, from
// the file and directory that SSL_CERT_FILE and SSL_CERT_DIR name when set.
// Read once and kept while those two variables keep their values; read again
// when either changes. Returns a new reference (X509_STORE_free it), or
// nullptr when no store can be made. Thread-safe.
x509_store_st *acquireSystemRootStore();

} // namespace pf::security
