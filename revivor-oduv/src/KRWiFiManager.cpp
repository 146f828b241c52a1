/*
 * Presents the state of the default Wi-Fi interface as display text and announces Wi-Fi events to
 * the rest of the program. refresh picks the provider and interface; most getters then take a
 * fresh reading through read and turn it into text, with a placeholder where a value is zero or
 * not in a table. In the other direction, provider callbacks meet in handleEvent, which posts one
 * change notification. Posting does not call refresh, so an observer that needs a newly chosen
 * default interface has to call it.
 */
#include "Kestrane/KRWiFiManager.h"

#include "pf/Log.h"

#include <pf/DispatchOnce.h>
#include <pf/NotificationCenter.h>
#include <pf/WiFiInterface.h>
#include <pf/WiFiProvider.h>

#include <array>
#include <charconv>
#include <utility>

namespace {

// Searches in order and falls back to the placeholder, so an enum value without a row still yields
// text. The tables hold string literals, which is why the returned pointer stays valid after the
// call.
template<typename Key, std::size_t N>
const char *textFor(const std::array<std::pair<Key, const char *>, N> &table, Key key,
                    const char *placeholder)
{
    for (const auto &[value, text] : table) {
        if (value == key)
            return text;
    }
    return placeholder;
}

using pf::WiFiChannelBand;
using pf::WiFiChannelWidth;
using pf::WiFiInterfaceMode;
using pf::WiFiPhyMode;
using pf::WiFiSecurity;

constexpr std::array<std::pair<WiFiPhyMode, const char *>, 5> kPhyModes = {{
    {WiFiPhyMode::A, "802.11a"},
    {WiFiPhyMode::B, "802.11b"},
    {WiFiPhyMode::G, "802.11g"},
    {WiFiPhyMode::N, "802.11n"},
    {WiFiPhyMode::AC, "802.11ac"},
}};

constexpr std::array<std::pair<WiFiSecurity, const char *>, 11> kSecurities = {{
    {WiFiSecurity::None, "None"},
    {WiFiSecurity::WEP, "WEP"},
    {WiFiSecurity::WPAPersonal, "WPA Personal"},
    {WiFiSecurity::WPAPersonalMixed, "WPA Personal Mixed"},
    {WiFiSecurity::WPA2Personal, "WPA 2 Personal"},
    {WiFiSecurity::Personal, "Personal"},
    {WiFiSecurity::DynamicWEP, "Dynamic WEP"},
    {WiFiSecurity::WPAEnterprise, "WPA Enterprise"},
    {WiFiSecurity::WPAEnterpriseMixed, "WPA Enterprise Mixed"},
    {WiFiSecurity::WPA2Enterprise, "WPA 2 Enterprise"},
    {WiFiSecurity::Enterprise, "Enterprise"},
}};

constexpr std::array<std::pair<WiFiChannelBand, const char *>, 2> kBands = {{
    {WiFiChannelBand::Band2GHz, "2.4GHz"},
    {WiFiChannelBand::Band5GHz, "5GHz"},
}};

constexpr std::array<std::pair<WiFiChannelWidth, const char *>, 4> kWidths = {{
    {WiFiChannelWidth::Width20MHz, "20MHz"},
    {WiFiChannelWidth::Width40MHz, "40MHz"},
    {WiFiChannelWidth::Width80MHz, "80MHz"},
    {WiFiChannelWidth::Width160MHz, "160MHz"},
}};

constexpr std::array<std::pair<WiFiInterfaceMode, const char *>, 4> kModes = {{
    {WiFiInterfaceMode::None, "None"},
    {WiFiInterfaceMode::Station, "Station"},
    {WiFiInterfaceMode::IBSS, "IBSS"},
    {WiFiInterfaceMode::HostAP, "Host AP"},
}};

pf::str::OptString upperCased(const pf::str::OptString &text)
{
    if (!text)
        return std::nullopt;
    return pf::str::toUpper(*text);
}

// Zero stands for no reading: 0 gives "---", while -55 with "%ld dBm" gives "-55 dBm". The format
// must take exactly one long.
std::string orDashes(long value, const char *format)
{
    return value == 0 ? "---" : pf::str::format(format, value);
}

// One decimal and always a decimal point. printf would follow the locale,
// and the GUI toolkit adopts the user's, which may write a decimal comma.
std::string oneDecimal(double value)
{
    // Room for the longest fixed-point double: 309 digits, sign, point, decimal.
    std::array<char, 320> buffer;
    // The error code is not examined because the buffer holds even the longest result. The value
    // is rounded to one digit: 866.66 gives "866.7" and 1200 gives "1200.0".
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, 1);
    return std::string(buffer.data(), result.ptr);
}

} // namespace

std::shared_ptr<KRWiFiManager> KRWiFiManager::sharedManager()
{
    static pf::DispatchOnce once;
    static std::shared_ptr<KRWiFiManager> shared;
    // Registration comes after make_shared and not in the constructor, because weak_from_this
    // yields an empty pointer until a shared_ptr owns the object. A manager constructed elsewhere
    // is therefore not registered by its construction.
    once([] {
        shared = std::make_shared<KRWiFiManager>();
        // Without this nothing would ever post the change notification.
        shared->registerForEvents();
    });
    return shared;
}

KRWiFiManager::KRWiFiManager()
{
    refresh();
}

