#pragma once

#include "Kestrane/DigResponse.h"
#include "Kestrane/GeoIPData.h"
#include "Kestrane/KestraneExport.h"

#include <pf/Error.h>
#include <pf/Value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The base URL of the lookup service API, ending in "/", fixed when the
// library loads from the configuration (see ServiceEndpoints); empty when
// none is configured, and then every lookup fails with NSURLErrorDomain
// -1000 ("bad URL").
extern KESTRANE_EXPORT const std::string APIBaseURL;

// Whois, nslookup and dig of a domain through the lookup service API, and
// the geographic location of an address or host name through the
// geolocation service on the host of IPInfoAPIURL.
//
// Stateless; callable from any thread. Handlers may be empty and are called
// once, on the main queue, except for the geolocation of an empty or blank
// text, which reports its error at once on the calling thread. Host names are
// resolved on a worker thread, never on the main thread.
//
// The geolocation takes the text without the blanks around it. It refuses
// (code 10090, with a description that says how to write one) an IPv4
// address in a shorthand form that inet_pton refuses and the resolver would
// read as another address than the one written ("010.1.1.1", "1.2.3",
// "2130706433"). Names with non-ASCII letters are looked up in their ASCII
// form. A reply of "status": "fail" with a text "message" fails (code
// 10091) with "No location for <address>: <message>."; other replies
// without a location with "Invalid response received".
class KESTRANE_EXPORT RemoteServices
{
public:
    using TextHandler
        = std::function<void(const std::optional<std::string> &text, const pf::OptError &error)>;
    using DigHandler = std::function<void(const std::shared_ptr<DigResponse> &answer,
                                          const pf::OptError &error)>;
    using GeoIPHandler
        = std::function<void(const std::shared_ptr<GeoIPData> &data, const pf::OptError &error)>;

    static std::shared_ptr<RemoteServices> sharedInstance();

    // POSTs the form field "domain" to "<service>.php" under APIBaseURL.
    void performService(const std::string &service, const std::string &domain,
                        TextHandler handler) const;
    void performWhois(const std::string &domain, TextHandler handler) const;
    void performNslookup(const std::string &domain, TextHandler handler) const;
    void performDig(const std::string &domain, TextHandler handler) const;
    // The options join the form after "domain" and win on a clash.
    void digOfDomain(const std::string &domain, const std::optional<pf::Dictionary> &options,
                     DigHandler handler) const;
    void geoipOfDomain(const std::optional<std::string> &domainOrAddress,
                       GeoIPHandler handler) const;

    // The geolocation service's base: scheme, host and port of
    // IPInfoAPIURL followed by "/json/".
    static std::string geolocationBaseURL();

private:
    void geoipOfAddress(const std::string &address, GeoIPHandler handler) const;
};
