/*
 * Registers an app with the service, or updates its registration, by sending a multipart form that
 * describes it. Running the operation builds the request, encodes the form into memory, attaches
 * it as the body and hands it to the network client with a retry limit. A single flag, set at
 * construction, picks creation or update and so decides the URL, the method, the limit and the
 * delegate call. Success and failure alike end in one completion step, which tells the delegate
 * and then finishes the operation.
 */
#include "Trellis/TRLOnboardingOperation.h"

#include "Trellis/TRLApplicationIdentiferModel.h"
#include "Trellis/TRLHelpers.h"
#include "Trellis/TRLIcon.h"
#include "Trellis/TRLLog.h"
#include "Trellis/TRLMultipartMimeStreamEncoder.h"
#include "Trellis/TRLNetworkClient.h"
#include "Trellis/TRLURLBuilder.h"

#include "pf/URLError.h"

namespace {

constexpr const char *kLogCategory = "Trellis";

// An absent value goes to the encoder as null, which refuses it with a log
// line and leaves the field out.
pf::Value valueOrNull(const std::optional<std::string> &text)
{
    return text ? pf::Value(*text) : pf::Value();
}

} // namespace

std::shared_ptr<TRLOnboardingOperation> TRLOnboardingOperation::create(
    std::weak_ptr<TRLOnboardingOperationDelegate> delegate, bool shouldCreate,
    std::optional<std::string> apiKey, KitVersions kitVersionsByKitBundleIdentifier,
    std::shared_ptr<TRLApplicationIdentiferModel> appIdentifierModel, std::string endpointString,
    std::weak_ptr<TRLNetworkClient> networkClient)
{
    // The base class needs a key, so its absence is caught here and the caller gets null. The
    // other arguments are passed on unchecked.
    if (!apiKey)
        return nullptr;
    return std::make_shared<TRLOnboardingOperation>(
        std::move(delegate), shouldCreate, std::move(*apiKey),
        std::move(kitVersionsByKitBundleIdentifier), std::move(appIdentifierModel),
        std::move(endpointString), std::move(networkClient));
}

TRLOnboardingOperation::TRLOnboardingOperation(
    std::weak_ptr<TRLOnboardingOperationDelegate> delegate, bool shouldCreate, std::string apiKey,
    KitVersions kitVersionsByKitBundleIdentifier,
    std::shared_ptr<TRLApplicationIdentiferModel> appIdentifierModel, std::string endpointString,
    std::weak_ptr<TRLNetworkClient> networkClient)
    : TRLNetworkOperation(std::move(apiKey))
    , m_shouldCreate(shouldCreate)
    , m_appIdentifierModel(std::move(appIdentifierModel))
    , m_appEndpoint(std::move(endpointString))
    , m_delegate(std::move(delegate))
    , m_networkClient(std::move(networkClient))
    , m_kitVersions(std::move(kitVersionsByKitBundleIdentifier))
{ }

void TRLOnboardingOperation::main()
{
    beginAppConfigure();
}

std::shared_ptr<pf::OutputStream> TRLOnboardingOperation::makeFormStream() const
{
    return pf::OutputStream::toMemory();
}

