#pragma once

namespace pf::testing {

// Answers the echo requests that reach a raw ICMP socket, each after a
// fixed delay, from a child process of its own (the kernel of that
// namespace must be told to ignore echo requests itself). The child keeps
// nothing but the socket and a small table of pending replies, and dies
// with its parent. The process id, or -1 when fork fails; the socket is
// the caller's to close.
int startDelayedEchoResponder(int rawIcmpSocket, double delaySeconds);
// Ends it and reaps it.
void stopDelayedEchoResponder(int pid);

} // namespace pf::testing
