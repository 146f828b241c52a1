/*
 * Downloads the settings document, checks that it parses and puts it in place of the stored one.
 * main() hands a request to the network client, whose callback passes the downloaded file to
 * storeDownloadedFile(). The outcome, good or bad, goes through complete(), which tells the
 * delegate and then finishes the operation. Client and delegate are held weakly, so either may be
 * gone by the time it is needed.
 */
#include "Trellis/TRLDownloadAndSaveSettingsOperation.h"

#include "Trellis/TRLHelpers.h"
#include "Trellis/TRLLog.h"
#include "Trellis/TRLNetworkClient.h"
#include "Trellis/TRLSettings.h"

#include "pf/Files.h"
#include "pf/URLError.h"

#include <cerrno>
#include <cstdio>

namespace {

constexpr const char *kLogCategory = "Trellis";

// Applied once, in the constructor: a later change of the collection setting does not affect an
// operation that already exists.
std::optional<std::string> keptAdvertisingToken(std::optional<std::string> token)
{
    if (TRLShouldCollectDeviceIdentifiers())
        return token;
    TRLLog(TRLLogLevel::Debug, kLogCategory, "Suppressing device identifier reporting");
    return std::nullopt;
}

} // namespace

// Null without an API key. Objects have to be owned by a shared_ptr, as main() calls
// shared_from_this().
std::shared_ptr<TRLDownloadAndSaveSettingsOperation> TRLDownloadAndSaveSettingsOperation::create(
    std::optional<std::string> apiKey,
    std::weak_ptr<TRLDownloadAndSaveSettingsOperationDelegate> delegate, pf::URL settingsURL,
    std::string settingsDirectoryPath, std::string settingsFilePath, std::string installIdentifier,
    std::optional<std::string> advertisingToken, std::weak_ptr<TRLNetworkClient> networkClient)
{
    if (!apiKey)
        return nullptr;
    return std::make_shared<TRLDownloadAndSaveSettingsOperation>(
        std::move(*apiKey), std::move(delegate), std::move(settingsURL),
        std::move(settingsDirectoryPath), std::move(settingsFilePath), std::move(installIdentifier),
        std::move(advertisingToken), std::move(networkClient));
}

TRLDownloadAndSaveSettingsOperation::TRLDownloadAndSaveSettingsOperation(
    std::string apiKey, std::weak_ptr<TRLDownloadAndSaveSettingsOperationDelegate> delegate,
    pf::URL settingsURL, std::string settingsDirectoryPath, std::string settingsFilePath,
    std::string installIdentifier, std::optional<std::string> advertisingToken,
    std::weak_ptr<TRLNetworkClient> networkClient)
    : TRLNetworkOperation(std::move(apiKey))
    , m_delegate(std::move(delegate))
    , m_settingsURL(std::move(settingsURL))
    , m_settingsDirectoryPath(std::move(settingsDirectoryPath))
    , m_settingsFilePath(std::move(settingsFilePath))
    , m_installIdentifier(std::move(installIdentifier))
    , m_advertisingToken(keptAdvertisingToken(std::move(advertisingToken)))
    , m_networkClient(std::move(networkClient))
{ }

pf::URLRequest
TRLDownloadAndSaveSettingsOperation::mutableRequestWithDefaultHTTPHeaderFieldsAndTimeout(
    const pf::URL &url) const
{
    pf::URLRequest request
        = TRLNetworkOperation::mutableRequestWithDefaultHTTPHeaderFieldsAndTimeout(url);
    request.setHTTPMethod("GET");
    request.setValue("application/json", "Accept");
    request.setValue(m_installIdentifier, "X-Faultline-Installation-ID");
    if (const auto model = TRLHostModelName())
        request.setValue(*model, "X-Faultline-Device-Model");
    if (const auto build = TRLOSBuildVersion())
        request.setValue(*build, "X-Faultline-OS-Build-Version");
    request.setValue(TRLOSDisplayVersion(), "X-Faultline-OS-Display-Version");
    request.setValue(kTRLSDKDisplayVersion, "X-Faultline-API-Client-Version");
    // Without a token, or with an empty one, the header is left out rather than sent blank.
    if (m_advertisingToken && !m_advertisingToken->empty())
        request.setValue(*m_advertisingToken, "X-Faultline-Advertising-Token");
    return request;
}

