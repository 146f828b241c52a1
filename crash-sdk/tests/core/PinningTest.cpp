/*
 * Checks certificate pinning with real TLS handshakes against a local server, with trusts and
 * challenges handed straight to a pinner, and with the built-in list of roots. The handshake tests
 * send a request through a client pinned to a test authority, wait for its outcome, and compare
 * the error with the requests and connections the server saw. The debug mode provider and the list
 * override for tests are global, so whoever sets one must clear it again before other tests run.
 * Tests that watch engine threads take a thread count first and wait for it to come back once
 * their clients are gone.
 */
#include "Trellis/FLTURLSessionConfiguration.h"
#include "Trellis/TRLCertificatePinner.h"
#include "Trellis/TRLDebugMode.h"
#include "Trellis/TRLNetworkClient.h"
#include "Trellis/TRLPinnedCertificates.h"

#include "pf/Certificate.h"
#include "pf/ServerTrust.h"
#include "pf/URLAuthenticationChallenge.h"
#include "pf/URLError.h"
#include "pf/URLProtectionSpace.h"
#include "pf/testing/TestCertificateAuthority.h"
#include "pf/testing/TestHTTPServer.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

namespace builtin {
#include "TRLPinnedRootCertificates.inc"
}

namespace {

// Threads of this process now. A session's engine thread ends after its
// connections are closed; waiting for it keeps a process that exits right
// after the test from leaving their TLS state half torn down.
std::size_t threadCount()
{
    // Linux lists one directory per thread here, the calling thread included, so the number means
    // something only next to an earlier count.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// The count to come back to: taken after a first thread has come and gone,
// since a sanitizer's runtime starts a thread of its own, for good, with
// the process's first new thread.
std::size_t baselineThreadCount()
{
    std::thread([] {}).join();
    return threadCount();
}

bool waitForThreadCountAtMost(std::size_t count, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The count is looked at before the clock, so a count that is already low enough succeeds even
    // with a bound of zero. At most, not equal: a thread counted earlier may have ended meanwhile.
    while (threadCount() > count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Lets a test's clients go and waits until their engine threads have
// ended, so that the process does not exit while one is still freeing its
// connections' TLS state.
class EngineThreadsEnd
{
public:
    // Declare this before the servers and clients of a test. Locals are destroyed in reverse
    // order, so the wait in the destructor then starts after the clients have gone; declared
    // later, it would wait for threads that are still in use.
    EngineThreadsEnd() : m_before(baselineThreadCount()) { }
    ~EngineThreadsEnd()
    {
        EXPECT_TRUE(waitForThreadCountAtMost(m_before, std::chrono::seconds(5)));
    }
    EngineThreadsEnd(const EngineThreadsEnd &) = delete;
    EngineThreadsEnd &operator=(const EngineThreadsEnd &) = delete;

private:
    const std::size_t m_before;
};

using pf::testing::TestCertificateAuthority;
using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;
using pf::testing::TestIdentity;

// The result of one data task. The mutex guards calls and error, which the completion may write on
// another thread. Use a new one for each task: calls is not reset, so a second wait() would return
// at once with the old result.
struct Outcome
{
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    pf::OptError error;

    TRLNetworkClient::DataCompletion handler()
    {
        // The handler holds a plain pointer to this Outcome, which must therefore stay in place
        // until the task has completed. Body and response are dropped, as the tests look at the
        // error and at the server's records.
        return [this](const std::optional<pf::Data> &,
                      const std::shared_ptr<const pf::URLResponse> &, const pf::OptError &e) {
            std::lock_guard lock(mutex);
            ++calls;
            error = e;
            changed.notify_all();
        };
    }
    bool wait()
    {
        std::unique_lock lock(mutex);
        // The predicate also covers a completion that came before the wait began; a bare wait
        // would miss its notification. False means that 10 seconds went by without one.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls > 0; });
    }
};

// Debug mode for one scope.
class ScopedDebugMode
{
public:
    explicit ScopedDebugMode(bool on)
    {
        // Captured by value, because the provider is called long after this constructor has
        // returned.
        TRLSetSDKDebugModeProvider([on] { return on; });
    }
    // Clears the provider instead of putting an earlier one back, so these scopes must not be
    // nested.
    ~ScopedDebugMode() { TRLSetSDKDebugModeProvider(nullptr); }
};

std::vector<std::shared_ptr<pf::Certificate>> rootsOf(const TestCertificateAuthority &authority)
{
    // Each call makes new certificate objects. Lists of shared pointers compare by address, so two
    // calls for the same authority give lists that are not equal.
    return {pf::Certificate::createWithData(authority.rootData())};
}

std::unique_ptr<TestHTTPServer> tlsServer(const TestIdentity &identity)
{
    // The server presents the chain of the given identity, so the choice of identity decides what
    // the client has to judge.
    auto server = std::make_unique<TestHTTPServer>(
        TestHTTPServer::Options {false, identity.chainFile, identity.keyFile});
    server->route("/settings", TestHTTPRoute::text("{}", "application/json"));
    return server;
}

std::shared_ptr<TRLNetworkClient>
clientPinnedTo(std::optional<std::vector<std::shared_ptr<pf::Certificate>>> roots)
{
    // No retries: the outcome of the one handshake counts.
    return TRLNetworkClient::create(FLTURLSessionConfiguration::defaultSessionConfiguration(),
                                    nullptr, std::move(roots),
                                    {[](double, TRLNetworkClient::Block block) { block(); },
                                     [] {
                                         return 0.5;
                                     }});
}

pf::URLRequest settingsRequest(const TestHTTPServer &server, const std::string &host = "127.0.0.1")
{
    pf::URLRequest request(
        pf::URL::fromString("https://" + host + ":" + std::to_string(server.port()) + "/settings"));
    request.setTimeoutInterval(10);
    return request;
}

const TestCertificateAuthority &secondAuthority()
{
    // Made once, at first use, and kept until the process ends. The case tables hold references
    // and pointers into it, and a row that serves its certificate and trusts its root needs both
    // from the same authority.
    static const TestCertificateAuthority authority;
    return authority;
}

// One handshake: what the server presents, what the client pins, and the expected result. The
// identity is a reference, so it must belong to an authority that outlives the table.
struct PinningCase
{
    const char *name;
    const TestIdentity &identity;
    std::optional<std::vector<std::shared_ptr<pf::Certificate>>> pinned;
    bool debug;
    const TestCertificateAuthority *systemStore; // the system's roots, in debug mode
    long code; // 0: success
};

TEST(PinningTest, OnlyChainsToThePinnedRootsReachThePeer)
{
    const auto &ours = TestCertificateAuthority::shared();
    const auto &other = secondAuthority();
    // The two debug rows differ just in the system store. The server shows the second authority's
    // certificate; with that authority in the store it passes, with ours it fails, so debug mode
    // swaps the roots but keeps the check. The codes tell who refused: the pinner's refusal
    // appears as cancelled, the system's as an untrusted certificate.
    const std::vector<PinningCase> cases = {
        {"pinned root", ours.localhost(), rootsOf(ours), false, nullptr, 0},
        {"through an intermediate", ours.intermediateChain(), rootsOf(ours), false, nullptr, 0},
        {"root of a second authority", other.localhost(), rootsOf(ours), false, nullptr,
         pf::URLErrorCancelled},
        {"expired", ours.expired(), rootsOf(ours), false, nullptr, pf::URLErrorCancelled},
        {"wrong host", ours.wrongHost(), rootsOf(ours), false, nullptr, pf::URLErrorCancelled},
        {"self-signed", ours.selfSigned(), rootsOf(ours), false, nullptr, pf::URLErrorCancelled},
        {"empty pinner", ours.localhost(), std::vector<std::shared_ptr<pf::Certificate>> {}, false,
         nullptr, pf::URLErrorCancelled},
        {"debug mode trusts the system's roots", other.localhost(), rootsOf(ours), true, &other, 0},
        {"debug mode still checks them", other.localhost(), rootsOf(ours), true, &ours,
         pf::URLErrorServerCertificateUntrusted},
        {"no pinner: the system's rules", other.localhost(), std::nullopt, false, &other, 0},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        auto server = tlsServer(row.identity);
        // Declared before the client, so the replaced system store outlives it. It stays null for
        // rows that leave the system's roots alone.
        std::unique_ptr<pf::testing::ScopedSystemTrustStore> store;
        if (row.systemStore)
            store = row.systemStore->makeSystemStore();
        // In force before the client is made and until after it is gone, so the whole handshake
        // sees one mode.
        ScopedDebugMode debug(row.debug);
        auto client = clientPinnedTo(row.pinned);
        Outcome outcome;
        client->startDataTask(settingsRequest(*server), 1, outcome.handler());
        ASSERT_TRUE(outcome.wait());
        if (row.code == 0) {
            // The message after the stream operator is evaluated only when the check fails, and
            // then there is an error to read.
            EXPECT_FALSE(outcome.error) << outcome.error->localizedDescription();
            EXPECT_EQ(server->requests().size(), 1u);
            continue;
        }
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), pf::kURLErrorDomain);
        EXPECT_EQ(outcome.error->code(), row.code);
        // Refused in the handshake: not one request byte reached the peer,
        // and the refusal was not retried.
        EXPECT_TRUE(server->requests().empty());
        EXPECT_EQ(server->connectionCount(), 1);
    }
}

// A client's pinner reads its roots at the first handshake, once, however
// many handshakes and challenges follow, and not when the client is made.
TEST(PinningTest, RootsFromASourceAreReadAtTheFirstHandshakeOnce)
{
    const auto &ours = TestCertificateAuthority::shared();
    const EngineThreadsEnd threadsEnd;
    auto server = tlsServer(ours.localhost());
    std::atomic<int> reads {0};
    // The test keeps its own pointer to the client's pinner, so the direct evaluations further
    // down meet the roots that the handshake has already read.
    auto pinner
        = std::make_shared<TRLCertificatePinner>(TRLCertificatePinner::CertificateSource([&] {
              ++reads;
              return rootsOf(ours);
          }));
    auto client = TRLNetworkClient::create(nullptr, pinner);
    ASSERT_NE(client, nullptr);
    // Making the client must not touch the source; the count goes to 1 with the handshake below.
    EXPECT_EQ(reads.load(), 0);
    Outcome outcome;
    client->startDataTask(settingsRequest(*server), 0, outcome.handler());
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(reads.load(), 1);

    // Challenges on several threads at once: one read, one verdict.
    std::vector<std::thread> threads;
    std::atomic<int> accepted {0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            std::uint32_t result = 0;
            auto trust = pf::testing::serverTrustFor(ours.localhost(), "localhost");
            // Both values are needed: evaluateTrust returns 0 when the evaluation itself ran, even
            // for a refused chain, and the verdict is in result.
            if (pinner->evaluateTrust(trust, &result) == 0
                && result == TRLCertificatePinner::kTrustResultUnspecified)
                ++accepted;
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(accepted.load(), 4);
    EXPECT_EQ(reads.load(), 1);

    // A source that gives nothing pins nothing: every chain is refused.
    TRLCertificatePinner empty(TRLCertificatePinner::CertificateSource(
        [] { return std::vector<std::shared_ptr<pf::Certificate>> {}; }));
    // Starts at a value other than the expected one, so a verdict that was not written cannot pass
    // for a real one.
    std::uint32_t result = 99;
    EXPECT_EQ(
        empty.evaluateTrust(pf::testing::serverTrustFor(ours.localhost(), "localhost"), &result),
        0);
    EXPECT_EQ(result, TRLCertificatePinner::kTrustResultInvalid);
}

TEST(PinningTest, DifferentlyPinnedSessionsShareNoConnection)
{
    const auto &ours = TestCertificateAuthority::shared();
    auto server = tlsServer(ours.localhost());
    // Taken while the server is already up, since it is still running at the final count; only the
    // clients' threads have to be gone by then.
    const std::size_t threadsBefore = baselineThreadCount();
    auto first = clientPinnedTo(rootsOf(ours));
    // The same root as the first client's, but in a pinner and a session of its own. Equal roots
    // must not be enough to share a connection.
    auto second = clientPinnedTo(rootsOf(ours));
    // The first client goes twice to show that it reuses its connection, then the second must open
    // another: three requests over two connections. The list's copies of the pointers end with the
    // loop, so the resets below drop the last ones held here.
    for (const auto &client : {first, first, second}) {
        Outcome outcome;
        client->startDataTask(settingsRequest(*server), 0, outcome.handler());
        ASSERT_TRUE(outcome.wait());
        EXPECT_FALSE(outcome.error);
    }
    const auto requests = server->requests();
    // Stops the test here if a request is missing, because the lines below index all three.
    ASSERT_EQ(requests.size(), 3u);
    // One client keeps its connection; the other never borrows it.
    EXPECT_EQ(requests[0].connection, requests[1].connection);
    EXPECT_NE(requests[2].connection, requests[0].connection);
    EXPECT_EQ(server->connectionCount(), 2);
    first.reset();
    second.reset();
    EXPECT_TRUE(waitForThreadCountAtMost(threadsBefore, std::chrono::seconds(5)));
}

TEST(PinningTest, RedirectsNeverLeaveTLSForPlainHTTP)
{
    const auto &ours = TestCertificateAuthority::shared();
    const EngineThreadsEnd threadsEnd;
    TestHTTPServer plain;
    plain.route("/settings", TestHTTPRoute::text("{}", "application/json"));
    auto secure = tlsServer(ours.localhost());
    // The target is an absolute http address on the plain server, whereas /up below gives just a
    // path and so stays on the TLS server.
    secure->route("/down", TestHTTPRoute::redirect(302, plain.url("/settings")));
    secure->route("/up", TestHTTPRoute::redirect(302, "/settings"));
    auto client = clientPinnedTo(rootsOf(ours));

    Outcome down;
    pf::URLRequest request = settingsRequest(*secure);
    // Only the address changes; the timeout set by settingsRequest stays.
    request.setURL(
        pf::URL::fromString("https://127.0.0.1:" + std::to_string(secure->port()) + "/down"));
    client->startDataTask(request, 0, down.handler());
    ASSERT_TRUE(down.wait());
    ASSERT_TRUE(down.error);
    EXPECT_EQ(down.error->code(), pf::URLErrorAppTransportSecurityRequiresSecureConnection);
    // An error alone would not do: the request must not have gone out in the clear before the
    // redirect was refused.
    EXPECT_TRUE(plain.requests().empty());

    // The same client must still follow a redirect that stays within TLS, which shows that it is
    // the change to plain HTTP that gets refused, not redirects as such.
    Outcome within;
    request.setURL(
        pf::URL::fromString("https://127.0.0.1:" + std::to_string(secure->port()) + "/up"));
    client->startDataTask(request, 0, within.handler());
    ASSERT_TRUE(within.wait());
    EXPECT_FALSE(within.error);
}

// One evaluation without a network: result is the verdict expected from evaluateTrust, accepted is
// what handleChallenge must make of the same identity and host.
struct EvaluationCase
{
    const char *name;
    const TestIdentity &identity;
    std::string host;
    bool pinned; // the pinner holds our root (else nothing)
    std::uint32_t result;
    bool accepted;
};

TEST(CertificatePinnerTest, EvaluationAgainstThePinnedRootsAlone)
{
    const auto &ours = TestCertificateAuthority::shared();
    const auto &other = secondAuthority();
    // In the other host row the chain does end at the pinned root, but the certificate does not
    // cover example.invalid, so the verdict is a recoverable failure and the challenge is refused.
    // An empty pinner has nothing to check against and gives invalid instead.
    const std::vector<EvaluationCase> cases = {
        {"leaf of the root", ours.localhost(), "localhost", true,
         TRLCertificatePinner::kTrustResultUnspecified, true},
        {"address literal", ours.localhost(), "127.0.0.1", true,
         TRLCertificatePinner::kTrustResultUnspecified, true},
        {"intermediate", ours.intermediateChain(), "::1", true,
         TRLCertificatePinner::kTrustResultUnspecified, true},
        {"other authority", other.localhost(), "localhost", true,
         TRLCertificatePinner::kTrustResultRecoverableTrustFailure, false},
        {"other host", ours.localhost(), "example.invalid", true,
         TRLCertificatePinner::kTrustResultRecoverableTrustFailure, false},
        {"expired", ours.expired(), "localhost", true,
         TRLCertificatePinner::kTrustResultRecoverableTrustFailure, false},
        {"empty pinner", ours.localhost(), "localhost", false,
         TRLCertificatePinner::kTrustResultInvalid, false},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        TRLCertificatePinner pinner(row.pinned ? rootsOf(ours)
                                               : std::vector<std::shared_ptr<pf::Certificate>> {});
        auto trust = pf::testing::serverTrustFor(row.identity, row.host);
        std::uint32_t result = 99;
        // Zero in each row, refused ones included: a bad chain is a verdict, not a failure to
        // evaluate.
        EXPECT_EQ(pinner.evaluateTrust(trust, &result), 0);
        EXPECT_EQ(result, row.result);

        // The challenge gets a newly made trust, so nothing the evaluation above may have left on
        // the first one can decide its outcome.
        auto challenge = std::make_shared<pf::URLAuthenticationChallenge>(
            pf::URLProtectionSpace(row.host, 443, "https", std::nullopt,
                                   pf::kURLAuthenticationMethodServerTrust,
                                   pf::testing::serverTrustFor(row.identity, row.host)),
            nullptr, 0, nullptr, nullptr);
        // Stays empty if the handler is not called, which then fails the comparison below. The
        // handler has to be called before handleChallenge returns, since the values are read
        // straight after it.
        std::optional<FLTURLSessionAuthChallengeDisposition> disposition;
        std::shared_ptr<pf::URLCredential> credential;
        // Only there to be passed along; no task is started on it.
        auto session
            = FLTURLSession::session(FLTURLSessionConfiguration::defaultSessionConfiguration());
        EXPECT_EQ(pinner.handleChallenge(challenge, *session,
                                         [&](auto d, const auto &c) {
                                             disposition = d;
                                             credential = c;
                                         }),
                  row.accepted);
        EXPECT_EQ(disposition,
                  row.accepted
                      ? FLTURLSessionAuthChallengeDisposition::UseCredential
                      : FLTURLSessionAuthChallengeDisposition::CancelAuthenticationChallenge);
        // A credential goes with acceptance alone; a refused challenge must not hand one over.
        EXPECT_EQ(credential != nullptr, row.accepted);
    }
}

TEST(CertificatePinnerTest, AChallengeWithoutATrustIsRefused)
{
    TRLCertificatePinner pinner(rootsOf(TestCertificateAuthority::shared()));
    // A basic authentication challenge brings no server trust, so there is nothing to evaluate.
    // The pinner must still answer the handler, with a cancellation, and not just return false.
    auto challenge = std::make_shared<pf::URLAuthenticationChallenge>(
        pf::URLProtectionSpace("localhost", 443, "https", std::nullopt,
                               pf::kURLAuthenticationMethodHTTPBasic),
        nullptr, 0, nullptr, nullptr);
    auto session
        = FLTURLSession::session(FLTURLSessionConfiguration::defaultSessionConfiguration());
    std::optional<FLTURLSessionAuthChallengeDisposition> disposition;
    EXPECT_FALSE(pinner.handleChallenge(challenge, *session,
                                        [&](auto d, const auto &) { disposition = d; }));
    EXPECT_EQ(disposition, FLTURLSessionAuthChallengeDisposition::CancelAuthenticationChallenge);
    EXPECT_EQ(TRLCertificatePinner::createCertification(nullptr, 0), nullptr);
    const char garbage[] = "not a certificate";
    // The size includes the terminating zero, 18 bytes in all. Bytes that do not parse give null,
    // as the null input above does.
    EXPECT_EQ(TRLCertificatePinner::createCertification(garbage, sizeof garbage), nullptr);
}

TEST(PinnedCertificatesTest, TheBuiltInRootsOnceAndTheTestSeam)
{
    const auto &roots = TRLPinnedCertificates();
    // Equal addresses show that the list is built once and handed out by reference.
    EXPECT_EQ(&roots, &TRLPinnedCertificates());
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(roots.size(), std::size(builtin::kPinnedRoots));
    for (std::size_t i = 0; i < roots.size(); ++i) {
        EXPECT_EQ(roots[i]->subjectSummary(), builtin::kPinnedRoots[i].commonName);
        EXPECT_EQ(roots[i]->data().size(), builtin::kPinnedRoots[i].length);
    }

    const auto ours = rootsOf(TestCertificateAuthority::shared());
    TRLSetPinnedCertificatesForTesting(ours);
    // Compares pointers, so the list must hold the very certificates that were set, not copies
    // made from their data.
    EXPECT_EQ(TRLPinnedCertificates(), ours);
    TRLSetPinnedCertificatesForTesting(std::nullopt);
    // Taking the override away brings back the same list object, so the reference taken at the top
    // stayed valid throughout. Left in place, the override would reach later tests in this
    // process.
    EXPECT_EQ(&TRLPinnedCertificates(), &roots);
}

// A new client's pinner holds the built-in roots (read when first needed)
// or, while tests set one, the list set when the client was made.
TEST(PinnedCertificatesTest, APinnerForANewClientTakesTheListOfItsMaking)
{
    const auto ours = rootsOf(TestCertificateAuthority::shared());
    TRLSetPinnedCertificatesForTesting(ours);
    const auto overridden = TRLMakePinnedRootsPinner();
    TRLSetPinnedCertificatesForTesting(std::nullopt);
    // The override is gone by now, so the pinner must have taken the list when it was made instead
    // of looking it up here.
    EXPECT_EQ(overridden->certificates(), ours);

    // A list set after the pinner was made is not its list, though its
    // roots are read after that.
    const auto builtIn = TRLMakePinnedRootsPinner();
    TRLSetPinnedCertificatesForTesting(ours);
    // The first read happens while the override is set, the moment at which a pinner that asked
    // for the current list would get the wrong one.
    const auto firstRead = builtIn->certificates();
    // Cleared before the comparison, because TRLPinnedCertificates() would otherwise return the
    // override.
    TRLSetPinnedCertificatesForTesting(std::nullopt);
    ASSERT_EQ(firstRead.size(), std::size(builtin::kPinnedRoots));
    EXPECT_EQ(firstRead, TRLPinnedCertificates());
}

// A UTC date as "YYYY-MM-DD"; the whole time when it is not midnight.
std::string dateText(const std::tm &time)
{
    // Room for six integers of any value: at most 11 characters each, 5 separators and the final
    // zero make 72.
    char text[96];
    // A time other than midnight is written out, so an expiry such as 23:59:59 fails against a
    // table entry that states the day alone. A std::tm counts years from 1900 and months from 0,
    // hence the additions.
    if (time.tm_hour || time.tm_min || time.tm_sec)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.tm_year + 1900,
                      time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", time.tm_year + 1900, time.tm_mon + 1,
                      time.tm_mday);
    return text;
}

std::tm dateFromText(const char *text)
{
    // Zeroed first, so the time of day is midnight. "2030-06-05" becomes year 130, month 5, day 5.
    std::tm time {};
    // Reading stops after the third number, so a time behind the date is ignored. The function
    // returns a value, which rules out ASSERT_EQ; a bad text is reported and the test goes on.
    EXPECT_EQ(std::sscanf(text, "%d-%d-%d", &time.tm_year, &time.tm_mon, &time.tm_mday), 3) << text;
    time.tm_year -= 1900;
    time.tm_mon -= 1;
    return time;
}

TEST(PinnedCertificatesTest, EveryBuiltInRootReadsAndOutlivesTheDayTheListWasMade)
{
    // Checked against the day the list was made, not today: the release
    // carries the list as it was made.
    ASSERT_GT(std::size(builtin::kPinnedRoots), 0u);
    const std::tm madeOn = dateFromText(builtin::kPinnedRootsMadeOn);
    for (const auto &root : builtin::kPinnedRoots) {
        SCOPED_TRACE(root.commonName);
        // Goes through the same function that turns away garbage above, so an entry with damaged
        // bytes or a wrong length shows up here as null.
        auto certificate = TRLCertificatePinner::createCertification(root.bytes, root.length);
        ASSERT_NE(certificate, nullptr);
        EXPECT_EQ(certificate->subjectSummary(), root.commonName);

        std::tm notAfter {};
        // The conversion returns 1 on success; anything else would leave notAfter without a date
        // worth comparing.
        ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(certificate->x509()), &notAfter), 1);
        EXPECT_EQ(dateText(notAfter), root.expiresOn) << "the stated expiry is the certificate's";
        std::tm stated = dateFromText(root.expiresOn);
        // A copy for each root, because timegm takes a pointer to a time it may change, and madeOn
        // is shared by all rounds.
        std::tm made = madeOn;
        // Both times are read as UTC, where a day is 86400 seconds, so no change to summer time
        // can add or take an hour. From 2024-01-01 to 2024-03-01 this gives 60.
        const double daysLeft = std::difftime(timegm(&stated), timegm(&made)) / 86400;
        EXPECT_GE(daysLeft, builtin::kPinnedRootsMinimumDaysLeft);
    }
}

} // namespace
