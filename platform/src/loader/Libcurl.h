#pragma once

namespace pf::internal {

// Opens libcurl now, on the calling thread, and runs the set-up that
// curl_global_init() recorded. Request starts call it, so that a network
// thread never does the set-up itself while the process may be ending.
void loadLibcurl();

} // namespace pf::internal
