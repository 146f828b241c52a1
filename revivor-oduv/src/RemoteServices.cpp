#include "Kestrane/RemoteServices.h"

#include "Kestrane/CommonUtils.h"
#include "Kestrane/DigParser.h"
#include "Kestrane/IPInfo.h"
#include "Kestrane/KRErrors.h"
#include "Kestrane/NLHTTPRequestOperationManager.h"
#include "LookupGuard.h"
#include "ServiceEndpoints.h"
#include "ServiceReply.h"

#include <pf/DispatchQueue.h>
#include <pf/HostResolver.h>
#include <pf/Log.h>
#include <pf/Reachability.h>
#include <pf/URL.h>
#include <pf/URLError.h>

#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

const std::string APIBaseURL = ServiceEndpoints::initialAPIBaseURL();

namespace {

constexpr const char *kLogCategory = "RemoteServices";
constexpr const char *kInvalidDomainText = "Invalid domain";
constexpr const char *kInvalidResponseText = "Invalid response received";
// The longest reason of the geolocation service that an error repeats, in bytes.
constexpr std::size_t kLongestServiceMessage = 160;

// "success" read as a boolean: true, a non-zero number, or text starting
// with "Y", "y", "T", "t" or a non-zero digit ("true", "YES", "1").
bool readsAsTrue(const pf::Value &value)
{
    if (const bool *b = value.boolIf())
        return *b;
    if (value.isInteger() || value.isReal())
        return value.toReal() != 0;
    const std::string *text = value.stringIf();
    if (!text)
        return false;
    std::size_t i = 0;
    while (i < text->size() && std::isspace(static_cast<unsigned char>((*text)[i])))
        ++i;
    while (i < text->size() && ((*text)[i] == '0' || (*text)[i] == '+' || (*text)[i] == '-'))
        ++i;
    if (i == text->size())
        return false;
    const char c = (*text)[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// The outcome of a lookup reply: the "response" text, no text (a true
// "success" without "response"), or the 10090 error.
struct LookupOutcome
{
    std::optional<std::string> response;
    pf::OptError error;
};

LookupOutcome readLookupReply(const NLResponseObject &reply)
{
    const pf::Dictionary *object = ServiceReply::object(reply);
    if (!object)
        return {std::nullopt,
                errorWithDomain(KRKestraneErrorDomain, RemoteServicesInvalidDomainError,
                                kInvalidResponseText)};
    const pf::Value *success = object->find("success");
    if (!success || !readsAsTrue(*success)) {
        const pf::Value *message = object->find("error");
        std::optional<std::string> description;
        if (message && message->isString())
            description = *message->stringIf();
        return {
            std::nullopt,
            errorWithDomain(KRKestraneErrorDomain, RemoteServicesInvalidDomainError, description)};
    }
    const pf::Value *response = object->find("response");
    if (!response || response->isNull())
        return {};
    if (!response->isString())
        return {std::nullopt,
                errorWithDomain(KRKestraneErrorDomain, RemoteServicesInvalidDomainError,
                                kInvalidResponseText)};
    return {*response->stringIf(), std::nullopt};
}

// A coordinate: a number, or text that is wholly a number in decimal form,
// of at most `limit` degrees either way. Infinities, NaN and places off the
// globe are not positions: a reply holding one is an invalid reply.
std::optional<double> coordinate(const pf::Value *value, double limit)
{
    if (!value)
        return std::nullopt;
    double number = 0;
    if (value->isInteger() || value->isReal()) {
        number = value->toReal();
    } else {
        const std::string *text = value->stringIf();
        if (!text || text->empty())
            return std::nullopt;
        const char *end = text->data() + text->size();
        const auto [stop, failure] = std::from_chars(text->data(), end, number);
        if (failure != std::errc() || stop != end)
            return std::nullopt;
    }
    if (!std::isfinite(number) || std::fabs(number) > limit)
        return std::nullopt;
    return number;
}

// POSTs the form to the page under APIBaseURL, or, without a base, reports
// the bad URL once, later, on the main queue.
void postLookup(const std::string &page, const pf::Dictionary &form,
                std::function<void(const NLResponseObject &)> success,
                std::function<void(const pf::Error &)> failure)
{
    if (APIBaseURL.empty()) {
        pf::log::warning(kLogCategory, "no lookup service is configured (CORVANE_API_BASE_URL)");
        pf::DispatchQueue::main()->async([failure, page] {
            failure(pf::makeURLError(pf::URLErrorBadURL, pf::URL::fromString(page)));
        });
        return;
    }
    const auto guard = LookupGuard::create();
    guard->watch(NLHTTPRequestOperationManager::manager()->POST(
        APIBaseURL + page, pf::Value(form),
        [success, failure, guard](const auto &operation, const NLResponseObject &reply) {
            if (auto error = guard->limitReached(*operation))
                failure(*error);
            else
                success(reply);
        },
        [failure, guard](const auto &, const pf::Error &error) {
            failure(guard->failure(error));
        }));
}

// What the resolver made of a name: the numeric host texts of every
// address it gave, in its order, or the failure that the handler gets.
struct Resolution
{
    std::vector<std::string> addresses;
    pf::OptError error;
};

pf::Error invalidDomainError(const std::string &description = kInvalidDomainText)
{
    return errorWithDomain(KRKestraneErrorDomain, RemoteServicesInvalidDomainError, description);
}

// The service's reason as plain text of bounded length, cut at a whole
// UTF-8 character, as a sentence's end.
std::string serviceReason(const std::string &message)
{
    std::string plain;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        plain.push_back(byte < 0x20 || byte == 0x7F ? ' ' : c);
    }
    plain = pf::str::trimWhitespaceAndNewlines(plain);
    if (plain.empty())
        return plain;
    if (plain.size() > kLongestServiceMessage) {
        std::size_t cut = kLongestServiceMessage;
        while (cut > 0 && (static_cast<unsigned char>(plain[cut]) & 0xC0) == 0x80)
            --cut;
        return pf::str::trimWhitespaceAndNewlines(plain.substr(0, cut)) + "\u2026";
    }
    if (plain.back() != '.')
        plain += '.';
    return plain;
}

// The error of a reply without a location: the service's reason when it
// failed with one, else an invalid reply.
pf::Error noLocationError(const pf::Dictionary *reply, const std::string &address)
{
    const pf::Value *status = reply ? reply->find("status") : nullptr;
    const pf::Value *message = reply ? reply->find("message") : nullptr;
    const std::string *reason = message ? message->stringIf() : nullptr;
    const bool failed = status && status->stringIf() && *status->stringIf() == "fail";
    const std::string said = failed && reason ? serviceReason(*reason) : std::string();
    const std::string description = said.empty() ? std::string(kInvalidResponseText)
                                                 : "No location for " + address + ": " + said;
    return errorWithDomain(KRKestraneErrorDomain, RemoteServicesInvalidResponseError, description);
}

// Whether a default route of either family leads anywhere: a resolver that
// cannot be reached without one means this machine is offline.
bool networkIsReachable()
{
    for (const int family : {AF_INET, AF_INET6}) {
        sockaddr_storage zero {};
        zero.ss_family = static_cast<sa_family_t>(family);
        auto reachability = pf::Reachability::createWithAddress(
            reinterpret_cast<const sockaddr *>(&zero),
            family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        const auto flags = reachability ? reachability->flags() : std::nullopt;
        // Unknown counts as reachable: only a known absence says offline.
        if (!flags || (*flags & pf::Reachability::Reachable))
            return true;
    }
    return false;
}

// A name that does not exist is an invalid domain; a resolver that could
// not answer (no network, no server, a time-out) is a failure to reach the
// host, with the resolver's reason, as the transport reports one.
pf::Error resolutionError(int status, int savedErrno)
{
    if (status == EAI_NONAME || status == EAI_NODATA)
        return invalidDomainError();
    const std::string reason
        = status == EAI_SYSTEM ? std::strerror(savedErrno) : ::gai_strerror(status);
    const long code
        = networkIsReachable() ? pf::URLErrorCannotFindHost : pf::URLErrorNotConnectedToInternet;
    const pf::Error cause(pf::kCFErrorDomainCFNetwork, pf::kCFHostErrorUnknown,
                          {{pf::kCFGetAddrInfoFailureKey, static_cast<std::int64_t>(status)},
                           {pf::kLocalizedDescriptionKey, reason}});
    return pf::makeURLError(code, std::nullopt, cause,
                            pf::urlErrorDescription(code) + " (" + reason + ")");
}

Resolution resolve(const std::string &text)
{
    Resolution resolution;
    const std::optional<std::string> ascii = pf::HostResolver::asciiName(text);
    if (!ascii) {
        resolution.error = invalidDomainError();
        return resolution;
    }
    const std::string &name = *ascii;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *results = nullptr;
    errno = 0;
    if (const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &results); status != 0) {
        const int savedErrno = errno;
        pf::log::info(kLogCategory, "cannot resolve \"%s\": %s", name.c_str(),
                      ::gai_strerror(status));
        resolution.error = resolutionError(status, savedErrno);
        return resolution;
    }
    for (const addrinfo *result = results; result; result = result->ai_next) {
        char host[1025];
        if (::getnameinfo(result->ai_addr, result->ai_addrlen, host, sizeof host, nullptr, 0,
                          NI_NUMERICHOST)
            == 0)
            resolution.addresses.emplace_back(host);
    }
    ::freeaddrinfo(results);
    return resolution;
}

} // namespace

std::shared_ptr<RemoteServices> RemoteServices::sharedInstance()
{
    static const std::shared_ptr<RemoteServices> shared = std::make_shared<RemoteServices>();
    return shared;
}

void RemoteServices::performService(const std::string &service, const std::string &domain,
                                    TextHandler handler) const
{
    postLookup(
        service + ".php", pf::Dictionary {{"domain", domain}},
        [handler](const NLResponseObject &reply) {
            if (!handler)
                return;
            LookupOutcome outcome = readLookupReply(reply);
            handler(outcome.response, outcome.error);
        },
        [handler](const pf::Error &error) {
            if (handler)
                handler(std::nullopt, error);
        });
}

void RemoteServices::performWhois(const std::string &domain, TextHandler handler) const
{
    performService("whois", domain, std::move(handler));
}

void RemoteServices::performNslookup(const std::string &domain, TextHandler handler) const
{
    performService("nslookup", domain, std::move(handler));
}

void RemoteServices::performDig(const std::string &domain, TextHandler handler) const
{
    performService("dig", domain, std::move(handler));
}

void RemoteServices::digOfDomain(const std::string &domain,
                                 const std::optional<pf::Dictionary> &options,
                                 DigHandler handler) const
{
    pf::Dictionary form {{"domain", domain}};
    if (options) {
        for (const auto &[key, value] : *options)
            form.set(key, value);
    }
    postLookup(
        "dig.php", form,
        [handler](const NLResponseObject &reply) {
            if (!handler)
                return;
            LookupOutcome outcome = readLookupReply(reply);
            if (outcome.error) {
                handler(nullptr, outcome.error);
                return;
            }
            std::shared_ptr<DigResponse> answer;
            if (outcome.response)
                answer = DigParser().parse(*outcome.response);
            handler(answer, std::nullopt);
        },
        [handler](const pf::Error &error) {
            if (handler)
                handler(nullptr, error);
        });
}

std::string RemoteServices::geolocationBaseURL()
{
    const std::optional<pf::URL> url = pf::URL::fromString(IPInfoAPIURL);
    if (!url || !url->scheme() || !url->host())
        return "/json/";
    std::string host = *url->host();
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    std::string base = *url->scheme() + "://" + host;
    if (url->port())
        base += ":" + std::to_string(*url->port());
    return base + "/json/";
}

void RemoteServices::geoipOfDomain(const std::optional<std::string> &domainOrAddress,
                                   GeoIPHandler handler) const
{
    // No text at all fails with the message as the error's domain, as
    // callers of this service have always been told.
    if (!domainOrAddress || domainOrAddress->empty()) {
        if (handler)
            handler(nullptr, pf::Error(kInvalidDomainText, RemoteServicesInvalidDomainError));
        return;
    }
    const std::string text = pf::str::trimWhitespaceAndNewlines(*domainOrAddress);
    if (text.empty()) {
        if (handler)
            handler(nullptr, invalidDomainError());
        return;
    }
    if (CommonUtils::isValidIPAddress(text)) {
        geoipOfAddress(text, std::move(handler));
        return;
    }
    // Checked in the form the resolver gets, where full-width digits are
    // ASCII ones.
    if (pf::HostResolver::readsAsShorthandIPv4(pf::HostResolver::asciiName(text).value_or(text))) {
        pf::DispatchQueue::main()->async([handler] {
            if (handler)
                handler(nullptr, invalidDomainError(pf::kIPv4FormText));
        });
        return;
    }
    // The resolver may take seconds: never on the main thread.
    pf::DispatchQueue::global(pf::DispatchQueue::QualityOfService::UserInitiated)
        ->async([self = sharedInstance(), text, handler] {
            Resolution resolution = resolve(text);
            const std::vector<std::string> &addresses = resolution.addresses;
            if (!addresses.empty() && CommonUtils::isValidIPAddress(addresses.front())) {
                self->geoipOfAddress(addresses.front(), handler);
                return;
            }
            pf::Error error = resolution.error ? *resolution.error : invalidDomainError();
            pf::DispatchQueue::main()->async([handler, error = std::move(error)] {
                if (handler)
                    handler(nullptr, error);
            });
        });
}

void RemoteServices::geoipOfAddress(const std::string &address, GeoIPHandler handler) const
{
    const auto guard = LookupGuard::create();
    guard->watch(NLHTTPRequestOperationManager::manager()->GET(
        geolocationBaseURL() + address, std::nullopt,
        [handler, address, guard](const auto &operation, const NLResponseObject &reply) {
            if (!handler)
                return;
            if (auto error = guard->limitReached(*operation)) {
                handler(nullptr, std::move(error));
                return;
            }
            const pf::Dictionary *object = ServiceReply::object(reply);
            const pf::Value *status = object ? object->find("status") : nullptr;
            const auto latitude = coordinate(object ? object->find("lat") : nullptr, 90);
            const auto longitude = coordinate(object ? object->find("lon") : nullptr, 180);
            if (!status || status->toString() != "success" || !latitude || !longitude) {
                handler(nullptr, noLocationError(object, address));
                return;
            }
            auto data = std::make_shared<GeoIPData>();
            data->latitude = *latitude;
            data->longitude = *longitude;
            data->otherInfo = *object;
            handler(data, std::nullopt);
        },
        [handler, guard](const auto &, const pf::Error &error) {
            if (handler)
                handler(nullptr, guard->failure(error));
        }));
}
