/*
 * One class serves both kinds of challenge answer, and a reader calls hasPassword() to learn
 * whether to use user() and password() or serverTrust().
 */
#pragma once

#include "pf/PlatformExport.h"

#include <memory>
#include <string>

namespace pf {

// Only shared pointers to it appear here, so the incomplete type is enough.
class ServerTrust;

enum class URLCredentialPersistence { None = 0, ForSession = 1, Permanent = 2, Synchronizable = 3 };

// An answer to an authentication challenge: a user name and password, or
// the acceptance of a server trust.
class PF_EXPORT URLCredential
{
public:
    static std::shared_ptr<URLCredential> withUser(std::string user, std::string password,
                                                   URLCredentialPersistence persistence);
    static std::shared_ptr<URLCredential> forTrust(std::shared_ptr<ServerTrust> trust);

    // The reference points into this object; copy the string if it must outlive the credential.
    const std::string &user() const { return m_user; }
    const std::string &password() const { return m_password; }
    // Tests for a missing trust, not the password text, so an empty password with no trust still
    // gives true.
    bool hasPassword() const { return !m_trust; }
    URLCredentialPersistence persistence() const { return m_persistence; }
    const std::shared_ptr<ServerTrust> &serverTrust() const { return m_trust; }

    URLCredential(std::string user, std::string password, URLCredentialPersistence persistence,
                  std::shared_ptr<ServerTrust> trust);

private:
    std::string m_user;
    std::string m_password;
    URLCredentialPersistence m_persistence;
    std::shared_ptr<ServerTrust> m_trust;
};

} // namespace pf
