#pragma once

#include "pf/Error.h"
#include "pf/OperationQueue.h"
#include "pf/URLRequest.h"

#include <memory>
#include <optional>
#include <string>

class FLTFileManager;
class FLTInternalReport;
class FLTNetworkClient;
class FLTSettings;

// What the submission pipeline asks of the crash reporting controller.
class FLTReportsControllerDelegate
{
public:
    virtual ~FLTReportsControllerDelegate() = default;
    virtual std::shared_ptr<FLTSettings> settingsForReportsController() = 0;
    virtual std::string APIKeyForReportsController() = 0;
    // The escaped bundle identifier.
    virtual std::string bundleIdentifierForReportsController() = 0;
    virtual void reportsControllerDidCompletePackageSubmission(const std::string &packagePath,
                                                               const pf::OptError &error)
        = 0;
    // Optional: that every submission has ended. The pipeline itself never
    // sends it.
    virtual void reportsControllerDidCompleteAllSubmissions() { }
};

// Turns a report of an earlier run into an uploaded package: moves it into
// "processing", symbolicates it, packages it into "prepared", removes the
// processing directory and hands the package to the upload client. A
// failure leaves the report in the state where it stopped, for the next
// start. Called on the controller's work queue, or for an urgent report on
// the thread that starts the kit; processing and packaging run within the
// call, only the upload goes on elsewhere.
class FLTReportsController
{
public:
    static inline const char *const kUserAgent = "Faultline Mac SDK/3.8.6";
    static inline const char *const kDeveloperToken = "3c9a1e57b02d84f6a9c0e3d17b5f28a4c6e91d03";

    FLTReportsController(std::shared_ptr<pf::OperationQueue> queue,
                         std::weak_ptr<FLTReportsControllerDelegate> delegate,
                         std::shared_ptr<FLTNetworkClient> client,
                         std::shared_ptr<FLTFileManager> fileManager);

    std::optional<pf::URL> reportURL() const;
    pf::URLRequest mutableRequest(const pf::URL &url, double timeout) const;
    // A request to the kit's services: never from a cache, with the kit's
    // identifying and content headers and the API key.
    static pf::URLRequest kitRequest(const pf::URL &url, double timeout, const std::string &apiKey);
    // Content-Type (the package's name is its boundary) and Content-Length.
    bool fillInRequest(pf::URLRequest &request, const std::string &packagePath) const;

    bool prepareAndSubmitReport(const std::shared_ptr<FLTInternalReport> &report, bool urgent,
                                bool processing);
    bool uploadPackagedReportAtPath(const std::string &packagePath, bool urgent);
    bool submitPackageMultipartMimeAtPath(const std::string &packagePath, bool synchronously);
    bool cleanUpSubmittedReportAtPath(const std::string &packagePath);
    void reportUploadAtPathCompleted(const std::string &packagePath, const pf::OptError &error);

    const std::shared_ptr<FLTNetworkClient> &networkClient() const { return m_networkClient; }

private:
    std::shared_ptr<FLTSettings> settings() const;

    std::weak_ptr<FLTReportsControllerDelegate> m_delegate;
    std::shared_ptr<pf::OperationQueue> m_operationQueue;
    std::shared_ptr<FLTNetworkClient> m_networkClient;
    std::shared_ptr<FLTFileManager> m_fileManager;
};
