#pragma once

#include <openssl/crypto.h>

namespace pf::testing::detail {

// Sets OpenSSL up as the platform does for a program: without the exit
// handler that cleans it up. Test support that calls OpenSSL itself calls
// this first; set up with the handler, OpenSSL would be torn down at exit
// while a session's network thread may still be letting go of its TLS
// state, and the test program would crash after its tests passed. Only
// OpenSSL's first set-up decides; later calls cost nothing.
inline void setUpOpenSsl()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace pf::testing::detail
