/*
 * Drives the HTTP session manager from end to end, mostly against local test servers. Callbacks
 * arrive through the main run loop, so the tests start a request, run the loop until an outcome is
 * recorded, and then compare the callback counts with the requests that the server saw. The cases
 * cover URL building, the verbs, serialization failures, multipart bodies, archives and copies,
 * server trust and redirects.
 */
#include <Kestrane/NLHTTPResponseSerializer.h>
#include <Kestrane/NLHTTPSessionManager.h>
#include <Kestrane/NLMultipartFormData.h>
#include <Kestrane/NLSecurityPolicy.h>

#include <pf/InputStream.h>
#include <pf/KeyedArchiver.h>
#include <pf/URLError.h>
#include <pf/URLSession.h>
#include <pf/URLSessionConfiguration.h>
#include <pf/URLSessionDataTask.h>
#include <pf/URLSessionUploadTask.h>
#include <pf/testing/RunLoopTesting.h>
#include <pf/testing/TestCertificateAuthority.h>
#include <pf/testing/TestHTTPServer.h>

#include <gtest/gtest.h>

using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

namespace {

// Records what the callbacks of one request deliver. The blocks capture this object by address, so
// it has to outlive the request; tests wait on it before it leaves scope.
struct Outcome
{
    int successes = 0;
    int failures = 0;
    std::shared_ptr<pf::URLSessionDataTask> task;
    NLResponseObject object;
    pf::OptError error;

    NLHTTPSessionManager::SuccessBlock success()
    {
        return [this](const auto &t, const NLResponseObject &o) {
            ++successes;
            task = t;
            object = o;
        };
    }
    NLHTTPSessionManager::FailureBlock failure()
    {
        return [this](const auto &t, const pf::Error &e) {
            ++failures;
            task = t;
            error = e;
        };
    }
    // Returns at the first callback of either kind, or false when the time runs out. A second
    // callback is counted only if the main loop runs again afterwards.
    bool wait(double seconds = 5)
    {
        return pf::runMainLoopUntil([&] { return successes + failures > 0; }, seconds);
    }
};

// Gives a few bytes, then fails.
class FailingStream : public pf::InputStream
{
public:
    void open() override { setStatus(pf::StreamStatus::Open); }
    void close() override { setStatus(pf::StreamStatus::Closed); }
    long read(std::uint8_t *buffer, std::size_t length) override
    {
        // The functions ending in Locked are called with the mutex held, here and in setStatus.
        std::lock_guard lock(m_mutex);
        // The first read succeeds and the next one fails, so the error strikes after part of the
        // body has already been handed over.
        if (m_sent) {
            failLocked(pf::Error::posix(EIO, "test stream"));
            return -1;
        }
        m_sent = true;
        // Gives 3 bytes, or fewer if the buffer is smaller: a length of 2 yields 2.
        std::fill_n(buffer, std::min<std::size_t>(length, 3), 'x');
        return long(std::min<std::size_t>(length, 3));
    }
    // Stays true even after the data has been given, so that a reader comes back for the read that
    // fails.
    bool hasBytesAvailable() const override { return true; }

private:
    void setStatus(pf::StreamStatus status)
    {
        std::lock_guard lock(m_mutex);
        setStatusLocked(status);
    }
    bool m_sent = false;
};

} // namespace

TEST(HTTPSessionManager, BaseURLsWithAPathGainAFinalSlash)
{
    const struct
    {
        const char *base;
        const char *expected;
        const char *users;
    } cases[] = {
        {"http://h.test/api", "http://h.test/api/", "http://h.test/api/users"},
        {"http://h.test/api/", "http://h.test/api/", "http://h.test/api/users"},
        {"http://h.test", "http://h.test", "http://h.test/users"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base);
        auto manager = std::make_shared<NLHTTPSessionManager>(pf::URL::fromString(c.base));
        EXPECT_EQ(manager->baseURL()->absoluteString(), c.expected);
        // Both callbacks may be null; the task is only built here and never resumed.
        auto task = manager->dataTaskWithHTTPMethod("GET", "users", std::nullopt, nullptr, nullptr);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->originalRequest()->url()->absoluteString(), c.users);
        EXPECT_EQ(task->state(), pf::URLSessionTaskState::Suspended) << "not started";
    }
}

