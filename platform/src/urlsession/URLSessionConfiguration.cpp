/*
 * Makes, copies and archives the settings of a session. The factories start from the same default
 * object and differ only in the ephemeral flag or the identifier. Encoding and decoding share
 * their string keys, so a key must change in both places at once, and a new setting has to be
 * added to both to survive archiving.
 */
#include "pf/URLSessionConfiguration.h"

#include "pf/Coder.h"

namespace pf {

std::shared_ptr<URLSessionConfiguration> URLSessionConfiguration::defaultSessionConfiguration()
{
    return std::make_shared<URLSessionConfiguration>();
}

std::shared_ptr<URLSessionConfiguration> URLSessionConfiguration::ephemeralSessionConfiguration()
{
    auto configuration = std::make_shared<URLSessionConfiguration>();
    configuration->m_ephemeral = true;
    return configuration;
}

std::shared_ptr<URLSessionConfiguration>
URLSessionConfiguration::backgroundSessionConfiguration(const std::string &identifier)
{
    auto configuration = std::make_shared<URLSessionConfiguration>();
    configuration->m_identifier = identifier;
    return configuration;
}

// Goes through the copy constructor, so a new member is carried over without a change here.
std::shared_ptr<URLSessionConfiguration> URLSessionConfiguration::copy() const
{
    return std::make_shared<URLSessionConfiguration>(*this);
}

// The identifier and the response limit are written only when set: a limit of 0 leaves no key
// behind, and the decoded object then keeps its default.
void URLSessionConfiguration::encodeWithCoder(Coder &coder) const
{
    if (m_identifier)
        coder.encodeValue("identifier", *m_identifier);
    coder.encodeValue("ephemeral", m_ephemeral);
    coder.encodeValue("timeoutIntervalForRequest", m_timeoutIntervalForRequest);
    coder.encodeValue("timeoutIntervalForResource", m_timeoutIntervalForResource);
    if (m_maximumResponseLength > 0)
        coder.encodeValue("maximumResponseLength", Value(m_maximumResponseLength));
}

// A key that is missing or holds another type is skipped rather than failing the whole decode, so
// this always returns an object.
std::shared_ptr<URLSessionConfiguration> URLSessionConfiguration::initWithCoder(const Coder &coder)
{
    auto configuration = std::make_shared<URLSessionConfiguration>();
    if (const auto *identifier = coder.decodeValue("identifier");
        identifier && identifier->isString())
        configuration->m_identifier = identifier->toString();
    if (const auto *ephemeral = coder.decodeValue("ephemeral"); ephemeral && ephemeral->isBool())
        configuration->m_ephemeral = ephemeral->toBool();
    if (const auto *timeout = coder.decodeValue("timeoutIntervalForRequest");
        timeout && timeout->isNumber())
        configuration->m_timeoutIntervalForRequest = timeout->toReal();
    if (const auto *timeout = coder.decodeValue("timeoutIntervalForResource");
        timeout && timeout->isNumber())
        configuration->m_timeoutIntervalForResource = timeout->toReal();
    if (const auto *limit = coder.decodeValue("maximumResponseLength"); limit && limit->isInteger())
        configuration->m_maximumResponseLength = limit->toInteger();
    return configuration;
}

} // namespace pf

namespace pf {

// The variable exists only to run the registration during static initialization. The name given
// here is what the decoder finds the class by, so renaming it would cut off existing archives.
[[maybe_unused]] static const bool g_registeredForArchiving = [] {
    Coder::registerClass("URLSessionConfiguration", [](const Coder &coder) {
        return std::shared_ptr<SecureCoding>(URLSessionConfiguration::initWithCoder(coder));
    });
    return true;
}();

} // namespace pf
