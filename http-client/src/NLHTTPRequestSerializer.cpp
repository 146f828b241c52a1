/*
 * Builds outgoing requests from a method, URL text and parameters, applying default headers and
 * the properties that were explicitly set. Property setters announce their changes through
 * key-value observing, and the serializer observes itself to remember which ones to copy to new
 * requests. requestWithMethod applies those properties, then requestBySerializingRequest fills in
 * missing headers and puts the parameters in the URL or the body, depending on the method.
 * Multipart requests start on the same path without parameters, which become form parts instead. A
 * separate step can stream a multipart body into a file on a background queue.
 */
#include "Kestrane/NLHTTPRequestSerializer.h"

#include "Kestrane/NLQueryString.h"
#include "Kestrane/NLQueryStringPair.h"
#include "Kestrane/NLStreamingMultipartFormData.h"
#include "Kestrane/SystemInfo.h"
#include "NLBase64.h"
#include "NLObjectDescription.h"

#include <pf/DispatchOnce.h>
#include <pf/DispatchQueue.h>
#include <pf/FileURL.h>
#include <pf/HostInfo.h>
#include <pf/Log.h>
#include <pf/OutputStream.h>
#include <pf/StringEncoding.h>
#include <pf/StringTransform.h>

namespace {

// The address that marks the serializer's observations of itself.
int g_observationContext;

// The steps run in order: other scripts become Latin letters, accented Latin letters become plain
// ones ("é" gives "e"), and whatever is still not ASCII is dropped. Removing first would lose text
// that could have been transliterated.
constexpr const char *kAsciiTransform = "Any-Latin; Latin-ASCII; [:^ASCII:] Remove";

// A value that isn't a string counts as missing, so the fallback key is tried, and the literal
// "(null)" stands in when neither gives text.
std::string infoString(const pf::Dictionary &info, const char *key, const char *fallbackKey)
{
    if (const std::string *text = info.get(key).stringIf())
        return *text;
    if (const std::string *text = info.get(fallbackKey).stringIf())
        return *text;
    return "(null)";
}

// Puts the query text into the URL text, before a fragment: "&" when the
// URL has a query already, else "?".
std::string urlTextWithQuery(const pf::URL &url, const std::string &query)
{
    const std::string &text = url.absoluteString();
    const std::size_t fragment = text.find('#');
    const std::string head = text.substr(0, fragment);
    const std::string tail = fragment == std::string::npos ? std::string() : text.substr(fragment);
    return head + (url.query() ? "&" : "?") + query + tail;
}

} // namespace

// These names tie several places together: the setters, the value getters and observers in the
// constructor, the observer removal in the destructor, and the chain in applyObservedProperties. A
// new property needs the same spelling in all of them, or its value won't reach requests.
const std::vector<std::string> &NLHTTPRequestSerializerObservedKeyPaths()
{
    static pf::DispatchOnce once;
    static std::vector<std::string> keyPaths;
    once([] {
        keyPaths = {"allowsCellularAccess",    "cachePolicy",        "HTTPShouldHandleCookies",
                    "HTTPShouldUsePipelining", "networkServiceType", "timeoutInterval"};
    });
    return keyPaths;
}

// The observers are registered without asking for initial values, so a new serializer has no
// changed key paths and leaves a request's own settings alone until a setter is called.
NLHTTPRequestSerializer::NLHTTPRequestSerializer()
    : m_stringEncoding(pf::UTF8StringEncoding), m_uriMethods {"GET", "HEAD", "DELETE"}
{
    m_headers.set("Accept-Language",
                  acceptLanguageForLanguages(pf::HostInfo::preferredLanguages()));
    const pf::Dictionary info = SystemInfo::mainBundleInfoDictionary();
    m_headers.set("User-Agent",
                  userAgentFor(infoString(info, "CFBundleExecutable", "CFBundleIdentifier"),
                               infoString(info, "CFBundleShortVersionString", "CFBundleVersion"),
                               pf::HostInfo::current().osVersion()));

    // The getters let observing read a property by its key. Each captures this and reads the
    // member when called, so it gives the current value, not the one from construction.
    setValueGetter("allowsCellularAccess", [this] { return std::any(m_allowsCellularAccess); });
    setValueGetter("cachePolicy", [this] { return std::any(m_cachePolicy); });
    setValueGetter("HTTPShouldHandleCookies", [this] { return std::any(m_shouldHandleCookies); });
    setValueGetter("HTTPShouldUsePipelining", [this] { return std::any(m_shouldUsePipelining); });
    setValueGetter("networkServiceType", [this] { return std::any(m_networkServiceType); });
    setValueGetter("timeoutInterval", [this] { return std::any(m_timeoutInterval); });
    for (const std::string &key : NLHTTPRequestSerializerObservedKeyPaths()) {
        addObserver(this, key, pf::ObservingOptionNew, &g_observationContext,
                    [this](const pf::ObservedChange &change) {
                        // The set records that a property was touched, not that it differs from
                        // its default: setting the default value explicitly still marks it. A
                        // change that carries no new value takes the key out again.
                        if (change.newValue.has_value())
                            m_changedKeyPaths.insert(change.keyPath);
                        else
                            m_changedKeyPaths.erase(change.keyPath);
                    });
    }
}