TEST(HTTPSessionManager, VerbsSendTheirRequestAndReportOnce)
{
    TestHTTPServer server;
    server.route("/api/users", TestHTTPRoute::text("{\"n\":2}", "application/json"));
    server.route("/api/missing", TestHTTPRoute::text("{}", "application/json"));
    // The handler turns the missing path into a 404. For other paths it returns nothing, and the
    // plain route for users answers.
    server.setHandler(
        [](const pf::testing::TestHTTPRequest &request) -> std::optional<TestHTTPRoute> {
            if (request.path() != "/api/missing")
                return std::nullopt;
            auto route = TestHTTPRoute::text("{}", "application/json");
            route.status = 404;
            return route;
        });
    // The base is given without a final slash, so the paths below are right only if the manager
    // adds it.
    auto manager = std::make_shared<NLHTTPSessionManager>(pf::URL::fromString(server.url("/api")));

    Outcome get;
    auto task = manager->GET("users", pf::Value(pf::Dictionary {{"a", 1}, {"b", "x y"}}),
                             get.success(), get.failure());
    ASSERT_TRUE(task);
    // The parameters a=1 and b="x y" become the query a=1&b=x%20y, with the space percent-encoded.
    EXPECT_EQ(task->originalRequest()->url()->absoluteString(),
              server.url("/api/users?a=1&b=x%20y"));
    ASSERT_TRUE(get.wait());
    EXPECT_EQ(get.successes, 1);
    EXPECT_EQ(get.task, task);
    // The response object is type-erased; the JSON response serializer used by default puts a
    // pf::Value into it.
    const auto *value = std::any_cast<pf::Value>(&get.object);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["n"].toInteger(), 2);

    int heads = 0;
    std::shared_ptr<pf::URLSessionDataTask> headTask;
    // The success block for HEAD takes only the task, as such a response carries no body to hand
    // over.
    manager->HEAD(
        "users", std::nullopt,
        [&](const std::shared_ptr<pf::URLSessionDataTask> &t) {
            ++heads;
            headTask = t;
        },
        nullptr);
    Outcome missing;
    auto missingTask
        = manager->DELETE("missing", std::nullopt, missing.success(), missing.failure());
    // The HEAD and DELETE requests are under way at the same time, so each one is waited for on
    // its own.
    ASSERT_TRUE(missing.wait());
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return heads == 1; }, 5));
    EXPECT_EQ(missing.failures, 1);
    EXPECT_EQ(missing.task, missingTask) << "network and status errors come with the task";
    // The 404 response did arrive, so the error comes from response validation and not from the
    // URL loading domain.
    EXPECT_EQ(missing.error->domain(), NLURLResponseSerializationErrorDomain);
    EXPECT_EQ(headTask->originalRequest()->httpMethod(), "HEAD");

    std::vector<std::string> methods;
    for (const auto &request : server.requests())
        methods.push_back(request.method);
    // HEAD and DELETE may reach the server in either order; sorting makes the comparison
    // independent of that.
    std::sort(methods.begin(), methods.end());
    EXPECT_EQ(methods, (std::vector<std::string> {"DELETE", "GET", "HEAD"}));
}