void TRLOnboardingOperation::beginAppConfigure()
{
    const std::shared_ptr<pf::OutputStream> stream = makeFormStream();
    auto encoder = TRLMultipartMimeStreamEncoder::encoderWithStream(
        stream, TRLMultipartMimeStreamEncoder::generateBoundary());
    // Built before the encoding but tested after it, so that one branch below handles a bad URL
    // and a failed encoding together.
    std::optional<pf::URLRequest> request = onboardingRequestForAppCreate(m_shouldCreate);
    // The fields are written inside encode's callback, and the body is taken from the stream only
    // after encode has returned.
    const bool encoded = encoder && encoder->encode([&] { writeFormFields(*encoder); });
    const std::optional<pf::Data> body = stream ? stream->dataWrittenToMemory() : std::nullopt;
    if (!encoded || !body || !request) {
        TRLLog(TRLLogLevel::Error, kLogCategory, "configure failed during onboarding");
        // The delegate hears of it too: it closes the session on every
        // outcome, and would otherwise wait for one that never comes.
        complete(errorForCode(
            0,
            {{pf::kLocalizedDescriptionKey,
              request ? "Multipart mime encoder was nil" : "The onboarding URL is invalid"}}));
        return;
    }
    // A receiver splits a multipart body by the boundary named in Content-Type. That boundary was
    // generated for this encoder, so the header has to come from the same encoder that wrote the
    // body.
    request->setValue(encoder->contentTypeHTTPHeaderValue(), "Content-Type");
    request->setValue(encoder->contentLengthHTTPHeaderValue(), "Content-Length");
    request->setHTTPBody(*body);

    // The client is held weakly and may be gone by now. That is reported as a cancelled request,
    // so the delegate is still told and the operation still finishes.
    const std::shared_ptr<TRLNetworkClient> client = m_networkClient.lock();
    if (!client) {
        complete(pf::Error(pf::kURLErrorDomain, pf::URLErrorCancelled));
        return;
    }
    // The callback owns a reference to the operation, which keeps it alive until the client drops
    // the callback. shared_from_this needs an object already owned by a shared_ptr, as create
    // provides.
    auto self = std::static_pointer_cast<TRLOnboardingOperation>(shared_from_this());
    client->startDataTask(*request, m_shouldCreate ? kCreateRetryLimit : kUpdateRetryLimit,
                          [self](const std::optional<pf::Data> &,
                                 const std::shared_ptr<const pf::URLResponse> &,
                                 const pf::OptError &error) { self->complete(error); });
}

void TRLOnboardingOperation::writeFormFields(TRLMultipartMimeStreamEncoder &encoder) const
{
    // The model must not be null: it is read here and again for the icon.
    const TRLApplicationIdentiferModel &model = *m_appIdentifierModel;
    encoder.addValue(valueOrNull(appBundleIdentifier()), "app[identifier]");
    encoder.addValue(model.instanceIdentifier(), "app[instance_identifier]");
    encoder.addValue(valueOrNull(appName()), "app[name]");
    encoder.addValue(valueOrNull(appBuildVersion()), "app[build_version]");
    encoder.addValue(valueOrNull(appDisplayVersion()), "app[display_version]");
    encoder.addValue(std::to_string(appInstallSource()), "app[source]");
    encoder.addValue(model.minimumSDKString(), "app[minimum_sdk_version]");
    encoder.addValue(model.builtSDKString(), "app[built_sdk_version]");
    // The kit's identifier becomes part of the field name: a kit "com.example.kit" is sent as
    // "app[build][libraries][com.example.kit]", with its version as the value.
    for (const auto &[kit, version] : m_kitVersions)
        encoder.addValue(version, "app[build][libraries][" + kit + "]");
    // The field names repeat for each architecture, so only the order ties a uuid to its arch.
    // Keep the two calls together and in this sequence.
    for (const auto &[arch, uuid] : model.architectureUUIDMap()) {
        encoder.addValue(arch, "app[slices][][arch]");
        encoder.addValue(uuid, "app[slices][][uuid]");
    }
    writeIconFields(encoder);
}

void TRLOnboardingOperation::writeIconFields(TRLMultipartMimeStreamEncoder &encoder) const
{
    const std::shared_ptr<TRLIcon> &icon = m_appIdentifierModel->icon();
    // The icon goes out whole or not at all: without both image bytes and a hash, none of the five
    // fields is written.
    if (!icon || icon->data().empty() || icon->dataHash().empty())
        return;
    // Sizes go out as whole points, the fraction dropped.
    auto points = [](double value) {
        // The test comes before the cast because converting a negative double to an unsigned type
        // is undefined. 57.5 gives "57", while -1 and NaN give "0".
        return std::to_string(value > 0 ? static_cast<unsigned long>(value) : 0UL);
    };
    encoder.addValue(icon->dataHash(), "app[icon][hash]");
    encoder.addValue(icon->prerendered() ? "true" : "false", "app[icon][prerendered]");
    encoder.addValue(points(icon->size().width), "app[icon][width]");
    encoder.addValue(points(icon->size().height), "app[icon][height]");
    encoder.addFileData(icon->data(), "icon.png", "image/png", "app[icon][data]");
}