// The observer callbacks capture this, so they are removed here with the same key and context they
// were added with.
NLHTTPRequestSerializer::~NLHTTPRequestSerializer()
{
    for (const std::string &key : NLHTTPRequestSerializerObservedKeyPaths())
        removeObserver(this, key, &g_observationContext);
}

std::shared_ptr<NLHTTPRequestSerializer> NLHTTPRequestSerializer::serializer()
{
    return std::make_shared<NLHTTPRequestSerializer>();
}

// Ranks languages by position, from 1 down in steps of 0.1: {"en", "fr"} gives "en;q=1, fr;q=0.9".
// An empty list gives an empty string.
std::string
NLHTTPRequestSerializer::acceptLanguageForLanguages(const std::vector<std::string> &languages)
{
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < languages.size(); ++i) {
        // Single precision, so that the sixth entry's q is exactly 0.5.
        const float q = 1.0f - 0.1f * static_cast<float>(i);
        // One significant digit hides the rounding noise of the subtraction, so the second entry
        // prints as 0.9 and not as a long fraction.
        entries.push_back(
            pf::str::format("%s;q=%0.1g", languages[i].c_str(), static_cast<double>(q)));
        // Tested after the entry is added, so the sixth language (i = 5, q = 0.5) is still
        // included and is the last. Without this stop a long list would reach zero and negative
        // weights.
        if (q <= 0.5f)
            break;
    }
    return pf::str::join(entries, ", ");
}

// Produces text such as "App/1.2 (Mac OS X 14.1)". Text that is already ASCII skips the transform,
// and if the transform fails the text is kept as it was.
std::string NLHTTPRequestSerializer::userAgentFor(const std::string &executable,
                                                  const std::string &version,
                                                  const std::string &systemVersion)
{
    std::string userAgent = executable + "/" + version + " (Mac OS X " + systemVersion + ")";
    if (!pf::str::isAscii(userAgent)) {
        if (std::optional<std::string> ascii = pf::str::applyTransform(userAgent, kAsciiTransform))
            userAgent = std::move(*ascii);
    }
    return userAgent;
}

// Shared path of the property setters. The assignment must sit between the two notifications,
// because they are what leads the constructor's observer to record the key; writing the member
// directly would change the value without it ever being applied to a request.
template<typename T>
void NLHTTPRequestSerializer::setObserved(const char *key, T &member, T value)
{
    willChangeValueForKey(key);
    member = value;
    didChangeValueForKey(key);
}

void NLHTTPRequestSerializer::setAllowsCellularAccess(bool allows)
{
    setObserved("allowsCellularAccess", m_allowsCellularAccess, allows);
}

void NLHTTPRequestSerializer::setCachePolicy(pf::URLRequestCachePolicy policy)
{
    setObserved("cachePolicy", m_cachePolicy, policy);
}

void NLHTTPRequestSerializer::setHTTPShouldHandleCookies(bool handle)
{
    setObserved("HTTPShouldHandleCookies", m_shouldHandleCookies, handle);
}

void NLHTTPRequestSerializer::setHTTPShouldUsePipelining(bool use)
{
    setObserved("HTTPShouldUsePipelining", m_shouldUsePipelining, use);
}

