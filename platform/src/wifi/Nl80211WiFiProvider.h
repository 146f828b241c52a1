#pragma once

#include "pf/Nl80211StateParser.h"
#include "pf/WiFiProvider.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

struct nl_sock;
struct nl_msg;

namespace pf {

class FileDescriptorSource;

// The system's Wi-Fi provider, over the kernel's nl80211 generic-netlink
// family (through libnl-genl). Reads are request/reply exchanges on one
// socket guarded by a lock; events arrive on a second socket joined to the
// "mlme", "config" and "regulatory" groups, plus a routing socket for the
// links' up/down flag (the radio's power as a person sees it), both watched
// on the main run loop.
class Nl80211WiFiProvider : public WiFiProvider
{
public:
    static std::shared_ptr<Nl80211WiFiProvider> create();
    ~Nl80211WiFiProvider() override;

    std::vector<std::string> interfaceNames() override;
    std::optional<WiFiInterfaceState> readInterface(const std::string &name) override;
    std::optional<WiFiInterfaceMode> readInterfaceMode(const std::string &name) override;

protected:
    OptError openEventConnection() override;
    void closeEventConnection() override;

private:
    Nl80211WiFiProvider() = default;

    using Visitor = std::function<void(Nl80211StateParser::Bytes)>;
    using Filler = std::function<void(nl_msg *)>;
    // One request and all its replies; false when the family is missing or
    // the kernel refused. Bounded by the socket's receive timeout.
    bool request(std::uint8_t command, bool dump, const Filler &fill, const Visitor &visit);
    // The GET_INTERFACE reply alone: name, mode, address, channel.
    std::optional<WiFiInterfaceState> readBasics(const std::string &name);
    bool ensureRequestSocket();
    void dropRequestSocket();

    void readNl80211Events();
    void readLinkEvents();
    void closeEventSockets();
    void seedPowerStates();
    void invalidateEvents();

    std::mutex m_requestMutex;
    nl_sock *m_requestSocket = nullptr;
    int m_family = -1;

    // Event side: touched on the main run loop, and by open/close.
    std::mutex m_eventMutex;
    nl_sock *m_eventSocket = nullptr;
    int m_linkSocket = -1;
    std::shared_ptr<FileDescriptorSource> m_eventSource;
    std::shared_ptr<FileDescriptorSource> m_linkSource;
    std::map<int, bool> m_lastUp;
};

} // namespace pf
