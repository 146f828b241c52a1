/*
 * Runs data and download requests on a URL session, repeats those that deserve another try after a
 * growing delay, and answers authentication challenges through an optional certificate pinner.
 * Both kinds of request go through run(), whose handler asks conclude() for a verdict and then
 * either reports to the caller or passes the next try to scheduleRetry(). Waiting retries are
 * listed under m_mutex, where either their timer or invalidateAndCancel() picks them up. Clients
 * must come from create(), which attaches the session and provides the shared ownership that run()
 * relies on.
 */
#include "Trellis/TRLNetworkClient.h"

#include "Trellis/FLTURLSessionConfiguration.h"
#include "Trellis/TRLCertificatePinner.h"
#include "Trellis/TRLDebugMode.h"

#include "pf/DispatchQueue.h"
#include "pf/URLError.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <sys/random.h>

namespace {

// The session's delegate: it holds the pinner, not the client, so the
// session (which the client owns) never keeps the client alive.
class ClientSessionDelegate final : public FLTURLSessionDelegate
{
public:
    using FLTURLSessionDelegate::URLSession;

    explicit ClientSessionDelegate(std::shared_ptr<TRLCertificatePinner> pinner)
        : m_pinner(std::move(pinner))
    { }

    void URLSession(FLTURLSession &session,
                    const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge,
                    const ChallengeCompletion &completion) override
    {
        answerChallenge(m_pinner.get(), session, challenge, completion);
    }