void NLHTTPRequestSerializer::setNetworkServiceType(pf::URLRequestNetworkServiceType type)
{
    setObserved("networkServiceType", m_networkServiceType, type);
}

void NLHTTPRequestSerializer::setTimeoutInterval(double seconds)
{
    setObserved("timeoutInterval", m_timeoutInterval, seconds);
}

// A query block takes precedence over the style when a request is serialized, so choosing a style
// has to drop the block to have any effect.
void NLHTTPRequestSerializer::setQueryStringSerializationWithStyle(
    NLHTTPRequestQueryStringSerializationStyle style)
{
    m_style = style;
    m_queryBlock = nullptr;
}

// The style is left as it is, so passing a null block goes back to the style chosen earlier.
void NLHTTPRequestSerializer::setQueryStringSerializationWithBlock(
    QueryStringSerializationBlock block)
{
    m_queryBlock = std::move(block);
}

// No value removes the field, while an empty string is stored as a value.
void NLHTTPRequestSerializer::setValue(const pf::str::OptString &value, const std::string &field)
{
    if (value)
        m_headers.set(field, *value);
    else
        m_headers.remove(field);
}

pf::str::OptString NLHTTPRequestSerializer::valueForHTTPHeaderField(const std::string &field) const
{
    if (const std::string *value = m_headers.get(field).stringIf())
        return *value;
    return std::nullopt;
}

void NLHTTPRequestSerializer::setAuthorizationHeaderFieldWithUsername(const std::string &username,
                                                                      const std::string &password)
{
    setValue("Basic " + NLBase64Encode(username + ":" + password), "Authorization");
}

// Writes the same field as the username and password form, so whichever is called last wins.
void NLHTTPRequestSerializer::setAuthorizationHeaderFieldWithToken(const std::string &token)
{
    setValue("Token token=\"" + token + "\"", "Authorization");
}

void NLHTTPRequestSerializer::clearAuthorizationHeader()
{
    m_headers.remove("Authorization");
}

// Copies only the properties recorded as changed; for the rest the request keeps its own defaults,
// even where this serializer's members hold different values.
void NLHTTPRequestSerializer::applyObservedProperties(pf::URLRequest &request) const
{
    for (const std::string &key : NLHTTPRequestSerializerObservedKeyPaths()) {
        if (!m_changedKeyPaths.contains(key))
            continue;
        if (key == "allowsCellularAccess")
            request.setAllowsCellularAccess(m_allowsCellularAccess);
        else if (key == "cachePolicy")
            request.setCachePolicy(m_cachePolicy);
        else if (key == "HTTPShouldHandleCookies")
            request.setHTTPShouldHandleCookies(m_shouldHandleCookies);
        else if (key == "HTTPShouldUsePipelining")
            request.setHTTPShouldUsePipelining(m_shouldUsePipelining);
        else if (key == "networkServiceType")
            request.setNetworkServiceType(m_networkServiceType);
        else if (key == "timeoutInterval")
            request.setTimeoutInterval(m_timeoutInterval);
    }
}

// Text that doesn't parse as a URL isn't reported here. The request then has no URL, and for
// methods that carry their query in the URL the query step is skipped.
std::optional<pf::URLRequest>
NLHTTPRequestSerializer::requestWithMethod(const std::string &method, const std::string &URLString,
                                           const std::optional<pf::Value> &parameters,
                                           pf::OptError *error) const
{
    pf::URLRequest request(pf::URL::fromString(URLString));
    request.setHTTPMethod(method);
    applyObservedProperties(request);
    return requestBySerializingRequest(request, parameters, error);
}

