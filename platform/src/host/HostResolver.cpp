#include "pf/HostResolver.h"
#include "pf/IPv6Literal.h"

#include "pf/RunLoop.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>

namespace pf {

namespace {

constexpr const char *kNoASCIIFormReason
    = "it is not a valid host name (it holds a character that no host name may hold, an empty "
      "label or a label longer than 63 characters)";

int lookUp(const std::string &host, bool numericOnly, addrinfo **list)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    // One entry per address rather than one per socket type.
    hints.ai_socktype = SOCK_DGRAM;
    return ::getaddrinfo(host.c_str(), nullptr, &hints, list);
}

} // namespace

// What the lookup thread and the owner share. The owner may go away while
// getaddrinfo still runs; the thread then finds the lookup cancelled.
struct HostResolver::Lookup
{
    std::atomic<bool> cancelled {false};
    std::atomic<bool> finished {false};
    // Touched only on the owner's thread.
    Callback callback;
};

void HostResolver::deliver(Lookup &lookup, const std::vector<Data> &addresses,
                           const OptError &error)
{
    if (lookup.cancelled || lookup.finished.exchange(true))
        return;
    // The callback may destroy the resolver, so it runs from a local that
    // outlives it.
    Callback callback = std::move(lookup.callback);
    lookup.callback = nullptr;
    if (callback)
        callback(addresses, error);
}

HostResolver::HostResolver(std::string name) : m_name(std::move(name))
{ }

HostResolver::~HostResolver()
{
    cancel();
}

bool HostResolver::start(Callback callback, OptError &error)
{
    error.reset();
    auto runLoop = RunLoop::current();
    if (m_lookup || !runLoop) {
        error = Error(kCFErrorDomainCFNetwork, kCFHostErrorUnknown);
        return false;
    }
    auto lookup = std::make_shared<Lookup>();
    lookup->callback = std::move(callback);
    OptError refusal = m_refusesShorthandIPv4 ? shorthandIPv4Refusal(m_name) : std::nullopt;
    if (m_numericOnly || refusal) {
        // Nothing here can block, so the answer is ready now; it still
        // arrives through the run loop, as every lookup's does.
        OptError lookupError = std::move(refusal);
        std::vector<Data> addresses
            = lookupError ? std::vector<Data> {} : resolve(m_name, lookupError, true);
        runLoop->perform([lookup, addresses = std::move(addresses),
                          lookupError] { deliver(*lookup, addresses, lookupError); },
                         {kRunLoopDefaultMode});
        m_lookup = std::move(lookup);
        return true;
    }
    try {
        std::thread([lookup, runLoop, name = m_name] {
            OptError lookupError;
            std::vector<Data> addresses = resolve(name, lookupError);
            if (lookup->cancelled)
                return;
            runLoop->perform([lookup, addresses = std::move(addresses),
                              lookupError] { deliver(*lookup, addresses, lookupError); },
                             {kRunLoopDefaultMode});
        }).detach();
    } catch (const std::system_error &) {
        error = Error(kCFErrorDomainCFNetwork, kCFHostErrorUnknown);
        return false;
    }
    m_lookup = std::move(lookup);
    return true;
}

void HostResolver::cancel()
{
    if (!m_lookup)
        return;
    m_lookup->cancelled = true;
    m_lookup->callback = nullptr;
}

bool HostResolver::isResolving() const
{
    return m_lookup && !m_lookup->cancelled && !m_lookup->finished;
}

