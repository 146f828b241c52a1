#pragma once

#include <string>
#include <vector>

namespace pf::testing {

// Starts dnsmasq inside the named network namespace, answering on its
// 127.0.0.1:53 from the given records only (--host-record=..., --ptr-record=
// ...): every other name is unknown and nothing is forwarded. The process id,
// or -1 with the reason in whyNot.
int startDnsServer(const std::string &namespaceName, const std::vector<std::string> &records,
                   std::string *whyNot);
// Ends it, forcefully when it does not go within a few seconds.
void stopDnsServer(int pid);

} // namespace pf::testing