std::optional<pf::URLRequest>
NLHTTPRequestSerializer::requestBySerializingRequest(const pf::URLRequest &request,
                                                     const std::optional<pf::Value> &parameters,
                                                     pf::OptError *error) const
{
    pf::URLRequest serialized = request;
    // The caller's headers win: a default is added only where the original request has no value
    // for that field.
    for (const auto &[field, value] : m_headers) {
        if (!request.valueForHTTPHeaderField(field))
            serialized.setValue(value.toString(), field);
    }

    // Stays empty when there are no parameters, or when there is neither a block nor the default
    // style. An empty query and no query differ below: only the latter leaves the URL untouched.
    pf::str::OptString query;
    if (parameters) {
        if (m_queryBlock) {
            pf::OptError blockError;
            // The block sees the original request, before the default headers were added. Its
            // error goes to a local variable first, so a failure is noticed even when the caller
            // passed no error pointer, and it discards any query the block returned.
            query = m_queryBlock(request, *parameters, &blockError);
            if (blockError) {
                if (error)
                    *error = blockError;
                return std::nullopt;
            }
        } else if (m_style == NLHTTPRequestQueryStringDefaultStyle) {
            query = NLQueryStringFromParameters(*parameters);
        }
    }

    // Methods are compared in upper case, so "get" also puts its parameters in the URL.
    if (m_uriMethods.contains(pf::str::asciiUpper(request.httpMethod()))) {
        if (query && serialized.url()) {
            const std::string text = urlTextWithQuery(*serialized.url(), *query);
            std::optional<pf::URL> url = pf::URL::fromString(text);
            if (!url) {
                // Only a custom query block can produce text that is no URL.
                pf::log::warning("Kestrane", "query string makes an invalid URL: %s", text.c_str());
                if (error)
                    *error
                        = pf::Error(NLURLRequestSerializationErrorDomain, -1000,
                                    pf::Dictionary {{pf::kLocalizedDescriptionKey, "bad URL"},
                                                    {pf::kURLErrorFailingURLStringErrorKey, text}});
                return std::nullopt;
            }
            serialized.setURL(std::move(url));
        }
    } else {
        // Checked on the copy, so a content type from either the request or the default headers is
        // kept.
        if (!serialized.valueForHTTPHeaderField("Content-Type"))
            serialized.setValue("application/x-www-form-urlencoded", "Content-Type");
        // The body is set even without parameters, in which case it is encoded from an empty
        // string.
        serialized.setHTTPBody(pf::encoding::encode(query.value_or(""), m_stringEncoding));
    }
    return serialized;
}

// Saves the headers and the style alone. The query block and the observed properties aren't
// archived.
void NLHTTPRequestSerializer::encodeWithCoder(pf::Coder &coder) const
{
    coder.encodeValue("mutableHTTPRequestHeaders", m_headers);
    coder.encodeValue("queryStringSerializationStyle", static_cast<unsigned long long>(m_style));
}

// A missing key leaves the current member as it is, and so does a headers value that isn't a
// dictionary; after initWithCoder that means the constructor's defaults.
void NLHTTPRequestSerializer::decodeBaseKeys(const pf::Coder &coder)
{
    if (const pf::Value *headers = coder.decodeValue("mutableHTTPRequestHeaders");
        headers && headers->isDictionary())
        m_headers = *headers->dictionaryIf();
    if (const pf::Value *style = coder.decodeValue("queryStringSerializationStyle"))
        m_style = static_cast<NLHTTPRequestQueryStringSerializationStyle>(style->toInteger());
}

std::shared_ptr<NLHTTPRequestSerializer>
NLHTTPRequestSerializer::initWithCoder(const pf::Coder &coder)
{
    auto serializer = std::make_shared<NLHTTPRequestSerializer>();
    serializer->decodeBaseKeys(coder);
    return serializer;
}

// Unlike archiving, this carries the query block along. The observed properties aren't passed on,
// so the target keeps its own values and its own record of changes.
void NLHTTPRequestSerializer::copySettingsInto(NLHTTPRequestSerializer &other) const
{
    other.m_headers = m_headers;
    other.m_style = m_style;
    other.m_queryBlock = m_queryBlock;
}

std::shared_ptr<NLURLRequestSerialization> NLHTTPRequestSerializer::copy() const
{
    auto serializer = std::make_shared<NLHTTPRequestSerializer>();
    copySettingsInto(*serializer);
    return serializer;
}

// Runs during static initialization for the sake of its side effect, the registration that lets a
// coder create this class by name. The variable itself is never read.
[[maybe_unused]] static const bool g_registeredAtLoad = [] {
    pf::Coder::registerClass("NLHTTPRequestSerializer", [](const pf::Coder &coder) {
        return std::shared_ptr<pf::SecureCoding>(NLHTTPRequestSerializer::initWithCoder(coder));
    });
    return true;
}();

