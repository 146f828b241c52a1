#pragma once

#include <Kestrane/KestraneExport.h>
#include <Kestrane/NLURLRequestSerialization.h>

class NLMultipartFormData;

#include <pf/Coder.h>
#include <pf/Observable.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

enum NLHTTPRequestQueryStringSerializationStyle : unsigned long {
    NLHTTPRequestQueryStringDefaultStyle = 0,
};

// The names of the request properties that a serializer passes on once they
// have been set on it, in the order they are applied: "allowsCellularAccess",
// "cachePolicy", "HTTPShouldHandleCookies", "HTTPShouldUsePipelining",
// "networkServiceType", "timeoutInterval".
KESTRANE_EXPORT const std::vector<std::string> &NLHTTPRequestSerializerObservedKeyPaths();

// Builds requests with the default headers, query strings for GET, HEAD and
// DELETE, and form-encoded bodies for every other method.
//
// Default headers, computed once when the serializer is made:
// "Accept-Language" from the user's preferred languages (at most six, with
// falling q values) and "User-Agent" as "<executable>/<version> (Mac OS X
// <system version>)" from the program's information dictionary, spelled in
// ASCII. Headers already on a request win over them.
//
// Each of the six observed request properties reaches a request only after
// it has been set on the serializer at least once; setters announce the
// change (pf::Observable) every time they are called.
//
// Used on one thread at a time; it takes no locks.
class KESTRANE_EXPORT NLHTTPRequestSerializer : public NLURLRequestSerialization,
                                                public pf::Observable
{
public:
    using QueryStringSerializationBlock = std::function<pf::str::OptString(
        const pf::URLRequest &request, const pf::Value &parameters, pf::OptError *error)>;

    NLHTTPRequestSerializer();
    ~NLHTTPRequestSerializer() override;
    static std::shared_ptr<NLHTTPRequestSerializer> serializer();

    unsigned long stringEncoding() const { return m_stringEncoding; }
    void setStringEncoding(unsigned long encoding) { m_stringEncoding = encoding; }

    bool allowsCellularAccess() const { return m_allowsCellularAccess; }
    void setAllowsCellularAccess(bool allows);
    pf::URLRequestCachePolicy cachePolicy() const { return m_cachePolicy; }
    void setCachePolicy(pf::URLRequestCachePolicy policy);
    bool HTTPShouldHandleCookies() const { return m_shouldHandleCookies; }
    void setHTTPShouldHandleCookies(bool handle);
    bool HTTPShouldUsePipelining() const { return m_shouldUsePipelining; }
    void setHTTPShouldUsePipelining(bool use);
    pf::URLRequestNetworkServiceType networkServiceType() const { return m_networkServiceType; }
    void setNetworkServiceType(pf::URLRequestNetworkServiceType type);
    double timeoutInterval() const { return m_timeoutInterval; }
    void setTimeoutInterval(double seconds);

    // The methods whose parameters go into the URL: "GET", "HEAD", "DELETE".
    const std::set<std::string> &HTTPMethodsEncodingParametersInURI() const { return m_uriMethods; }
    void setHTTPMethodsEncodingParametersInURI(std::set<std::string> methods)
    {
        m_uriMethods = std::move(methods);
    }

    NLHTTPRequestQueryStringSerializationStyle queryStringSerializationStyle() const
    {
        return m_style;
    }
    // Sets the style and drops a custom block.
    void setQueryStringSerializationWithStyle(NLHTTPRequestQueryStringSerializationStyle style);
    // A custom query-string builder, used instead of the style.
    void setQueryStringSerializationWithBlock(QueryStringSerializationBlock block);
    const QueryStringSerializationBlock &queryStringSerialization() const { return m_queryBlock; }

    // The default headers by name, in the order they were set.
    pf::Dictionary HTTPRequestHeaders() const { return m_headers; }
    // Sets a default header; nullopt removes it.
    void setValue(const pf::str::OptString &value, const std::string &field);
    pf::str::OptString valueForHTTPHeaderField(const std::string &field) const;
    // "Authorization: Basic <base64 of user:password>".
    void setAuthorizationHeaderFieldWithUsername(const std::string &username,
                                                 const std::string &password);
    // "Authorization: Token token=\"<token>\"".
    void setAuthorizationHeaderFieldWithToken(const std::string &token);
    void clearAuthorizationHeader();

    // A request for the method and URL with the observed properties set so
    // far and the parameters serialized; nullopt only when a custom query
    // block fails. A URL string that cannot be parsed gives a request
    // without URL.
    std::optional<pf::URLRequest> requestWithMethod(const std::string &method,
                                                    const std::string &URLString,
                                                    const std::optional<pf::Value> &parameters,
                                                    pf::OptError *error = nullptr) const;

    using ConstructingBodyBlock = std::function<void(NLMultipartFormData &formData)>;
    using WritingCompletionHandler = std::function<void(const pf::OptError &error)>;

    // A request whose body streams the parameters as form fields (in query
    // order, UTF-8 part headers), then the block's parts. Without parts it
    // is the plain request of requestWithMethod() with no parameters.
    std::optional<pf::URLRequest>
    multipartFormRequestWithMethod(const std::string &method, const std::string &URLString,
                                   const std::optional<pf::Value> &parameters,
                                   const ConstructingBodyBlock &block,
                                   pf::OptError *error = nullptr) const;
    // Copies the request's body stream into the file in the background and
    // returns the request without body stream at once; the handler runs on
    // the main queue with the first read or write error, if any.
    pf::URLRequest requestWithMultipartFormRequest(const pf::URLRequest &request,
                                                   const pf::URL &fileURL,
                                                   WritingCompletionHandler handler) const;

    // Adds the default headers the request lacks, then the parameters: as a
    // query string before any "#fragment" for the URI methods, otherwise as
    // a form body ("application/x-www-form-urlencoded" unless the request
    // names its own type).
    std::optional<pf::URLRequest>
    requestBySerializingRequest(const pf::URLRequest &request,
                                const std::optional<pf::Value> &parameters,
                                pf::OptError *error) const override;

    std::string archiveClassName() const override { return "NLHTTPRequestSerializer"; }
    // Archived: "mutableHTTPRequestHeaders" and "queryStringSerializationStyle".
    void encodeWithCoder(pf::Coder &coder) const override;
    static std::shared_ptr<NLHTTPRequestSerializer> initWithCoder(const pf::Coder &coder);
    // The headers, the style and the block; everything else as made.
    std::shared_ptr<NLURLRequestSerialization> copy() const override;

    // The names of the observed properties that have been set.
    const std::set<std::string> &mutableObservedChangedKeyPaths() const
    {
        return m_changedKeyPaths;
    }

    // The default header values for a list of preferred languages and the
    // parts of the User-Agent, as the serializer computes them.
    static std::string acceptLanguageForLanguages(const std::vector<std::string> &languages);
    static std::string userAgentFor(const std::string &executable, const std::string &version,
                                    const std::string &systemVersion);

protected:
    // Gives a new serializer (made by a subclass's own copy()) this one's
    // headers, style and block.
    void copySettingsInto(NLHTTPRequestSerializer &other) const;
    // Reads the archived keys into a serializer made with its defaults.
    void decodeBaseKeys(const pf::Coder &coder);

private:
    template<typename T>
    void setObserved(const char *key, T &member, T value);
    void applyObservedProperties(pf::URLRequest &request) const;

    unsigned long m_stringEncoding;
    bool m_allowsCellularAccess = false;
    pf::URLRequestCachePolicy m_cachePolicy = pf::URLRequestCachePolicy::UseProtocolCachePolicy;
    bool m_shouldHandleCookies = false;
    bool m_shouldUsePipelining = false;
    pf::URLRequestNetworkServiceType m_networkServiceType
        = pf::URLRequestNetworkServiceType::Default;
    double m_timeoutInterval = 0;
    std::set<std::string> m_uriMethods;
    NLHTTPRequestQueryStringSerializationStyle m_style = NLHTTPRequestQueryStringDefaultStyle;
    QueryStringSerializationBlock m_queryBlock;
    pf::Dictionary m_headers;
    std::set<std::string> m_changedKeyPaths;
};
