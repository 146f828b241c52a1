/*
 * Builds the values that pass between a connection and its delegate when a server asks for proof:
 * a credential, the protection space it is for, and the challenge that joins the two with the
 * sender that takes the answer.
 */
#include "pf/URLAuthenticationChallenge.h"
#include "pf/URLAuthenticationChallengeSender.h"
#include "pf/URLCredential.h"
#include "pf/URLProtectionSpace.h"

namespace pf {

URLCredential::URLCredential(std::string user, std::string password,
                             URLCredentialPersistence persistence,
                             std::shared_ptr<ServerTrust> trust)
    : m_user(std::move(user))
    , m_password(std::move(password))
    , m_persistence(persistence)
    , m_trust(std::move(trust))
{ }

// Trust stays null here, so a credential made this way carries a name and password only.
std::shared_ptr<URLCredential> URLCredential::withUser(std::string user, std::string password,
                                                       URLCredentialPersistence persistence)
{
    return std::make_shared<URLCredential>(std::move(user), std::move(password), persistence,
                                           nullptr);
}

std::shared_ptr<URLCredential> URLCredential::forTrust(std::shared_ptr<ServerTrust> trust)
{
    // User and password are empty and persistence is None: the trust object is all this credential
    // carries.
    return std::make_shared<URLCredential>(std::string(), std::string(),
                                           URLCredentialPersistence::None, std::move(trust));
}

// The port is stored as given, so callers resolve defaults first: URLConnection passes 443 for an
// https URL that names none.
URLProtectionSpace::URLProtectionSpace(std::string host, int port, std::string protocol,
                                       str::OptString realm, std::string authenticationMethod,
                                       std::shared_ptr<ServerTrust> serverTrust)
    : m_host(std::move(host))
    , m_port(port)
    , m_protocol(std::move(protocol))
    , m_realm(std::move(realm))
    , m_authenticationMethod(std::move(authenticationMethod))
    , m_serverTrust(std::move(serverTrust))
{ }

URLAuthenticationChallengeSender::~URLAuthenticationChallengeSender() = default;

// For a server-trust challenge URLConnection passes no proposed credential, a count of 0 and no
// response. After one rejected password, the next 401 from that server brings that credential and
// a count of 1.
URLAuthenticationChallenge::URLAuthenticationChallenge(
    URLProtectionSpace protectionSpace, std::shared_ptr<URLCredential> proposedCredential,
    long previousFailureCount, std::shared_ptr<const URLResponse> failureResponse,
    std::shared_ptr<URLAuthenticationChallengeSender> sender)
    : m_protectionSpace(std::move(protectionSpace))
    , m_proposed(std::move(proposedCredential))
    , m_previousFailureCount(previousFailureCount)
    , m_failureResponse(std::move(failureResponse))
    , m_sender(std::move(sender))
{ }

} // namespace pf