std::optional<pf::URLRequest> NLHTTPRequestSerializer::multipartFormRequestWithMethod(
    const std::string &method, const std::string &URLString,
    const std::optional<pf::Value> &parameters, const ConstructingBodyBlock &block,
    pf::OptError *error) const
{
    // The parameters are withheld here because they become form parts below; passing them would
    // also put them in the query or a URL-encoded body.
    std::optional<pf::URLRequest> request
        = requestWithMethod(method, URLString, std::nullopt, error);
    if (!request)
        return std::nullopt;
    NLStreamingMultipartFormData formData(*request, pf::UTF8StringEncoding);
    if (parameters) {
        // Parameters that aren't a dictionary contribute no parts.
        const pf::Dictionary *dictionary = parameters->dictionaryIf();
        for (const NLQueryStringPair &pair :
             NLQueryStringPairsFromDictionary(dictionary ? *dictionary : pf::Dictionary())) {
            // Raw data is used unchanged, null becomes a part with an empty body, and other values
            // are turned into text and encoded.
            std::optional<pf::Data> data;
            if (const pf::Data *bytes = pair.value().dataIf())
                data = *bytes;
            else if (pair.value().isNull())
                data = pf::Data();
            else
                data = pf::encoding::encode(NLDescription(pair.value()), m_stringEncoding);
            // A value that can't be encoded costs only its own field; the request is still built
            // from the others.
            if (data)
                formData.appendPartWithFormData(*data, NLDescription(pair.field()));
            else
                pf::log::warning("Kestrane", "form field %s has no form in encoding %lu",
                                 NLDescription(pair.field()).c_str(), m_stringEncoding);
        }
    }
    // Runs after the parameters were added, so the parts it appends follow theirs.
    if (block)
        block(formData);
    return formData.requestByFinalizingMultipartFormData();
}

// Returns at once while the file is still being written. The file is complete only when the
// handler is called on the main queue without an error.
pf::URLRequest NLHTTPRequestSerializer::requestWithMultipartFormRequest(
    const pf::URLRequest &request, const pf::URL &fileURL, WritingCompletionHandler handler) const
{
    std::shared_ptr<pf::InputStream> input = request.httpBodyStream();
    std::shared_ptr<pf::OutputStream> output
        = pf::OutputStream::toFile(pf::filePathOfURL(fileURL).value_or(fileURL.path()), false);
    pf::DispatchQueue::global()->async([input, output, handler = std::move(handler)] {
        pf::OptError failure;
        if (!input) {
            failure = pf::Error::posix(EINVAL, "request has no body stream");
        } else {
            input->open();
            output->open();
            std::uint8_t buffer[1024];
            // Copies in pieces of up to 1024 bytes, so a large body is never held in memory whole.
            while (!failure && input->hasBytesAvailable() && output->hasSpaceAvailable()) {
                const long read = input->read(buffer, sizeof buffer);
                if (read < 0 || input->streamError()) {
                    failure = input->streamError().value_or(pf::Error::posix(EIO, "body stream"));
                    break;
                }
                long written = 0;
                // A write may accept fewer bytes than offered. If 1024 bytes were read and 600
                // written, the next round offers the remaining 424, starting at buffer + 600.
                while (written < read) {
                    const long n = output->write(buffer + written, std::size_t(read - written));
                    if (n <= 0) {
                        failure = output->streamError().value_or(
                            pf::Error::posix(EIO, "multipart body file"));
                        break;
                    }
                    written += n;
                }
                // A read of zero bytes marks the end of the stream, even if it had claimed to have
                // bytes available.
                if (read == 0)
                    break;
            }
            // Catches an output error that ended the loop through its condition and so was not
            // recorded inside it.
            if (!failure && output->streamError())
                failure = output->streamError();
            input->close();
            output->close();
        }
        if (failure)
            pf::log::warning("Kestrane", "cannot write the multipart body to a file: %s",
                             failure->localizedDescription().c_str());
        if (handler)
            pf::DispatchQueue::main()->async([handler, failure] { handler(failure); });
    });
    // The original's stream is being consumed by the background work, so the returned copy must
    // not refer to it; its body is meant to come from the file.
    pf::URLRequest copy = request;
    copy.setHTTPBodyStream(nullptr);
    return copy;
}