std::vector<Data> HostResolver::resolve(const std::string &name, OptError &error, bool numericOnly)
{
    error.reset();
    // Without a conversion of its own the C library looks such a name up as
    // raw UTF-8, which no DNS server holds under that name.
    const std::optional<std::string> ascii = asciiName(name);
    if (!ascii) {
        error = Error(kCFErrorDomainCFNetwork, kCFHostErrorUnknown,
                      {{kCFGetAddrInfoFailureKey, EAI_NONAME},
                       {kLocalizedDescriptionKey, failureDescription(name, kNoASCIIFormReason)}});
        return {};
    }
    addrinfo *list = nullptr;
    errno = 0;
    int status = lookUp(*ascii, numericOnly, &list);
    const int failure = errno;
    // A hosts file and multicast DNS (.local names) keep such a name as it
    // is written, in UTF-8: it goes as written when its ASCII form fails.
    if (status != 0 && *ascii != name && lookUp(name, numericOnly, &list) == 0)
        status = 0;
    if (status != 0) {
        const std::string reason
            = status == EAI_SYSTEM ? std::strerror(failure) : ::gai_strerror(status);
        error = Error(kCFErrorDomainCFNetwork, kCFHostErrorUnknown,
                      {{kCFGetAddrInfoFailureKey, status},
                       {kLocalizedDescriptionKey, failureDescription(name, reason)}});
        return {};
    }
    std::vector<Data> addresses;
    for (const addrinfo *entry = list; entry; entry = entry->ai_next) {
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(entry->ai_addr);
        addresses.emplace_back(bytes, bytes + entry->ai_addrlen);
    }
    ::freeaddrinfo(list);
    return addresses;
}

std::string HostResolver::failureDescription(const std::string &name, const std::string &reason)
{
    return "Cannot find the host \u201c" + name + "\u201d: " + reason + ".";
}

// "fe80::1%eth0": an address, whatever letters the link's name has; made
// ASCII it would be a nonsense name ("xn--fe80::1%th0-6bb").
bool HostResolver::isIPv6AddressWithZone(std::string_view text)
{
    const auto literal = IPv6Literal::parse(text);
    return literal && literal->zone;
}

std::optional<std::string> HostResolver::asciiName(std::string_view name)
{
    const bool plain = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (plain || isIPv6AddressWithZone(name))
        return std::string(name);
    // Immutable once made, and so shared by every thread.
    static UIDNA *const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA *made = uidna_openUTS46(
            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    if (!idna || name.size() > static_cast<std::size_t>(INT32_MAX))
        return std::nullopt;
    // ICU flags a name longer than DNS allows (253); the room is for its answer.
    char ascii[1024];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length
        = uidna_nameToASCII_UTF8(idna, name.data(), static_cast<std::int32_t>(name.size()), ascii,
                                 static_cast<std::int32_t>(sizeof ascii), &info, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || info.errors != 0)
        return std::nullopt;
    return std::string(ascii, static_cast<std::size_t>(length));
}

bool HostResolver::readsAsShorthandIPv4(std::string_view text)
{
    // inet_aton stops at a blank and takes what stands before it; the
    // resolver takes the whole text as an address or not at all.
    if (text.find_first_of(" \t\n\v\f\r") != std::string_view::npos)
        return false;
    const std::string terminated(text);
    in_addr address {};
    return ::inet_aton(terminated.c_str(), &address) != 0
        && ::inet_pton(AF_INET, terminated.c_str(), &address) != 1;
}

// The error of a name that readsAsShorthandIPv4() in its ASCII form, where
// full-width digits have become ASCII ones.
OptError HostResolver::shorthandIPv4Refusal(const std::string &name)
{
    const std::optional<std::string> ascii = asciiName(name);
    if (!ascii || !readsAsShorthandIPv4(*ascii))
        return std::nullopt;
    in_addr address {};
    ::inet_aton(ascii->c_str(), &address);
    char standing[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &address, standing, sizeof standing);
    std::string form = kIPv4FormText;
    form.pop_back();
    const std::string reason
        = "it reads as the IPv4 address " + std::string(standing) + ". " + form;
    return Error(kCFErrorDomainCFNetwork, kCFHostErrorUnknown,
                 {{kCFGetAddrInfoFailureKey, EAI_NONAME},
                  {kLocalizedDescriptionKey, failureDescription(name, reason)}});
}

} // namespace pf