// Keeps only the choice of interface, not its values. Until the next call, available and bsdName
// answer for the interface chosen here, even if the system's default has changed since.
void KRWiFiManager::refresh()
{
    m_client = pf::WiFiProvider::shared();
    m_interface = m_client->defaultInterface();
}

void KRWiFiManager::sendWiFiNeedsRefresh()
{
    pf::NotificationCenter::defaultCenter().post(KRWiFiManagerHasChangesNotification);
}

bool KRWiFiManager::available() const
{
    return m_interface != nullptr;
}

bool KRWiFiManager::powerOn() const
{
    return read().powerOn;
}

bool KRWiFiManager::serviceActive() const
{
    return read().serviceActive;
}

pf::str::OptString KRWiFiManager::bsdName() const
{
    if (!m_interface)
        return std::nullopt;
    return m_interface->name();
}

pf::str::OptString KRWiFiManager::ssid() const
{
    return read().ssid;
}

// An absent value stays absent; otherwise hexadecimal letters are shown in capitals, so "ab"
// becomes "AB".
pf::str::OptString KRWiFiManager::bssid() const
{
    return upperCased(read().bssid);
}

std::string KRWiFiManager::activePHYMode() const
{
    return textFor(kPhyModes, read().phyMode, "---");
}

std::string KRWiFiManager::security() const
{
    return textFor(kSecurities, read().security, "Unknown");
}

std::string KRWiFiManager::wlanChannel() const
{
    // One reading serves all three parts, so number, band and width belong together; separate
    // reads could straddle a channel change. Channel 36 in the 5 GHz band at 80 MHz gives "36
    // (5GHz, 80MHz)", and an unlisted band or width shows as "?".
    const pf::WiFiInterfaceState state = read();
    return pf::str::format("%ld (%s, %s)", state.channelNumber,
                           textFor(kBands, state.channelBand, "?"),
                           textFor(kWidths, state.channelWidth, "?"));
}

pf::str::OptString KRWiFiManager::hardwareAddress() const
{
    return upperCased(read().hardwareAddress);
}

std::string KRWiFiManager::rssiValue() const
{
    return orDashes(read().rssi, "%ld dBm");
}

std::string KRWiFiManager::noiseMeasurement() const
{
    return orDashes(read().noise, "%ld dBm");
}

std::string KRWiFiManager::transmitRate() const
{
    const double rate = read().transmitRate;
    // An exact zero is taken as no rate, so a real rate that merely rounds down still prints, as
    // "0.0 Mbps".
    return rate == 0.0 ? "---" : oneDecimal(rate) + " Mbps";
}

std::string KRWiFiManager::interfaceMode() const
{
    return textFor(kModes, read().interfaceMode, "Unknown");
}

std::string KRWiFiManager::transmitPower() const
{
    return orDashes(read().transmitPower, "%ld mW");
}

void KRWiFiManager::clientConnectionInterrupted()
{
    handleEvent("clientConnectionInterrupted");
}

void KRWiFiManager::clientConnectionInvalidated()
{
    handleEvent("clientConnectionInvalidated");
}

// The interface name is ignored here and in the callbacks below, so observers learn that something
// changed but not on which interface.
void KRWiFiManager::powerStateDidChangeForWiFiInterfaceWithName(const std::string &)
{
    handleEvent("powerStateDidChangeForWiFiInterfaceWithName:");
}

void KRWiFiManager::ssidDidChangeForWiFiInterfaceWithName(const std::string &)
{
    handleEvent("ssidDidChangeForWiFiInterfaceWithName:");
}

void KRWiFiManager::bssidDidChangeForWiFiInterfaceWithName(const std::string &)
{
    handleEvent("bssidDidChangeForWiFiInterfaceWithName:");
}

void KRWiFiManager::linkDidChangeForWiFiInterfaceWithName(const std::string &)
{
    handleEvent("linkDidChangeForWiFiInterfaceWithName:");
}

void KRWiFiManager::modeDidChangeForWiFiInterfaceWithName(const std::string &)
{
    handleEvent("modeDidChangeForWiFiInterfaceWithName:");
}

// No interface and a failed reading both give a default state, so getters need no error handling
// of their own. Each call reads again, and two getters called in a row may describe different
// moments.
pf::WiFiInterfaceState KRWiFiManager::read() const
{
    if (!m_interface)
        return {};
    return m_interface->read().value_or(pf::WiFiInterfaceState {});
}

void KRWiFiManager::registerForEvents()
{
    // The delegate is set before monitoring starts, so an event that arrives at once already has a
    // receiver. The provider gets a weak pointer, which by itself does not keep the manager alive.
    m_client->setDelegate(weak_from_this());
    for (pf::WiFiEventType type :
         {pf::WiFiEventType::PowerDidChange, pf::WiFiEventType::SsidDidChange,
          pf::WiFiEventType::BssidDidChange, pf::WiFiEventType::LinkDidChange,
          pf::WiFiEventType::ModeDidChange}) {
        if (const pf::OptError error = m_client->startMonitoring(type)) {
            // A machine without Wi-Fi support has no events to give.
            pf::log::info("Kestrane", "Wi-Fi events unavailable: %s",
                          error->localizedDescription().c_str());
            // The first refusal ends the loop, giving one log line instead of up to five; types
            // started before it are left running.
            return;
        }
    }
}

void KRWiFiManager::handleEvent(const char *methodName)
{
    pf::log::info(nullptr, "%s", methodName);
    sendWiFiNeedsRefresh();
}
