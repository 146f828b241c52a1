/*
 * Converts URL requests, HTTP responses and errors to pf::Value dictionaries and back. Each writer
 * has a matching reader that looks up the same keys, so a key changed on one side must change on
 * the other. Readers answer a value of the wrong shape with an empty result, and several absent
 * fields get defaults. Two local helpers handle the header fields for requests and responses
 * alike.
 */
#include "NLURLLoadingCoding.h"

#include <pf/HTTPURLResponse.h>

namespace nl::coding {

namespace {

pf::Value headersValue(const pf::HTTPHeaderFields &headers)
{
    pf::Dictionary dictionary;
    for (const auto &[name, value] : headers)
        dictionary.set(name, value);
    return dictionary;
}

// A value that is not a dictionary yields empty headers, so a missing header entry does not make
// the whole decode fail.
pf::HTTPHeaderFields headersFrom(const pf::Value &value)
{
    pf::HTTPHeaderFields headers;
    if (const auto *dictionary = value.dictionaryIf()) {
        for (const auto &[name, field] : *dictionary)
            headers.set(name, field.toString());
    }
    return headers;
}

} // namespace

pf::Value valueFromRequest(const pf::URLRequest &request)
{
    pf::Dictionary dictionary;
    // URL and body are written only when present; the reader takes a missing key as "not set".
    if (request.url())
        dictionary.set("URL", request.url()->absoluteString());
    dictionary.set("HTTPMethod", request.httpMethod());
    dictionary.set("allHTTPHeaderFields", headersValue(request.allHTTPHeaderFields()));
    if (request.httpBody())
        dictionary.set("HTTPBody", *request.httpBody());
    dictionary.set("timeoutInterval", request.timeoutInterval());
    dictionary.set("cachePolicy", static_cast<unsigned long>(request.cachePolicy()));
    return dictionary;
}

std::optional<pf::URLRequest> requestFromValue(const pf::Value &value)
{
    if (!value.isDictionary())
        return std::nullopt;
    std::optional<pf::URL> url;
    if (value["URL"].isString())
        url = pf::URL::fromString(value["URL"].toString());
    pf::URLRequest request(url);
    // The argument is the fallback: an archive without a method decodes as GET.
    request.setHTTPMethod(value["HTTPMethod"].toString("GET"));
    request.setAllHTTPHeaderFields(headersFrom(value["allHTTPHeaderFields"]));
    if (const auto *body = value["HTTPBody"].dataIf())
        request.setHTTPBody(*body);
    request.setTimeoutInterval(
        value["timeoutInterval"].toReal(pf::URLRequest::kDefaultTimeoutInterval));
    request.setCachePolicy(
        static_cast<pf::URLRequestCachePolicy>(value["cachePolicy"].toInteger()));
    return request;
}

pf::Value valueFromResponse(const std::shared_ptr<const pf::URLResponse> &response)
{
    // The cast gives null for a null response as well as for one that is not HTTP, and both are
    // archived as an empty Value.
    auto http = std::dynamic_pointer_cast<const pf::HTTPURLResponse>(response);
    if (!http)
        return pf::Value();
    pf::Dictionary dictionary;
    if (http->url())
        dictionary.set("URL", http->url()->absoluteString());
    dictionary.set("statusCode", http->statusCode());
    dictionary.set("HTTPVersion", http->httpVersion());
    dictionary.set("allHeaderFields", headersValue(http->allHeaderFields()));
    return dictionary;
}

std::shared_ptr<const pf::URLResponse> responseFromValue(const pf::Value &value)
{
    if (!value.isDictionary())
        return nullptr;
    std::optional<pf::URL> url;
    if (value["URL"].isString())
        url = pf::URL::fromString(value["URL"].toString());
    // Builds an HTTP response in each case, matching what valueFromResponse writes.
    return std::make_shared<pf::HTTPURLResponse>(url, int(value["statusCode"].toInteger()),
                                                 value["HTTPVersion"].toString("HTTP/1.1"),
                                                 headersFrom(value["allHeaderFields"]));
}

pf::Value valueFromError(const pf::Error &error)
{
    pf::Dictionary dictionary;
    dictionary.set("domain", error.domain());
    dictionary.set("code", error.code());
    dictionary.set("userInfo", error.userInfo());
    return dictionary;
}

pf::OptError errorFromValue(const pf::Value &value)
{
    // The domain is the one required entry; without it there is no error, whereas missing userInfo
    // becomes an empty dictionary.
    if (!value.isDictionary() || !value["domain"].isString())
        return std::nullopt;
    pf::Dictionary userInfo;
    if (const auto *info = value["userInfo"].dictionaryIf())
        userInfo = *info;
    return pf::Error(value["domain"].toString(), long(value["code"].toInteger()), userInfo);
}

} // namespace nl::coding
