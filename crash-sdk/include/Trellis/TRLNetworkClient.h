#pragma once

#include "Trellis/FLTURLSession.h"
#include "Trellis/TRLNetworkResponseHandler.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pf {
class Certificate;
class DispatchQueue;
class OperationQueue;
} // namespace pf

class FLTURLSessionConfiguration;
class TRLCertificatePinner;

// Runs one request on a session of its own and, while the outcome is
// retryable, runs it again after a growing, jittered wait until the retry
// limit is reached: a request is tried at most limit + 1 times, and its
// handler is called exactly once.
//
// The wait before a retry is max(2 s, Retry-After) raised to the tries made
// (at least 1), times a jitter in [0.9, 1.1), at most one hour. Retries of a
// client whose session was invalidated end with NSURLErrorDomain -999.
//
// Handlers run on the task's queue; retries are scheduled through the
// client's scheduler (by default the global queue). The client answers its
// session's server-trust challenges: in SDK debug mode, or without pinned
// certificates, by the system's rules, else through its pinner. Destroying
// the client lets running tasks finish and invalidates its session; a
// pending retry keeps the client alive until it has started.
class TRLNetworkClient : public std::enable_shared_from_this<TRLNetworkClient>
{
public:
    using DataCompletion = std::function<void(
        const std::optional<pf::Data> &data, const std::shared_ptr<const pf::URLResponse> &response,
        const pf::OptError &error)>;
    // The location is a file that is removed once the handler returns.
    using DownloadCompletion = std::function<void(
        const std::optional<std::string> &location,
        const std::shared_ptr<const pf::URLResponse> &response, const pf::OptError &error)>;
    using Block = std::function<void()>;
    // Runs the block after so many seconds.
    using Scheduler = std::function<void(double seconds, Block block)>;
    // A uniform number in [0, 1).
    using UniformSource = std::function<double()>;

    static constexpr unsigned kDefaultRetryLimit = 10;
    static constexpr double kMinimumRetryBase = 2.0;
    static constexpr double kMaximumRetryDelay = 3600.0;

    // What tests replace: the retry scheduler and the jitter's source.
    struct Seams
    {
        Scheduler scheduler;
        UniformSource uniform;
    };
    // What an empty seam stands for: the global dispatch queue's `after`,
    // and a generator seeded from the kernel's random source. Other kits
    // that wait and jitter share them.
    static void defaultScheduler(double seconds, Block block);
    static double defaultUniform();

    static std::shared_ptr<TRLNetworkClient> create();
    static std::shared_ptr<TRLNetworkClient> create(std::shared_ptr<pf::OperationQueue> queue);
    static std::shared_ptr<TRLNetworkClient>
    create(std::shared_ptr<pf::OperationQueue> queue,
           std::optional<std::vector<std::shared_ptr<pf::Certificate>>> pinnedCertificates);
    // A client whose challenges `pinner` answers (none: the system's rules).
    static std::shared_ptr<TRLNetworkClient> create(std::shared_ptr<pf::OperationQueue> queue,
                                                    std::shared_ptr<TRLCertificatePinner> pinner);
    // nullptr when no session could be made.
    static std::shared_ptr<TRLNetworkClient>
    create(const std::shared_ptr<FLTURLSessionConfiguration> &configuration,
           std::shared_ptr<pf::OperationQueue> queue,
           std::optional<std::vector<std::shared_ptr<pf::Certificate>>> pinnedCertificates,
           Seams seams = {});
    static std::shared_ptr<TRLNetworkClient>
    create(const std::shared_ptr<FLTURLSessionConfiguration> &configuration,
           std::shared_ptr<pf::OperationQueue> queue, std::shared_ptr<TRLCertificatePinner> pinner,
           Seams seams = {});

    ~TRLNetworkClient();

    const std::shared_ptr<TRLCertificatePinner> &certPinner() const { return m_pinner; }
    const std::shared_ptr<FLTURLSession> &session() const { return m_session; }

    void startDataTask(const pf::URLRequest &request, unsigned retryLimit, unsigned tries,
                       DataCompletion completion);
    void startDataTask(const pf::URLRequest &request, unsigned retryLimit,
                       DataCompletion completion);
    void startDataTask(const pf::URLRequest &request, DataCompletion completion);
    void startDownloadTask(const pf::URLRequest &request, unsigned retryLimit, unsigned tries,
                           DownloadCompletion completion);
    void startDownloadTask(const pf::URLRequest &request, unsigned retryLimit,
                           DownloadCompletion completion);
    void startDownloadTask(const pf::URLRequest &request, DownloadCompletion completion);

    // Cancels every running task and makes the session unusable.
    void invalidateAndCancel();

    double randomDouble(double min, double max) const;
    // In [0.9, 1.1) (the bounds are single-precision constants).
    double generateRandomJitter() const;
    double computeDelay(const pf::URLResponse *response, unsigned retryCount) const;
    void runAfterRetryValue(const pf::URLResponse *response, unsigned attempts,
                            const std::shared_ptr<pf::DispatchQueue> &queue, Block block) const;
    // Through the client's scheduler.
    void runAfterRetryValue(const pf::URLResponse *response, unsigned attempts, Block block) const;

    // The session delegate's trust decision.
    void didReceiveChallenge(FLTURLSession &session,
                             const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge,
                             const FLTURLSessionDelegate::ChallengeCompletion &completion) const;

    TRLNetworkClient(std::shared_ptr<TRLCertificatePinner> pinner, Seams seams);

private:
    template<typename Payload>
    using Completion
        = std::function<void(const std::optional<Payload> &,
                             const std::shared_ptr<const pf::URLResponse> &, const pf::OptError &)>;
    // One try of a request, through the task that makeTask makes.
    template<typename Payload, typename MakeTask>
    void run(const pf::URLRequest &request, unsigned retryLimit, unsigned tries,
             Completion<Payload> completion, MakeTask makeTask);
    // What a finished try comes to: the final outcome, with the try's
    // payload and response or without them, or another try.
    struct Verdict
    {
        enum class Kind { Report, ReportWithoutPayload, Retry };
        Kind kind = Kind::Report;
        pf::OptError error;
    };
    Verdict conclude(const pf::URLRequest &request, unsigned retryLimit, unsigned tries,
                     const std::shared_ptr<const pf::URLResponse> &response,
                     const pf::OptError &error) const;
    void scheduleRetry(const pf::URLResponse *response, unsigned attempts, Block retry);

    std::shared_ptr<TRLCertificatePinner> m_pinner;
    std::shared_ptr<FLTURLSession> m_session;
    Seams m_seams;
    std::mutex m_mutex;
    // Retries waiting for their time; invalidateAndCancel() starts them at
    // once, so that they end (with -999) without the wait.
    std::vector<std::shared_ptr<Block>> m_pendingRetries;
};
