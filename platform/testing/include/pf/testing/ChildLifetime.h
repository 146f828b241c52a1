#pragma once

#include <sys/types.h>

namespace pf::testing {

// For a child the test forks (a server, a program under test): called in the
// child between fork() and exec(), it has the child killed when the test
// process `parent` (its id read before the fork) ends, however it ends. A
// test that crashes then leaves nothing running that holds its output open,
// which would keep the test runner waiting for it. The kernel ties the child
// to the thread that forked it: fork from one that lives as long as the
// test. Only async-signal-safe calls.
void endWithParent(pid_t parent);

} // namespace pf::testing
