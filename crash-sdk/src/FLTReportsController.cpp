/*
 * Takes a crash report from its directory to an upload. A report is optionally moved to the
 * processing directory and symbolicated, then packaged into a single file; its directory is
 * deleted and the package goes to the network client with a request built for it. Each stage can
 * stop the chain by returning false, which leaves on disk what the earlier stages made. Endpoint,
 * switches, app identifier and API key are looked up through a weakly held delegate at the time of
 * use. When an upload ends, the package is deleted on success and kept on error.
 */
#include "Faultline/FLTReportsController.h"

#include "Faultline/FLTFileManager.h"
#include "Faultline/FLTInternalReport.h"
#include "Faultline/FLTNetworkClient.h"
#include "Faultline/FLTPackageReportOperation.h"
#include "Faultline/FLTProcessReportOperation.h"
#include "Faultline/FLTSettings.h"
#include "Faultline/FLTSymbolResolver.h"
#include "Faultline/FLTUtilities.h"
#include "Faultline/Faultline.h"
#include "Trellis/TRLLog.h"
#include "Trellis/TRLMultipartMimeStreamEncoder.h"
#include "Trellis/TRLURLBuilder.h"

#include "pf/HostInfo.h"

namespace {

constexpr const char *kReports = "Faultline:Crash:Reports";
constexpr double kBackgroundTimeout = 10.0;
constexpr double kSynchronousTimeout = 2.0;

// Cuts the directory first, so a dot in a directory name is not taken for an extension. Only the
// last extension goes: "/a.b/c.d.tmp" gives "c.d", and a name without a dot comes back whole.
std::string fileStem(const std::string &path)
{
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace

FLTReportsController::FLTReportsController(std::shared_ptr<pf::OperationQueue> queue,
                                           std::weak_ptr<FLTReportsControllerDelegate> delegate,
                                           std::shared_ptr<FLTNetworkClient> client,
                                           std::shared_ptr<FLTFileManager> fileManager)
    : m_delegate(std::move(delegate))
    , m_operationQueue(std::move(queue))
    , m_networkClient(std::move(client))
    , m_fileManager(std::move(fileManager))
{ }

// Does not return null: without a delegate, or when it has no settings, an object with no
// downloaded dictionary stands in, and the local configuration and built-in defaults still answer.
std::shared_ptr<FLTSettings> FLTReportsController::settings() const
{
    auto delegate = m_delegate.lock();
    auto settings = delegate ? delegate->settingsForReportsController() : nullptr;
    return settings ? settings : std::make_shared<FLTSettings>(nullptr);
}

std::optional<pf::URL> FLTReportsController::reportURL() const
{
    auto delegate = m_delegate.lock();
    TRLURLBuilder builder = TRLURLBuilder::URL(settings()->reportsEndpoint());
    builder.appendComponent("/sdk-api/v1/platforms/");
    builder.appendComponent("mac");
    builder.appendComponent("/apps/");
    // With the delegate gone the identifier is empty, and the URL is still built.
    builder.appendComponent(delegate ? delegate->bundleIdentifierForReportsController() : "");
    builder.appendComponent("/reports");
    return builder.URL();
}

pf::URLRequest FLTReportsController::mutableRequest(const pf::URL &url, double timeout) const
{
    auto delegate = m_delegate.lock();
    return kitRequest(url, timeout, delegate ? delegate->APIKeyForReportsController() : "");
}

// Takes the API key as an argument and does not ask the delegate, so a caller can build a request
// with a key of its own.
pf::URLRequest FLTReportsController::kitRequest(const pf::URL &url, double timeout,
                                                const std::string &apiKey)
{
    pf::URLRequest request(url, pf::URLRequestCachePolicy::ReloadIgnoringLocalCacheData, timeout);
    const std::string locale = pf::HostInfo::localeIdentifier();
    request.setValue(kUserAgent, "User-Agent");
    request.setValue("application/json", "Accept");
    request.setValue("utf-8", "Accept-Charset");
    request.setValue(locale, "Accept-Language");
    request.setValue(locale, "Content-Language");
    request.setValue(kDeveloperToken, "X-Faultline-Developer-Token");
    request.setValue(Faultline::bundleIdentifier(), "X-Faultline-API-Client-Id");
    request.setValue(Faultline::kitDisplayVersion(), "X-Faultline-API-Client-Display-Version");
    request.setValue(Faultline::kitBuildVersion(), "X-Faultline-API-Client-Build-Version");
    request.setValue(apiKey, "X-Faultline-API-Key");
    return request;
}

bool FLTReportsController::fillInRequest(pf::URLRequest &request,
                                         const std::string &packagePath) const
{
    // The package is sent as the request body just as it lies on disk, so its size becomes the
    // Content-Length and the file must not change between here and the upload.
    const auto size = m_fileManager->fileSizeAtPath(packagePath);
    if (!size) {
        TRLLog(TRLLogLevel::Error, kReports, "Could not determine size of multipart mime file");
        return false;
    }
    // The boundary is taken from the file's name, so a package must be named after the boundary
    // used inside it. Renaming the file would leave the receiver unable to split the parts.
    request.setValue(TRLMultipartMimeStreamEncoder::contentTypeHTTPHeaderValueWithBoundary(
                         fileStem(packagePath)),
                     "Content-Type");
    request.setValue(std::to_string(*size), "Content-Length");
    return true;
}

// Returns true only when an upload has been started. A report that fails after the move stays in
// the processing directory, and its path already points there.
bool FLTReportsController::prepareAndSubmitReport(const std::shared_ptr<FLTInternalReport> &report,
                                                  bool urgent, bool processing)
{
    if (processing) {
        if (!m_fileManager->moveItemAtPath(report->path(), m_fileManager->processingPath())) {
            TRLLog(TRLLogLevel::Error, kReports, "Unable to move report for processing");
            return false;
        }
        // Must follow the move and come before symbolication: that step, the packaging and the
        // final removal all find the directory through the report's path.
        report->setPath(FLTJoinPath(m_fileManager->processingPath(), report->directoryName()));
        FLTProcessReportOperation(report, std::make_shared<FLTSymbolResolver>()).start();
    }
    if (!settings()->shouldPackageReports()) {
        TRLLog(TRLLogLevel::Error, kReports, "Report packaging disabled");
        return false;
    }
    // finalPath() is read straight after start(), so the operation has to finish its work within
    // that call.
    FLTPackageReportOperation package(report, m_fileManager);
    package.start();
    if (!package.finalPath()) {
        TRLLog(TRLLogLevel::Error, kReports, "Unable to package report");
        return false;
    }
    // The directory goes only once a package exists, so a failed packaging loses nothing. Failing
    // to remove it is logged but does not hold up the submission.
    if (!m_fileManager->removeItemAtPath(report->path()))
        TRLLog(TRLLogLevel::Error, kReports, "Unable to remove a processing item");
    TRLLog(TRLLogLevel::Info, kReports, "Packaged report with id '%s' for submission",
           report->identifier().c_str());
    return uploadPackagedReportAtPath(*package.finalPath(), urgent);
}

bool FLTReportsController::uploadPackagedReportAtPath(const std::string &packagePath, bool urgent)
{
    // Checked apart from packaging, so with submission switched off a finished package remains on
    // disk.
    if (!settings()->shouldSubmitReports()) {
        TRLLog(TRLLogLevel::Error, kReports, "Submission disabled");
        return false;
    }
    TRLLog(TRLLogLevel::Debug, kReports, "Submitting report%s", urgent ? " as urgent" : "");
    return submitPackageMultipartMimeAtPath(packagePath, urgent);
}

bool FLTReportsController::submitPackageMultipartMimeAtPath(const std::string &packagePath,
                                                            bool synchronously)
{
    TRLLog(TRLLogLevel::Debug, kReports, "Submitting %s %s", synchronously ? "sync" : "async",
           packagePath.c_str());
    // Packages are only ever written as regular files: a link put in the
    // place of one is not followed to send another file, and what is no
    // package is not tried again on every start.
    if (m_fileManager->isOtherThanRegularFileAtPath(packagePath)) {
        TRLLog(TRLLogLevel::Error, kReports, "Removing %s: not a packaged report",
               packagePath.c_str());
        m_fileManager->removeItemAtPath(packagePath);
        return false;
    }
    const auto size = m_fileManager->fileSizeAtPath(packagePath);
    // An unknown size and a size of zero both end here, but only the empty file is deleted; one
    // whose size could not be read is left in place.
    if (!size || *size == 0) {
        TRLLog(TRLLogLevel::Debug, kReports, "Already-submitted report being ignored");
        // Otherwise listed again at every start.
        if (size)
            m_fileManager->removeEmptyPackage(packagePath);
        return false;
    }
    // The short limit applies only when the caller waits and the client cannot carry on in the
    // background. A synchronous upload with background support gets 10.0, one without gets 2.0,
    // and an asynchronous one gets 10.0 either way.
    const double timeout = synchronously && !m_networkClient->supportsBackgroundRequests()
        ? kSynchronousTimeout
        : kBackgroundTimeout;
    const auto url = reportURL();
    if (!url)
        return false;
    pf::URLRequest request = mutableRequest(*url, timeout);
    request.setHTTPMethod("POST");
    if (!fillInRequest(request, packagePath))
        return false;
    m_networkClient->startUploadRequest(request, packagePath, synchronously);
    // Says only that the upload was handed to the client, not that it arrived. The package has to
    // stay on disk until completion is reported.
    return true;
}

bool FLTReportsController::cleanUpSubmittedReportAtPath(const std::string &packagePath)
{
    return m_fileManager->removeItemAtPath(packagePath);
}

void FLTReportsController::reportUploadAtPathCompleted(const std::string &packagePath,
                                                       const pf::OptError &error)
{
    TRLLog(TRLLogLevel::Debug, kReports, "completed submission of %s", packagePath.c_str());
    // After an error the package is kept, so the report is not lost. The delegate is told in both
    // cases, and only after the removal was tried.
    if (!error && !cleanUpSubmittedReportAtPath(packagePath))
        TRLLog(TRLLogLevel::Error, kReports, "Unable to remove packaged submission");
    if (auto delegate = m_delegate.lock())
        delegate->reportsControllerDidCompletePackageSubmission(packagePath, error);
}