// Names only the collection of apps, as in ".../platforms/<platform>/apps"; the new app's
// identifier travels in the form. An update names the app in its path instead.
std::optional<pf::URL> TRLOnboardingOperation::appCreateURL() const
{
    TRLURLBuilder builder = TRLURLBuilder::URL(m_appEndpoint);
    builder.appendComponent("/spi/v1/platforms/");
    builder.escapeAndAppendComponent(appPlatform());
    builder.appendComponent("/apps");
    return builder.URL();
}

std::optional<pf::URL> TRLOnboardingOperation::appUpdateURL() const
{
    const std::optional<std::string> bundleIdentifier = appBundleIdentifier();
    // Without an identifier there is no app to address, so an update fails with the invalid URL
    // error, whereas a creation can still build its URL.
    if (!bundleIdentifier)
        return std::nullopt;
    TRLURLBuilder builder = TRLURLBuilder::URL(m_appEndpoint);
    builder.appendComponent("/spi/v1/platforms/");
    builder.escapeAndAppendComponent(appPlatform());
    builder.appendComponent("/apps/");
    // Only values that vary are escaped; the literal parts carry slashes that must stay
    // separators.
    builder.escapeAndAppendComponent(*bundleIdentifier);
    return builder.URL();
}

std::optional<pf::URLRequest>
TRLOnboardingOperation::onboardingRequestForAppCreate(bool create) const
{
    const std::optional<pf::URL> url = create ? appCreateURL() : appUpdateURL();
    if (!url)
        return std::nullopt;
    pf::URLRequest request = mutableRequestWithDefaultHTTPHeaderFieldsAndTimeout(*url);
    // The method has to agree with the URL chosen above: POST to the collection, PUT to the single
    // app.
    request.setHTTPMethod(create ? "POST" : "PUT");
    return request;
}

// Uses the onboarding domain, not the one TRLNetworkResponseHandler gives its errors. Errors from
// the client or a lost client reach the delegate in their own domains.
pf::Error TRLOnboardingOperation::errorForCode(long code, pf::Dictionary userInfo)
{
    return pf::Error(kTRLSDKOnboardingErrorDomain, code, std::move(userInfo));
}

std::optional<std::string> TRLOnboardingOperation::appBundleIdentifier()
{
    return TRLEscapedBundleIdentifier();
}

std::optional<std::string> TRLOnboardingOperation::appName()
{
    return TRLApplicationName();
}

std::optional<std::string> TRLOnboardingOperation::appBuildVersion()
{
    return TRLApplicationBuildVersion();
}

std::optional<std::string> TRLOnboardingOperation::appDisplayVersion()
{
    return TRLApplicationDisplayVersion();
}

int TRLOnboardingOperation::appInstallSource()
{
    return TRLApplicationInstallationSource();
}

// Every path through beginAppConfigure ends here, either directly or through the client's
// callback. The error is stored first, so it is in place when the delegate receives the operation,
// and finishing comes last, after the delegate has returned. If the delegate is gone, the
// operation still finishes.
void TRLOnboardingOperation::complete(const pf::OptError &error)
{
    m_error = error;
    if (const auto delegate = m_delegate.lock()) {
        if (m_shouldCreate)
            delegate->onboardingOperationDidCompleteAppCreation(*this, error);
        else
            delegate->onboardingOperationDidCompleteAppUpdate(*this, error);
    }
    finishWithError(error);
}
