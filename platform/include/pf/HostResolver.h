#pragma once

#include "pf/PlatformExport.h"

#include "pf/Data.h"
#include "pf/Error.h"
#include "pf/PlatformExport.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pf {

class RunLoop;

// The error domain, codes and user-info key of host-resolution failures, as
// callers that compare them expect them.
inline constexpr const char *kCFErrorDomainCFNetwork = "kCFErrorDomainCFNetwork";
inline constexpr const char *kCFGetAddrInfoFailureKey = "kCFGetAddrInfoFailureKey";
inline constexpr long kCFHostErrorHostNotFound = 1;
inline constexpr long kCFHostErrorUnknown = 2;

// How an IPv4 address is to be written, for text refused because it reads
// as another address (HostResolver::readsAsShorthandIPv4).
inline constexpr const char *kIPv4FormText
    = "Write an IPv4 address as four decimal numbers from 0 to 255, such as 192.0.2.1.";

// Resolves a host name to its socket addresses with getaddrinfo, without
// blocking the caller: the lookup runs on a thread of its own, and the result
// comes back on the run loop of the thread that called start(), in the
// default run-loop mode only.
//
// The lookup thread is made by the starting thread, so it shares that
// thread's network and mount namespaces and with them its resolver
// configuration.
//
// The object belongs to the thread that started it: cancel() (also run by
// the destructor) must be called there, and after it the callback is never
// called, even when the lookup has already finished.
class PF_EXPORT HostResolver
{
public:
    // The addresses as sockaddr bytes in the resolver's order, or the error:
    // kCFErrorDomainCFNetwork, code kCFHostErrorUnknown, with the getaddrinfo
    // failure code under kCFGetAddrInfoFailureKey and a description naming
    // the host and the resolver's reason.
    using Callback = std::function<void(const std::vector<Data> &addresses, const OptError &error)>;

    explicit HostResolver(std::string name);
    ~HostResolver();
    HostResolver(const HostResolver &) = delete;
    HostResolver &operator=(const HostResolver &) = delete;

    const std::string &name() const { return m_name; }

    // Takes only numeric addresses ("192.0.2.1", "2001:db8::1"), never
    // asking a name service: the lookup then needs no thread of its own and
    // fails at once for a name. Set it before start().
    void setNumericHostOnly(bool numericOnly) { m_numericOnly = numericOnly; }
    bool isNumericHostOnly() const { return m_numericOnly; }

    // Fails for a name that readsAsShorthandIPv4(), as for one that is not
    // found, rather than looking up another address than the one typed. Set
    // it before start().
    void setRefusesShorthandIPv4(bool refuses) { m_refusesShorthandIPv4 = refuses; }
    bool refusesShorthandIPv4() const { return m_refusesShorthandIPv4; }

    // Starts the lookup. Returns false with an error (kCFErrorDomainCFNetwork,
    // kCFHostErrorUnknown, no user info) when it cannot start: when the
    // thread has no run loop to report to, the lookup thread cannot be made,
    // or a lookup was already started.
    bool start(Callback callback, OptError &error);
    void cancel();
    // Started, and neither finished nor cancelled.
    bool isResolving() const;

    // The blocking lookup itself, as start() runs it on its thread. A name
    // with non-ASCII letters is looked up in its asciiName() form, and as
    // written when that form is not found (a hosts file or multicast DNS
    // keeps it in UTF-8); one without such a form fails as not found.
    static std::vector<Data> resolve(const std::string &name, OptError &error,
                                     bool numericOnly = false);

    // What a person reads when the host cannot be found or used, by the
    // reason (without a final full stop): Cannot find the host “name”: reason.
    static std::string failureDescription(const std::string &name, const std::string &reason);

    // The name as DNS carries it: a name with non-ASCII letters ("münchen.test")
    // in the ASCII form of UTS #46 ("xn--mnchen-3ya.test"), whatever the
    // locale; an ASCII name, and an IPv6 address with a zone of any letters
    // ("fe80::1%ëth0"), unchanged. nullopt when the name cannot be written
    // so (a disallowed character, an empty or overlong label).
    static std::optional<std::string> asciiName(std::string_view name);

    // Text that the C library reads as an IPv4 address although it is not
    // one written as four decimal numbers: "127.1" is 127.0.0.1, "010.0.0.1"
    // (octal) is 8.0.0.1, "0x7f.1" and "2130706433" are 127.0.0.1. A person
    // reading it sees another address than the one it stands for.
    static bool readsAsShorthandIPv4(std::string_view text);

private:
    struct Lookup;
    static void deliver(Lookup &lookup, const std::vector<Data> &addresses, const OptError &error);
    static OptError shorthandIPv4Refusal(const std::string &name);
    static bool isIPv6AddressWithZone(std::string_view text);
    std::string m_name;
    bool m_numericOnly = false;
    bool m_refusesShorthandIPv4 = false;
    std::shared_ptr<Lookup> m_lookup;
};

} // namespace pf