TEST(HTTPSessionManager, ASerializationErrorMakesNoTaskAndFailsOnceLater)
{
    auto manager = NLHTTPSessionManager::manager();
    // Every attempt to encode parameters now fails with code 7. It serves the verbs that put them
    // into the query as well as those that put them into a form body.
    manager->requestSerializer()->setQueryStringSerializationWithBlock(
        [](const pf::URLRequest &, const pf::Value &, pf::OptError *error) -> pf::str::OptString {
            *error = pf::Error("test", 7);
            return std::nullopt;
        });
    const auto parameters = pf::Value(pf::Dictionary {{"a", 1}});
    using Verb = std::function<bool(Outcome &)>;
    // Each entry calls one verb and tells whether a task came back.
    const std::vector<std::pair<const char *, Verb>> verbs {
        {"GET",
         [&](Outcome &o) {
             return bool(
                 manager->GET("http://127.0.0.1:9/x", parameters, o.success(), o.failure()));
         }},
        {"POST",
         [&](Outcome &o) {
             return bool(
                 manager->POST("http://127.0.0.1:9/x", parameters, o.success(), o.failure()));
         }},
        {"PUT",
         [&](Outcome &o) {
             return bool(
                 manager->PUT("http://127.0.0.1:9/x", parameters, o.success(), o.failure()));
         }},
        {"PATCH",
         [&](Outcome &o) {
             return bool(
                 manager->PATCH("http://127.0.0.1:9/x", parameters, o.success(), o.failure()));
         }},
        {"DELETE",
         [&](Outcome &o) {
             return bool(
                 manager->DELETE("http://127.0.0.1:9/x", parameters, o.success(), o.failure()));
         }},
    };
    for (const auto &[name, verb] : verbs) {
        SCOPED_TRACE(name);
        Outcome outcome;
        EXPECT_FALSE(verb(outcome));
        // The failure must not arrive inside the call itself, so a caller can finish handling the
        // null result first.
        EXPECT_EQ(outcome.failures, 0) << "reported asynchronously";
        ASSERT_TRUE(outcome.wait());
        // The wait ended at the first callback; running the loop a little longer would expose a
        // second one.
        pf::runMainLoopFor(0.02);
        EXPECT_EQ(outcome.failures, 1);
        EXPECT_EQ(outcome.successes, 0);
        // No task was ever made, so the failure block receives a null one.
        EXPECT_FALSE(outcome.task);
        EXPECT_EQ(outcome.error->code(), 7);
    }
}

