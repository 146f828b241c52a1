#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pf::testing {

// A network namespace made for one test and deleted again when the object
// goes away, also when the test fails. Tests build their links, addresses
// and routes in it with ip(), and run the code under test inside it, so they
// never touch the machine's own interfaces. Making one needs root.
class NetworkNamespace
{
public:
    // Makes a namespace with a fresh random name "corvane-XXXXXXXX"; nullptr
    // when that is impossible, with the reason in whyNot (a test skips then).
    static std::unique_ptr<NetworkNamespace> create(std::string *whyNot = nullptr);
    ~NetworkNamespace();

    NetworkNamespace(const NetworkNamespace &) = delete;
    NetworkNamespace &operator=(const NetworkNamespace &) = delete;

    const std::string &name() const { return m_name; }

    // Runs `ip -n NAME <args>`; true when it exits with 0. Its standard
    // output and error go to output when given.
    bool ip(const std::vector<std::string> &args, std::string *output = nullptr) const;
    // Runs one `ip -n NAME <command>` per line, the command split at spaces;
    // stops at the first that fails and returns false, describing it in
    // failure.
    bool setUp(const std::vector<std::string> &commands, std::string *failure = nullptr) const;

    // The contents that programs started with `ip netns exec NAME` read as
    // /etc/resolv.conf and /etc/nsswitch.conf (ip mounts the files of
    // /etc/netns/NAME in their place), so that their name lookups stay in
    // the namespace. Removed with the namespace.
    bool setResolverConfiguration(const std::string &resolvConf, const std::string &nsswitchConf,
                                  std::string *whyNot = nullptr) const;

    // Runs fn on a new thread that first enters the namespace, and waits for
    // it. A thread's sockets, netlink included, belong to the namespace the
    // thread was in when it opened them. False when the thread could not
    // enter the namespace (fn has not run then).
    bool run(const std::function<void()> &fn) const;

    // Runs fn on a new thread in a network namespace of its own that nothing
    // has touched, as `unshare -n` leaves one: loopback down, no routes, and
    // routing tables the kernel has not even made yet. The namespace goes
    // away with the thread. False, with the reason in whyNot, when the
    // thread could not get one (fn has not run then).
    static bool runInUntouchedNamespace(const std::function<void()> &fn,
                                        std::string *whyNot = nullptr);

    // Moves the calling thread into the namespace for good, and, when the
    // process is still single-threaded, gives it a private mount of /sys
    // that shows the namespace's links. Threads started afterwards inherit
    // the namespace, so a test that needs its worker threads inside calls
    // this before any of them exists.
    bool enterForProcess(std::string *whyNot = nullptr) const;

private:
    NetworkNamespace(std::string name, int fd);

    std::string m_name;
    int m_fd = -1;
};

} // namespace pf::testing