void TRLDownloadAndSaveSettingsOperation::main()
{
    const std::shared_ptr<TRLNetworkClient> client = m_networkClient.lock();
    if (!client) {
        // A client that is gone counts as a cancellation; the operation must still complete, or
        // whoever waits for it would wait forever.
        complete(pf::Error(pf::kURLErrorDomain, pf::URLErrorCancelled));
        return;
    }
    // Captured by the callback, this keeps the operation alive until the download has been dealt
    // with.
    auto self = std::static_pointer_cast<TRLDownloadAndSaveSettingsOperation>(shared_from_this());
    client->startDownloadTask(
        mutableRequestWithDefaultHTTPHeaderFieldsAndTimeout(m_settingsURL), kRetryLimit,
        [self](const std::optional<std::string> &location,
               const std::shared_ptr<const pf::URLResponse> &, const pf::OptError &error) {
            if (error || !location) {
                // A download that brings neither a file nor an error must not pass for a success,
                // so it gets an error of its own.
                self->complete(error ? error : pf::Error(pf::kURLErrorDomain, pf::URLErrorUnknown));
                return;
            }
            pf::OptError storeError = self->storeDownloadedFile(*location);
            if (storeError)
                TRLLog(TRLLogLevel::Error, kLogCategory, "Unable to complete settings download %s",
                       storeError->localizedDescription().c_str());
            self->complete(storeError);
        });
}

// An empty result means success. Until the rename the stored settings are untouched, and the other
// files are cleared away only after it.
pf::OptError
TRLDownloadAndSaveSettingsOperation::storeDownloadedFile(const std::string &location) const
{
    pf::OptError error;
    const std::optional<pf::Data> body = pf::files::readFile(location, &error);
    // The parsed result is dropped; parsing serves as a test, so that a malformed document does
    // not replace a good one. Both calls must fill in error when they fail, since an empty one
    // reads as success.
    if (!body || !TRLSettings::parseSettings(*body, &error))
        return error;
    if ((error = pf::files::createDirectory(m_settingsDirectoryPath, true)))
        return error;
    // Moved in under a name of its own first (copied when the download
    // lies on another file system), then renamed over the old file in one
    // step: a failure on the way leaves the old settings as they were.
    const std::string staging
        = pf::files::uniqueTemporaryPath(m_settingsDirectoryPath, ".settings.");
    if ((error = pf::files::moveItem(location, staging)))
        return error;
    if (std::rename(staging.c_str(), m_settingsFilePath.c_str()) != 0) {
        // errno is read before removeItem(), whose own system calls could overwrite it.
        error = pf::Error::posix(errno, m_settingsFilePath);
        pf::files::removeItem(staging);
        return error;
    }
    removeOtherFiles();
    return std::nullopt;
}

// Removes whatever else lies in the settings directory, such as staging files from interrupted
// runs, so nothing unrelated may be kept there.
void TRLDownloadAndSaveSettingsOperation::removeOtherFiles() const
{
    const auto entries = pf::files::contentsOfDirectory(m_settingsDirectoryPath);
    if (!entries)
        return;
    for (const std::string &entry : *entries) {
        const std::string path = m_settingsDirectoryPath + "/" + entry;
        // Compared as text, so the file path must be the directory path, one slash and the name.
        // With directory "/c/s", "/c/s/a.json" matches and is kept; given as "/c/s/", the entry
        // becomes "/c/s//a.json" and the new file itself would be removed.
        if (path != m_settingsFilePath)
            pf::files::removeItem(path);
    }
}

// m_error is set first so that the delegate finds it in place, and the delegate hears before
// finishWithError() runs the completion and ends the operation. Call it once per run:
// finishWithError() ignores a repeat, but the delegate would be told again.
void TRLDownloadAndSaveSettingsOperation::complete(const pf::OptError &error)
{
    m_error = error;
    if (const auto delegate = m_delegate.lock())
        delegate->operationDidDownloadAndSaveSettings(*this, error);
    finishWithError(error);
}
