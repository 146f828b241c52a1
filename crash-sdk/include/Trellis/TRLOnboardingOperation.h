#pragma once

#include "Trellis/TRLNetworkOperation.h"

#include "pf/Error.h"
#include "pf/OutputStream.h"
#include "pf/URL.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

class TRLApplicationIdentiferModel;
class TRLMultipartMimeStreamEncoder;
class TRLNetworkClient;
class TRLOnboardingOperation;

inline constexpr const char *kTRLSDKOnboardingErrorDomain = "TRLSDKOnboardingErrorDomain";

class TRLOnboardingOperationDelegate
{
public:
    virtual ~TRLOnboardingOperationDelegate() = default;
    // One of the two is called once, before the operation finishes.
    virtual void onboardingOperationDidCompleteAppCreation(TRLOnboardingOperation &operation,
                                                           const pf::OptError &error)
        = 0;
    virtual void onboardingOperationDidCompleteAppUpdate(TRLOnboardingOperation &operation,
                                                         const pf::OptError &error)
        = 0;
};

// Registers the application with the onboarding service (a multipart POST,
// tried up to eleven times) or updates its record (a PUT, tried at most
// twice). Every outcome reaches the delegate, a failure to encode the form
// too, so its owner can always close the session.
class TRLOnboardingOperation : public TRLNetworkOperation
{
public:
    static constexpr unsigned kCreateRetryLimit = 10;
    static constexpr unsigned kUpdateRetryLimit = 1;

    using KitVersions = std::map<std::string, std::string>;

    // Empty without an API key.
    static std::shared_ptr<TRLOnboardingOperation>
    create(std::weak_ptr<TRLOnboardingOperationDelegate> delegate, bool shouldCreate,
           std::optional<std::string> apiKey, KitVersions kitVersionsByKitBundleIdentifier,
           std::shared_ptr<TRLApplicationIdentiferModel> appIdentifierModel,
           std::string endpointString, std::weak_ptr<TRLNetworkClient> networkClient);

    TRLOnboardingOperation(std::weak_ptr<TRLOnboardingOperationDelegate> delegate,
                           bool shouldCreate, std::string apiKey,
                           KitVersions kitVersionsByKitBundleIdentifier,
                           std::shared_ptr<TRLApplicationIdentiferModel> appIdentifierModel,
                           std::string endpointString,
                           std::weak_ptr<TRLNetworkClient> networkClient);

    void main() override;
    void beginAppConfigure();

    // <endpoint>/spi/v1/platforms/mac/apps
    std::optional<pf::URL> appCreateURL() const;
    // <endpoint>/spi/v1/platforms/mac/apps/<bundle id>
    std::optional<pf::URL> appUpdateURL() const;
    // POST to the create URL, or PUT to the update URL; nullopt when that
    // URL cannot be made.
    std::optional<pf::URLRequest> onboardingRequestForAppCreate(bool create) const;
    static pf::Error errorForCode(long code, pf::Dictionary userInfo = {});

    // Writes the form's fields, in order, through the encoder.
    void writeFormFields(TRLMultipartMimeStreamEncoder &encoder) const;
    // The five icon fields, when the icon has data and a hash.
    void writeIconFields(TRLMultipartMimeStreamEncoder &encoder) const;

    static std::optional<std::string> appBundleIdentifier();
    static std::string appPlatform() { return "mac"; }
    static std::optional<std::string> appName();
    static std::optional<std::string> appBuildVersion();
    static std::optional<std::string> appDisplayVersion();
    static int appInstallSource();

    bool shouldCreate() const { return m_shouldCreate; }
    const pf::OptError &error() const { return m_error; }
    const std::string &appEndpoint() const { return m_appEndpoint; }
    const KitVersions &kitVersionsByKitBundleIdentifier() const { return m_kitVersions; }

protected:
    // Where the form is encoded: memory (tests hand in streams that fail).
    virtual std::shared_ptr<pf::OutputStream> makeFormStream() const;

private:
    void complete(const pf::OptError &error);

    bool m_shouldCreate;
    pf::OptError m_error;
    std::shared_ptr<TRLApplicationIdentiferModel> m_appIdentifierModel;
    std::string m_appEndpoint;
    std::weak_ptr<TRLOnboardingOperationDelegate> m_delegate;
    std::weak_ptr<TRLNetworkClient> m_networkClient;
    KitVersions m_kitVersions;
};