TEST(HTTPSessionManager, MultipartPostSendsItsDeclaredLengthOrFails)
{
    TestHTTPServer server;
    server.route("/up", TestHTTPRoute::text("ok"));
    auto manager = std::make_shared<NLHTTPSessionManager>(pf::URL::fromString(server.baseURL()));
    manager->setResponseSerializer(NLHTTPResponseSerializer::serializer());
    // This is 1,572,864 bytes.
    const std::size_t size = 1536 * 1024;

    Outcome whole;
    auto task = manager->POST(
        "/up", pf::Value(pf::Dictionary {{"a", 1}}),
        [&](NLMultipartFormData &form) {
            // A stream does not reveal its length, so the caller declares it, and the total length
            // of the form is worked out from that.
            form.appendPartWithInputStream(pf::InputStream::withData(pf::Data(size, 'z')), "big",
                                           "big.bin", size, "application/octet-stream");
        },
        whole.success(), whole.failure());
    ASSERT_TRUE(task);
    ASSERT_TRUE(whole.wait(10));
    EXPECT_EQ(whole.successes, 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto &sent = requests[0];
    // The length announced up front must match the bytes that really arrived, part headers and
    // boundaries included.
    EXPECT_EQ(sent.header("Content-Length"), std::to_string(sent.body.size()));
    EXPECT_EQ(task->countOfBytesSent(), std::int64_t(sent.body.size()));
    // Since the length is known in advance, the body is sent with a Content-Length and not in
    // chunks.
    EXPECT_FALSE(sent.header("Transfer-Encoding"));
    EXPECT_FALSE(sent.header("Expect"));
    const std::string contentType = sent.header("Content-Type").value_or("");
    // Skips the 9 characters of "boundary=" to reach the value itself.
    const std::string boundary = contentType.substr(contentType.find("boundary=") + 9);
    const std::string body(sent.body.begin(), sent.body.end());
    EXPECT_TRUE(body.starts_with("--" + boundary + "\r\n"));
    // The closing delimiter differs from the ones between parts by the two dashes after the
    // boundary.
    EXPECT_TRUE(body.ends_with("\r\n--" + boundary + "--\r\n"));
    // The blank line ends the part's headers, and the value 1 of the parameter follows it.
    EXPECT_NE(body.find("name=\"a\"\r\n\r\n1\r\n"), std::string::npos);

    Outcome broken;
    manager->POST(
        "/up", std::nullopt,
        [&](NLMultipartFormData &form) {
            // Declares the full size but delivers 3 bytes and then an error, so the announced
            // length can never be reached.
            form.appendPartWithInputStream(std::make_shared<FailingStream>(), "bad", "bad.bin",
                                           size, "application/octet-stream");
        },
        broken.success(), broken.failure());
    ASSERT_TRUE(broken.wait(10));
    EXPECT_EQ(broken.failures, 1);
    // Unlike a serialization failure, this one happens after the task was made, so the block
    // receives the task.
    EXPECT_TRUE(broken.task);
    EXPECT_EQ(server.requests().size(), 1u) << "a truncated body never arrives as a request";
}

TEST(HTTPSessionManager, AMultipartBodyIsSentAgainWholeOrNotAtAll)
{
    // A 307 sends the form again, read anew from its parts; a part's stream
    // that has been read cannot give its bytes again, and the task fails
    // before anything is sent rather than send a short body.
    for (const bool streamPart : {false, true}) {
        SCOPED_TRACE(streamPart ? "a stream part" : "parts of memory");
        TestHTTPServer server;
        // Status 307 tells the client to repeat the request with the same method and body, unlike
        // redirects that may turn a POST into a GET.
        server.route("/moved", TestHTTPRoute::redirect(307, "/up"));
        server.route("/up", TestHTTPRoute::text("ok"));
        auto manager
            = std::make_shared<NLHTTPSessionManager>(pf::URL::fromString(server.baseURL()));
        manager->setResponseSerializer(NLHTTPResponseSerializer::serializer());
        Outcome outcome;
        manager->POST(
            "/moved", pf::Value(pf::Dictionary {{"a", 1}}),
            [&](NLMultipartFormData &form) {
                // This part is in memory and present in both rounds, so the stream part is the
                // only difference between them.
                form.appendPartWithFileData(pf::Data(5000, 'f'), "file", "f.bin",
                                            "application/octet-stream");
                if (streamPart)
                    form.appendPartWithInputStream(pf::InputStream::withData(pf::Data(300, 's')),
                                                   "extra", "extra.bin", 300,
                                                   "application/octet-stream");
            },
            outcome.success(), outcome.failure());
        ASSERT_TRUE(outcome.wait(10));
        const auto requests = server.requests();
        ASSERT_FALSE(requests.empty());
        // The first send to /moved used up the stream. The one request on record is that send;
        // none follows to /up.
        if (streamPart) {
            EXPECT_EQ(outcome.successes, 0);
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->code(), pf::URLErrorRequestBodyStreamExhausted);
            EXPECT_EQ(requests.size(), 1u) << "nothing was sent again";
            continue;
        }
        EXPECT_EQ(outcome.successes, 1);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].path(), "/up");
        // Equal bodies also mean that the boundary was kept, as it is part of the bytes.
        EXPECT_TRUE(requests[1].body == requests[0].body) << "the same bytes again";
    }
}

