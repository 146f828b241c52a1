/*
 * Runs TLS handshakes against a loopback server and checks that the trust decision made during the
 * handshake governs whether the request reaches the server. The first three tests start a server
 * with an identity from the shared test authority, call sendOverTls, join the server and then
 * compare both ends: the client's outcome and hook, and the bytes the server received. They differ
 * in who decides, a handler that accepts, a handler that refuses, or the default handling against
 * the system store. The last test needs no server and follows the ownership of the hook through
 * shared_ptr counts on a bare SSL_CTX.
 */
#include <pf/Certificate.h>
#include <pf/ServerTrust.h>
#include <pf/ServerTrustHandshake.h>
#include <pf/testing/LoopbackTlsServer.h>
#include <pf/testing/TestCertificateAuthority.h>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <string>
#include <thread>

using namespace pf;
using pf::testing::LoopbackTlsServer;
using pf::testing::sendOverTls;
using pf::testing::TestCertificateAuthority;
using pf::testing::TestIdentity;

namespace {

const std::string kRequest = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";

const TestCertificateAuthority &authority()
{
    return TestCertificateAuthority::shared();
}

} // namespace

TEST(ServerTrustHandshake, HandlerSeesTheChainAndHostAndItsYesLetsTheRequestThrough)
{
    const auto &ca = authority();
    LoopbackTlsServer server(ca.intermediateChain());
    std::vector<Data> seenChain;
    std::string seenHost;
    // Compared below with the test's own thread: the handler must run synchronously on the calling
    // thread, which is also why it can write to these locals by reference without a lock.
    std::thread::id handlerThread;
    const auto outcome = sendOverTls(
        server.port(), "localhost",
        [&](const std::shared_ptr<ServerTrust> &trust, const std::string &host) {
            for (std::size_t i = 0; i < trust->certificateCount(); ++i)
                seenChain.push_back(trust->certificateAtIndex(i)->data());
            seenHost = host;
            handlerThread = std::this_thread::get_id();
            return ServerTrustDisposition::UseCredential;
        },
        kRequest);
    // The join comes before the checks because received() is compared with the whole request, so
    // the server must have finished reading.
    server.join();
    EXPECT_TRUE(outcome.connected);
    EXPECT_TRUE(outcome.sent);
    EXPECT_EQ(seenChain, ca.intermediateChain().chainData);
    EXPECT_EQ(seenHost, "localhost");
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_EQ(outcome.hook->evaluationCount(), 1);
    EXPECT_EQ(outcome.hook->lastDisposition(), ServerTrustDisposition::UseCredential);
    EXPECT_EQ(server.received(), kRequest);
}

TEST(ServerTrustHandshake, RefusedServerReceivesNoApplicationByte)
{
    const auto &ca = authority();
    // A server the system would trust: the handler's no alone refuses it.
    const auto store = ca.makeSystemStore();
    LoopbackTlsServer server(ca.localhost());
    const auto outcome = sendOverTls(
        server.port(), "localhost",
        [](const std::shared_ptr<ServerTrust> &, const std::string &) {
            return ServerTrustDisposition::Reject;
        },
        kRequest);
    server.join();
    EXPECT_FALSE(outcome.connected);
    // The refusal must also be visible on the server's side: its handshake fails, so there is no
    // session over which the request could arrive.
    EXPECT_FALSE(server.handshakeSucceeded());
    EXPECT_EQ(server.received(), "");
    EXPECT_EQ(outcome.hook->lastDisposition(), ServerTrustDisposition::Reject);
}

TEST(ServerTrustHandshake, DefaultHandlingTrustsTheSystemStoreForTheHost)
{
    const auto &ca = authority();
    // Stays in a local although it is not used again, because the store counts as the system store
    // while this object lives.
    const auto store = ca.makeSystemStore();
    struct Case
    {
        const char *name;
        const TestIdentity &identity;
        std::string host;
        bool accepted;
    };
    const Case cases[] = {
        {"valid", ca.localhost(), "localhost", true},
        {"valid by address", ca.localhost(), "127.0.0.1", true},
        {"through an intermediate", ca.intermediateChain(), "localhost", true},
        {"self-signed", ca.selfSigned(), "localhost", false},
        {"expired", ca.expired(), "localhost", false},
        {"wrong host", ca.wrongHost(), "localhost", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackTlsServer server(c.identity);
        // A null handler selects the default handling, so the system store and c.host alone settle
        // the result.
        const auto outcome = sendOverTls(server.port(), c.host, nullptr, kRequest);
        server.join();
        EXPECT_EQ(outcome.connected, c.accepted);
        EXPECT_EQ(server.received(), c.accepted ? kRequest : "");
        EXPECT_EQ(outcome.hook->lastDisposition(),
                  c.accepted ? ServerTrustDisposition::UseCredential
                             : ServerTrustDisposition::Reject);
    }
}

TEST(ServerTrustHandshake, ContextHoldsOneHookUntilItIsFreed)
{
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    const auto handler = [](const auto &, const auto &) {
        return ServerTrustDisposition::Reject;
    };
    auto first = ServerTrustHandshake::install(context, "localhost", handler);
    // One owner is the local pointer, the other is the context.
    EXPECT_EQ(first.use_count(), 2);
    // A second install replaces the first hook, so the context drops its reference: first falls
    // from 2 to 1 and second starts at 2.
    auto second = ServerTrustHandshake::install(context, "localhost", handler);
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(second.use_count(), 2);
    EXPECT_EQ(SSL_CTX_get_verify_mode(context), SSL_VERIFY_PEER);
    SSL_CTX_free(context);
    // Freeing the context releases its hook; a count still at 2 here would mean a leak.
    EXPECT_EQ(second.use_count(), 1);
    EXPECT_FALSE(ServerTrustHandshake::install(nullptr, "localhost", handler));
}
