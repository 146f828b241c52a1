#pragma once

#include "Trellis/TRLNetworkOperation.h"

#include "pf/Error.h"
#include "pf/URL.h"

#include <memory>
#include <optional>
#include <string>

class TRLDownloadAndSaveSettingsOperation;
class TRLNetworkClient;

class TRLDownloadAndSaveSettingsOperationDelegate
{
public:
    virtual ~TRLDownloadAndSaveSettingsOperationDelegate() = default;
    // Called once, on the network client's callback queue, before the
    // operation finishes; no error when the new settings are stored.
    virtual void operationDidDownloadAndSaveSettings(TRLDownloadAndSaveSettingsOperation &operation,
                                                     const pf::OptError &error)
        = 0;
};

// Fetches the settings and stores them as the settings file.
//
// Only a body that parses as a JSON object replaces the stored file, and it
// replaces it in one rename, so readers see the old settings or the new ones,
// never none or a mix. A body that is no JSON object, or a file that cannot
// be put in place, keeps the old settings and is reported as the error.
// The directory's other files are removed only once the new file is in place.
class TRLDownloadAndSaveSettingsOperation : public TRLNetworkOperation
{
public:
    static constexpr unsigned kRetryLimit = 1;

    // Empty without an API key.
    static std::shared_ptr<TRLDownloadAndSaveSettingsOperation>
    create(std::optional<std::string> apiKey,
           std::weak_ptr<TRLDownloadAndSaveSettingsOperationDelegate> delegate, pf::URL settingsURL,
           std::string settingsDirectoryPath, std::string settingsFilePath,
           std::string installIdentifier, std::optional<std::string> advertisingToken,
           std::weak_ptr<TRLNetworkClient> networkClient);

    TRLDownloadAndSaveSettingsOperation(
        std::string apiKey, std::weak_ptr<TRLDownloadAndSaveSettingsOperationDelegate> delegate,
        pf::URL settingsURL, std::string settingsDirectoryPath, std::string settingsFilePath,
        std::string installIdentifier, std::optional<std::string> advertisingToken,
        std::weak_ptr<TRLNetworkClient> networkClient);

    // The default request (headers, 10 s, cache ignored) as a GET of JSON
    // with the installation, host and SDK headers.
    pf::URLRequest mutableRequestWithDefaultHTTPHeaderFieldsAndTimeout(const pf::URL &url) const;

    void main() override;

    // Puts the downloaded file in place as the settings file; the error
    // when its content is no JSON object or it cannot be moved.
    pf::OptError storeDownloadedFile(const std::string &location) const;

    const pf::OptError &error() const { return m_error; }
    const pf::URL &settingsURL() const { return m_settingsURL; }
    const std::string &settingsDirectoryPath() const { return m_settingsDirectoryPath; }
    const std::string &settingsFilePath() const { return m_settingsFilePath; }
    const std::string &installIdentifier() const { return m_installIdentifier; }
    // Kept only when device identifiers may be sent.
    const std::optional<std::string> &advertisingToken() const { return m_advertisingToken; }

private:
    void removeOtherFiles() const;
    void complete(const pf::OptError &error);

    std::weak_ptr<TRLDownloadAndSaveSettingsOperationDelegate> m_delegate;
    pf::OptError m_error;
    pf::URL m_settingsURL;
    std::string m_settingsDirectoryPath;
    std::string m_settingsFilePath;
    std::string m_installIdentifier;
    std::optional<std::string> m_advertisingToken;
    std::weak_ptr<TRLNetworkClient> m_networkClient;
};