TEST(HTTPSessionManager, ArchivesAndCopiesKeepTheirSettings)
{
    // The base URL lacks its final slash and the session has an identifier, so both can be
    // recognised in the results below.
    auto manager = std::make_shared<NLHTTPSessionManager>(
        pf::URL::fromString("http://h.test/api"),
        pf::URLSessionConfiguration::backgroundSessionConfiguration("org.corvane.sync"));
    manager->requestSerializer()->setValue("corvane", "X-Client");
    auto policy = std::make_shared<NLSecurityPolicy>();
    policy->setAllowInvalidCertificates(true);
    manager->setSecurityPolicy(policy);

    const auto archive = pf::KeyedArchiver::archivedData(*manager);
    ASSERT_TRUE(archive);
    // Decoding accepts only the named classes. The manager's archive nests its configuration,
    // serializers and policy, so their names have to be in the set as well.
    auto classes = NLHTTPResponseSerializer::responseSerializerClassNames();
    classes.insert({"NLHTTPSessionManager", "URLSessionConfiguration", "NLHTTPRequestSerializer",
                    "NLSecurityPolicy"});
    auto decoded
        = pf::KeyedUnarchiver::unarchivedObjectOfClass<NLHTTPSessionManager>(*archive, classes);
    auto copy = manager->copy();
    // The decoded manager and the copy must meet the same expectations.
    for (const auto &other : {decoded, copy}) {
        ASSERT_TRUE(other);
        // The slash added by the first manager is carried over once, neither lost nor doubled.
        EXPECT_EQ(other->baseURL()->absoluteString(), "http://h.test/api/");
        EXPECT_EQ(other->sessionConfiguration()->identifier(), "org.corvane.sync");
        EXPECT_EQ(other->requestSerializer()->HTTPRequestHeaders().get("X-Client").toString(),
                  "corvane");
        // The serializer must be an instance of its own; if it were shared, a header set on one
        // manager would show up in the other.
        EXPECT_NE(other->requestSerializer(), manager->requestSerializer());
        EXPECT_TRUE(other->securityPolicy()->allowInvalidCertificates());
        EXPECT_TRUE(other->responseSerializer());
    }
    EXPECT_NE(manager->description().find("baseURL: http://h.test/api/"), std::string::npos);
}

// Runs one server with a certificate from the test authority and one with a self-signed
// certificate against several policies, and uses the servers' request records to see whether
// anything was sent.
TEST(HTTPSessionManager, TrustIsDecidedByThePolicyBeforeAnyRequestByte)
{
    const auto &ca = pf::testing::TestCertificateAuthority::shared();
    auto store = ca.makeSystemStore();
    TestHTTPServer good({false, ca.localhost().chainFile, ca.localhost().keyFile});
    good.route("/j", TestHTTPRoute::text("[1]", "application/json"));
    TestHTTPServer bad({false, ca.selfSigned().chainFile, ca.selfSigned().keyFile});
    bad.route("/j", TestHTTPRoute::text("[1]", "application/json"));

    // Makes a new manager for each load, so no connection or policy carries over from the one
    // before. A null policy leaves the manager's default in place.
    const auto run = [](const std::shared_ptr<NLSecurityPolicy> &policy, const std::string &url) {
        auto manager = NLHTTPSessionManager::manager();
        if (policy)
            manager->setSecurityPolicy(policy);
        auto outcome = std::make_shared<Outcome>();
        manager->GET(url, std::nullopt, outcome->success(), outcome->failure());
        // The manager is local to this function, so the outcome has to be in before it returns.
        EXPECT_TRUE(outcome->wait(10));
        return outcome;
    };
    EXPECT_EQ(run(nullptr, good.url("/j"))->successes, 1);
    auto refused = run(nullptr, bad.url("/j"));
    EXPECT_EQ(refused->failures, 1);
    EXPECT_EQ(refused->error->domain(), pf::kURLErrorDomain);
    // A session whose trust challenge was cancelled ends as cancelled.
    EXPECT_EQ(refused->error->code(), pf::URLErrorCancelled);
    // The refusal comes during the TLS handshake stage, before the request goes out, so the server
    // has nothing on record.
    EXPECT_TRUE(bad.requests().empty());

    // Both checks are relaxed: the one on the certificate and the one on the host name.
    auto lenient = std::make_shared<NLSecurityPolicy>();
    lenient->setAllowInvalidCertificates(true);
    lenient->setValidatesDomainName(false);
    EXPECT_EQ(run(lenient, bad.url("/j"))->successes, 1);

    // Pins the public key of the self-signed server and then loads from the other one. That
    // server's certificate passed the default policy above, so only its key can be the reason for
    // the refusal.
    auto pinned = NLSecurityPolicy::policyWithPinningMode(NLSSLPinningModePublicKey);
    pinned->setPinnedCertificates(std::vector<pf::Data> {ca.selfSigned().certificateData});
    auto otherKey = run(pinned, good.url("/j"));
    EXPECT_EQ(otherKey->failures, 1) << "a server with another key is refused";
    EXPECT_EQ(otherKey->error->code(), pf::URLErrorCancelled);
    // The single request is the one from the first load under the default policy; the pinned load
    // added none.
    EXPECT_EQ(good.requests().size(), 1u);

    // One manager, its policy made strict after a lenient one let the
    // self-signed server in: the kept connection is not reused unasked.
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "a new policy" : "the policy changed in place");
        // Both loads go through this manager, so the second could find the connection that the
        // first one opened.
        auto manager = NLHTTPSessionManager::manager();
        auto policy = std::make_shared<NLSecurityPolicy>();
        policy->setAllowInvalidCertificates(true);
        policy->setValidatesDomainName(false);
        manager->setSecurityPolicy(policy);
        auto first = std::make_shared<Outcome>();
        manager->GET(bad.url("/j"), std::nullopt, first->success(), first->failure());
        ASSERT_TRUE(first->wait(10));
        EXPECT_EQ(first->successes, 1);
        // Strictness arrives in two ways: through the setter, or by changing the policy object the
        // manager already holds, where the manager's setter is not called.
        if (replaced) {
            manager->setSecurityPolicy(std::make_shared<NLSecurityPolicy>());
        } else {
            policy->setAllowInvalidCertificates(false);
            policy->setValidatesDomainName(true);
        }
        auto second = std::make_shared<Outcome>();
        manager->GET(bad.url("/j"), std::nullopt, second->success(), second->failure());
        ASSERT_TRUE(second->wait(10));
        // The same URL that loaded a moment ago must now fail, which shows that trust was decided
        // again for the second load.
        EXPECT_EQ(second->failures, 1) << "the strict policy was never asked";
    }
}