    // Static, so that the session's delegate and the client's own didReceiveChallenge() decide by
    // the same rule.
    static void answerChallenge(const TRLCertificatePinner *pinner, FLTURLSession &session,
                                const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge,
                                const ChallengeCompletion &completion)
    {
        // In debug mode, or without a pinner, the decision is left to the session's default
        // handling. Each path either calls the completion or passes it on.
        if (TRLSDKDebugModeEnabled() || !pinner) {
            completion(FLTURLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
            return;
        }
        pinner->handleChallenge(challenge, session, completion);
    }

private:
    const std::shared_ptr<TRLCertificatePinner> m_pinner;
};

} // namespace

double TRLNetworkClient::defaultUniform()
{
    static std::mutex mutex;
    // Seeded once, on first use. If getrandom fails or returns too few bytes, random_device
    // supplies the seed instead.
    static std::mt19937_64 generator = [] {
        std::uint64_t seed = 0;
        if (getrandom(&seed, sizeof seed, 0) != sizeof seed)
            seed = std::random_device {}();
        return std::mt19937_64(seed);
    }();
    // The generator changes its state with every draw and is shared by all clients, so draws are
    // serialized.
    std::lock_guard lock(mutex);
    return std::generate_canonical<double, 53>(generator);
}

void TRLNetworkClient::defaultScheduler(double seconds, Block block)
{
    pf::DispatchQueue::global()->after(seconds, std::move(block));
}

std::shared_ptr<TRLNetworkClient> TRLNetworkClient::create()
{
    return create(nullptr);
}

std::shared_ptr<TRLNetworkClient>
TRLNetworkClient::create(std::shared_ptr<pf::OperationQueue> queue)
{
    return create(std::move(queue), std::nullopt);
}

std::shared_ptr<TRLNetworkClient> TRLNetworkClient::create(
    std::shared_ptr<pf::OperationQueue> queue,
    std::optional<std::vector<std::shared_ptr<pf::Certificate>>> pinnedCertificates)
{
    return create(FLTURLSessionConfiguration::defaultSessionConfiguration(), std::move(queue),
                  std::move(pinnedCertificates));
}

std::shared_ptr<TRLNetworkClient> TRLNetworkClient::create(
    const std::shared_ptr<FLTURLSessionConfiguration> &configuration,
    std::shared_ptr<pf::OperationQueue> queue,
    std::optional<std::vector<std::shared_ptr<pf::Certificate>>> pinnedCertificates, Seams seams)
{
    std::shared_ptr<TRLCertificatePinner> pinner;
    // An absent list means no pinning, while an empty list still creates a pinner, so the two are
    // not interchangeable.
    if (pinnedCertificates)
        pinner = std::make_shared<TRLCertificatePinner>(std::move(*pinnedCertificates));
    return create(configuration, std::move(queue), std::move(pinner), std::move(seams));
}

std::shared_ptr<TRLNetworkClient>
TRLNetworkClient::create(std::shared_ptr<pf::OperationQueue> queue,
                         std::shared_ptr<TRLCertificatePinner> pinner)
{
    return create(FLTURLSessionConfiguration::defaultSessionConfiguration(), std::move(queue),
                  std::move(pinner));
}

std::shared_ptr<TRLNetworkClient>
TRLNetworkClient::create(const std::shared_ptr<FLTURLSessionConfiguration> &configuration,
                         std::shared_ptr<pf::OperationQueue> queue,
                         std::shared_ptr<TRLCertificatePinner> pinner, Seams seams)
{
    // The client and the session's delegate share one pinner. The session can only be attached
    // after construction, which is why the constructor leaves it unset.
    auto client = std::make_shared<TRLNetworkClient>(pinner, std::move(seams));
    client->m_session = FLTURLSession::session(
        configuration, std::make_shared<ClientSessionDelegate>(pinner), std::move(queue));
    // run() uses the session without a check, so a client without one is not handed out.
    if (!client->m_session)
        return nullptr;
    return client;
}

TRLNetworkClient::TRLNetworkClient(std::shared_ptr<TRLCertificatePinner> pinner, Seams seams)
    : m_pinner(std::move(pinner)), m_seams(std::move(seams))
{
    // Empty seams are filled with the real timer and random source, so later calls need no test. A
    // caller can replace either one to control delays and jitter.
    if (!m_seams.scheduler)
        m_seams.scheduler = defaultScheduler;
    if (!m_seams.uniform)
        m_seams.uniform = defaultUniform;
}

// Running tasks and waiting retries hold a reference to the client, so it is not destroyed while
// they still need it. The session is missing only when create() gave up.
TRLNetworkClient::~TRLNetworkClient()
{
    if (m_session)
        m_session->finishTasksAndInvalidate();
}

void TRLNetworkClient::startDataTask(const pf::URLRequest &request, DataCompletion completion)
{
    startDataTask(request, kDefaultRetryLimit, 0, std::move(completion));
}

void TRLNetworkClient::startDataTask(const pf::URLRequest &request, unsigned retryLimit,
                                     DataCompletion completion)
{
    startDataTask(request, retryLimit, 0, std::move(completion));
}

// tries is the number of attempts already used up; starting above 0 leaves fewer retries within
// the same limit.
void TRLNetworkClient::startDataTask(const pf::URLRequest &request, unsigned retryLimit,
                                     unsigned tries, DataCompletion completion)
{
    run(request, retryLimit, tries, std::move(completion),
        [](FLTURLSession &session, const pf::URLRequest &r, DataCompletion handler) {
            // The cast to the common base type lets run() treat data and download tasks alike.
            return std::static_pointer_cast<FLTURLSessionTask>(
                session.dataTask(r, std::move(handler)));
        });
}

void TRLNetworkClient::startDownloadTask(const pf::URLRequest &request,
                                         DownloadCompletion completion)
{
    startDownloadTask(request, kDefaultRetryLimit, 0, std::move(completion));
}

void TRLNetworkClient::startDownloadTask(const pf::URLRequest &request, unsigned retryLimit,
                                         DownloadCompletion completion)
{
    startDownloadTask(request, retryLimit, 0, std::move(completion));
}

void TRLNetworkClient::startDownloadTask(const pf::URLRequest &request, unsigned retryLimit,
                                         unsigned tries, DownloadCompletion completion)
{
    run(request, retryLimit, tries, std::move(completion),
        [](FLTURLSession &session, const pf::URLRequest &r, DownloadCompletion handler) {
            return std::static_pointer_cast<FLTURLSessionTask>(
                session.downloadTask(r, std::move(handler)));
        });
}

// Makes one attempt; a retry calls it again with the same arguments and tries raised by one. The
// completion may be called before this returns, namely when no task could be made.
template<typename Payload, typename MakeTask>
void TRLNetworkClient::run(const pf::URLRequest &request, unsigned retryLimit, unsigned tries,
                           Completion<Payload> completion, MakeTask makeTask)
{
    // The handler keeps the client alive until the task has ended. This throws if the client is
    // not owned by a shared_ptr.
    auto self = shared_from_this();
    auto task = makeTask(
        *m_session, request,
        [self, request, retryLimit, tries, completion, makeTask](
            const std::optional<Payload> &payload,
            const std::shared_ptr<const pf::URLResponse> &response, const pf::OptError &error) {
            auto verdict = self->conclude(request, retryLimit, tries, response, error);
            switch (verdict.kind) {
            case Verdict::Kind::Report:
                // The payload and response go out as received, also when the verdict carries an
                // error.
                completion(payload, response, verdict.error);
                return;
            case Verdict::Kind::ReportWithoutPayload:
                // Retries have ended without a usable result, so the last try's payload and
                // response are withheld and only the error is passed on.
                completion(std::nullopt, nullptr, verdict.error);
                return;
            case Verdict::Kind::Retry:
                // The next try is made only when one is due: it copies the
                // request.
                self->scheduleRetry(response.get(), tries,
                                    [self, request, retryLimit, tries, completion, makeTask] {
                                        self->run(request, retryLimit, tries + 1, completion,
                                                  makeTask);
                                    });
                return;
            }
        });
    if (!task) {
        completion(std::nullopt, nullptr,
                   TRLNetworkResponseHandler::errorForCode(TRLNetworkErrorNoTask));
        return;
    }
    task->resume();
}

// Decides in a fixed order: first whether the response calls for a retry at all, then whether the
// limit allows one, then whether the session can still run it. A request out of tries thus reports
// the limit even if the session is invalidated as well.
TRLNetworkClient::Verdict
TRLNetworkClient::conclude(const pf::URLRequest &request, unsigned retryLimit, unsigned tries,
                           const std::shared_ptr<const pf::URLResponse> &response,
                           const pf::OptError &error) const
{
    // Taken out of the handler, which then captures one reference and its
    // call costs no allocation.
    struct Outcome
    {
        bool shouldRetry = false;
        pf::OptError error;
    } outcome;
    // The outcome is read as soon as this call returns, and the callback refers to a local
    // variable, so the callback must have run by then. Without a call, the defaults mean no retry
    // and no error.
    TRLNetworkResponseHandler::handleCompletedResponse(
        response.get(), request, error, [&outcome](bool shouldRetry, const pf::OptError &e) {
            outcome.shouldRetry = shouldRetry;
            outcome.error = e;
        });
    if (!outcome.shouldRetry)
        return {Verdict::Kind::Report, std::move(outcome.error)};
    // With a limit of 3 and tries starting at 0, the results of tries 0, 1 and 2 may lead to a
    // retry and that of try 3 ends here: at most four requests. A limit of 0 allows no retry.
    if (tries >= retryLimit) {
        pf::Dictionary userInfo {{"retryLimit", retryLimit}};
        if (request.url())
            userInfo.set(pf::kURLErrorFailingURLStringErrorKey, request.url()->absoluteString());
        return {Verdict::Kind::ReportWithoutPayload,
                TRLNetworkResponseHandler::errorForCode(TRLNetworkErrorRetryLimitReached,
                                                        std::move(userInfo))};
    }
    // Reporting the cancellation here keeps a retry from being queued after invalidateAndCancel()
    // has emptied the list.
    if (m_session->isInvalidated())
        return {Verdict::Kind::ReportWithoutPayload,
                pf::makeURLError(pf::URLErrorCancelled, request.url())};
    return {Verdict::Kind::Retry, std::nullopt};
}

void TRLNetworkClient::scheduleRetry(const pf::URLResponse *response, unsigned attempts,
                                     Block retry)
{
    // Runs once: at its time, or earlier when the client is invalidated.
    auto pending = std::make_shared<Block>(std::move(retry));
    {
        std::lock_guard lock(m_mutex);
        // Listed before the timer is set, because a scheduler could run the block at once. The
        // block refers back to the client, so list and client keep each other alive until the
        // block is taken out. The lock is released before scheduling, as the timer's code takes it
        // too.
        m_pendingRetries.push_back(pending);
    }
    runAfterRetryValue(response, attempts, [self = shared_from_this(), pending] {
        Block block;
        {
            std::lock_guard lock(self->m_mutex);
            std::erase(self->m_pendingRetries, pending);
            block = std::exchange(*pending, nullptr);
        }
        // Called without the lock: the new attempt may end in scheduleRetry(), which locks the
        // same mutex.
        if (block)
            block();
    });
}

void TRLNetworkClient::invalidateAndCancel()
{
    // Invalidated first, so that the retries released below meet an invalidated session, and
    // conclude() reports a cancellation should one of them ask for another try.
    m_session->invalidateAndCancel();
    std::vector<std::shared_ptr<Block>> pending;
    {
        std::lock_guard lock(m_mutex);
        // Swapping empties the shared list in one step, and the loop can then run blocks without
        // holding the lock.
        pending.swap(m_pendingRetries);
    }
    // Waiting retries are run early and not dropped, since their callers would otherwise never
    // hear back.
    for (const auto &entry : pending) {
        Block block;
        {
            // The timer may be firing for the same entry at this moment, so taking the block still
            // needs the lock.
            std::lock_guard lock(m_mutex);
            block = std::exchange(*entry, nullptr);
        }
        if (block)
            block();
    }
}

double TRLNetworkClient::randomDouble(double min, double max) const
{
    // Maps a draw from 0 to 1 onto the range: 0.5 between 0.9 and 1.1 gives 1.0.
    return min + m_seams.uniform() * (max - min);
}

double TRLNetworkClient::generateRandomJitter() const
{
    // Varies each delay by about ten percent either way, so that clients that failed together do
    // not all come back at the same moment.
    return randomDouble(double(0.9f), double(1.1f));
}

double TRLNetworkClient::computeDelay(const pf::URLResponse *response, unsigned retryCount) const
{
    double base = TRLNetworkResponseHandler::retryValueForResponse(response);
    // Written as a negation so that NaN, which fails every comparison, is also replaced by the
    // minimum.
    if (!(base >= kMinimumRetryBase))
        base = kMinimumRetryBase;
    // Counts 0 and 1 both use the plain base. With a base of 10, counts 0 to 3 give 10, 10, 100
    // and 1000 seconds before jitter and the upper limit.
    const double exponent = retryCount == 0 ? 1.0 : double(retryCount);
    // pow() can overflow to infinity, which the finite test below turns into the longest allowed
    // delay.
    const double delay = std::pow(base, exponent) * generateRandomJitter();
    // A huge Retry-After or many tries must not become an endless wait.
    return std::isfinite(delay) ? std::min(delay, kMaximumRetryDelay) : kMaximumRetryDelay;
}

// Uses the given queue directly instead of the scheduler seam. A block passed here is not listed
// as a pending retry, so invalidateAndCancel() does not run it early.
void TRLNetworkClient::runAfterRetryValue(const pf::URLResponse *response, unsigned attempts,
                                          const std::shared_ptr<pf::DispatchQueue> &queue,
                                          Block block) const
{
    queue->after(computeDelay(response, attempts), std::move(block));
}

void TRLNetworkClient::runAfterRetryValue(const pf::URLResponse *response, unsigned attempts,
                                          Block block) const
{
    m_seams.scheduler(computeDelay(response, attempts), std::move(block));
}

void TRLNetworkClient::didReceiveChallenge(
    FLTURLSession &session, const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge,
    const FLTURLSessionDelegate::ChallengeCompletion &completion) const
{
    ClientSessionDelegate::answerChallenge(m_pinner.get(), session, challenge, completion);
}
