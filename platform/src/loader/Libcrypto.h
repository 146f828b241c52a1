#pragma once

namespace pf::internal {

// Opens libcrypto now and sets OpenSSL up without its exit handler. The
// libcurl loader calls it first: libcurl's own set-up would otherwise be
// OpenSSL's first and put the handler in place.
void loadLibcrypto();

} // namespace pf::internal