TEST(HTTPSessionManager, AnEncryptedLoadIsNeverRedirectedToPlainHTTP)
{
    const auto &ca = pf::testing::TestCertificateAuthority::shared();
    auto store = ca.makeSystemStore();
    TestHTTPServer plain;
    plain.route("/j", TestHTTPRoute::text("[1]", "application/json"));
    TestHTTPServer secure({false, ca.localhost().chainFile, ca.localhost().keyFile});
    secure.route("/j", TestHTTPRoute::text("[2]", "application/json"));
    // This target is an absolute http URL on the other server, so following it would leave
    // encryption behind.
    secure.route("/down", TestHTTPRoute::redirect(302, plain.url("/j")));
    // A relative target is resolved against the request's own URL and so stays on https and on the
    // same server.
    secure.route("/within", TestHTTPRoute::redirect(302, "/j"));
    auto manager = NLHTTPSessionManager::manager();

    Outcome down;
    manager->GET(secure.url("/down"), std::nullopt, down.success(), down.failure());
    ASSERT_TRUE(down.wait(10));
    ASSERT_EQ(down.failures, 1);
    EXPECT_EQ(down.error->domain(), pf::kURLErrorDomain);
    EXPECT_EQ(down.error->code(), pf::URLErrorAppTransportSecurityRequiresSecureConnection);
    // The plain server saw nothing, so the redirect was stopped before it was followed and not
    // after an answer came back.
    EXPECT_TRUE(plain.requests().empty());

    // The counterpart shows that redirects as such still work, so the failure above is due to the
    // change of scheme.
    Outcome within;
    manager->GET(secure.url("/within"), std::nullopt, within.success(), within.failure());
    ASSERT_TRUE(within.wait(10));
    EXPECT_EQ(within.successes, 1);
}
