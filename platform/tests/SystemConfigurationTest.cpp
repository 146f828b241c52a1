/*
 * Checks how network links are turned into a list of interfaces with a type, a display name and a
 * hardware address. The stages are tested one after the other: classify() maps gathered facts to
 * words, factsFor() gathers those facts from a link and sysfs, and fromLinks() joins both over a
 * list of links. Those tests use hand-made links and, where sysfs is read, a temporary directory
 * in its place, so they need no particular hardware. The last test creates real links in a network
 * namespace and runs the complete path through copyAll().
 */
#include <pf/NetlinkSocket.h>
#include <pf/SCInterfaceList.h>
#include <pf/testing/NetworkNamespace.h>

#include <gtest/gtest.h>

#include <linux/if.h>
#include <linux/if_arp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

using namespace pf;
using pf::testing::NetworkNamespace;

namespace {

// The defaults stand for what was not found: no kind, no wireless entry, no device type, no bus. A
// table row names just the facts that matter to it.
SCInterfaceList::LinkFacts facts(std::uint16_t type, std::string kind = {}, bool wireless = false,
                                 std::string devType = {}, std::string bus = {})
{
    SCInterfaceList::LinkFacts f;
    f.hardwareType = type;
    f.kind = std::move(kind);
    f.wireless = wireless;
    f.deviceType = std::move(devType);
    f.bus = std::move(bus);
    return f;
}

// A throw-away directory laid out like /sys/class/net.
class FakeSysfs
{
public:
    FakeSysfs()
    {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/corvane-sysfs-XXXXXX";
        m_root = ::mkdtemp(pattern);
    }
    ~FakeSysfs() { std::filesystem::remove_all(m_root); }

    // The kernel's uevent names the interface and its index, then any
    // device type.
    void addLink(const std::string &name, int index, const std::string &deviceType = {})
    {
        std::filesystem::create_directories(m_root + "/" + name);
        write(name + "/ifindex", std::to_string(index) + "\n");
        std::string uevent = "INTERFACE=" + name + "\nIFINDEX=" + std::to_string(index) + "\n";
        if (!deviceType.empty())
            uevent += "DEVTYPE=" + deviceType + "\n";
        write(name + "/uevent", uevent);
    }
    // An older kernel's uevent without the index.
    void addLinkWithoutIndexInUevent(const std::string &name, int index)
    {
        std::filesystem::create_directories(m_root + "/" + name);
        write(name + "/ifindex", std::to_string(index) + "\n");
        write(name + "/uevent", "DEVTYPE=bridge\n");
    }
    void addDirectory(const std::string &path)
    {
        std::filesystem::create_directories(m_root + "/" + path);
    }
    // Builds the chain that leads from a link to its bus. For "usb0" on "usb",
    // usb0/device/subsystem is a symbolic link to devices/usb, and the last component of its
    // target is the bus name. The target directory is made first so that the link does not dangle.
    void addDevice(const std::string &name, const std::string &subsystem)
    {
        addDirectory("devices/" + subsystem);
        addDirectory(name + "/device");
        std::filesystem::create_directory_symlink(m_root + "/devices/" + subsystem,
                                                  m_root + "/" + name + "/device/subsystem");
    }
    const std::string &root() const { return m_root; }

private:
    // An ofstream does not create directories, so callers make the link's directory before they
    // write into it.
    void write(const std::string &path, const std::string &text)
    {
        std::ofstream(m_root + "/" + path) << text;
    }
    std::string m_root;
};

// The fixed address mixes letters and leading zeros, so the expected text 02:AB:CD:00:11:EF shows
// both the upper case and the two digits per byte.
NetlinkLink link(const std::string &name, int index, std::uint16_t type = ARPHRD_ETHER,
                 std::string kind = {})
{
    NetlinkLink l;
    l.name = name;
    l.index = index;
    l.type = type;
    l.kind = std::move(kind);
    l.hardwareAddress = {0x02, 0xab, 0xcd, 0x00, 0x11, 0xef};
    return l;
}

} // namespace

TEST(SCInterfaceList, NamesEveryKindOfLinkInThePlatformsWords)
{
    struct Case
    {
        const char *what;
        SCInterfaceList::LinkFacts facts;
        std::optional<std::string> type;
        std::string displayName;
    };
    // No single fact decides. Kind "tun" is Virtual Ethernet with an Ethernet hardware type but
    // VPN with ARPHRD_NONE, and ARPHRD_NONE with device type "wwan" is mobile broadband. The bus
    // changes the display name alone: USB and Thunderbolt adaptors keep the type Ethernet. A link
    // without a counterpart has no type but still gets a name to show.
    const Case cases[] = {
        {"wired Ethernet card", facts(ARPHRD_ETHER, "", false, "", "pci"), "Ethernet", "Ethernet"},
        {"Wi-Fi by sysfs wireless entry", facts(ARPHRD_ETHER, "", true, "", "pci"), "IEEE80211",
         "Wi-Fi"},
        {"Wi-Fi by device type", facts(ARPHRD_ETHER, "", false, "wlan"), "IEEE80211", "Wi-Fi"},
        {"bridge", facts(ARPHRD_ETHER, "bridge", false, "bridge"), "Bridge", "Bridge"},
        {"bond", facts(ARPHRD_ETHER, "bond"), "Bond", "Bond"},
        {"VLAN", facts(ARPHRD_ETHER, "vlan", false, "vlan"), "VLAN", "VLAN"},
        {"Bluetooth PAN", facts(ARPHRD_ETHER, "", false, "bluetooth"), "Bluetooth",
         "Bluetooth PAN"},
        {"mobile broadband by device type", facts(ARPHRD_NONE, "", false, "wwan"), "WWAN",
         "Mobile Broadband"},
        {"mobile broadband by raw IP", facts(ARPHRD_RAWIP), "WWAN", "Mobile Broadband"},
        {"PPP", facts(ARPHRD_PPP, "ppp"), "PPP", "PPP"},
        {"veth pair end", facts(ARPHRD_ETHER, "veth"), "Ethernet", "Virtual Ethernet"},
        {"tap device", facts(ARPHRD_ETHER, "tun"), "Ethernet", "Virtual Ethernet"},
        {"USB Ethernet adaptor", facts(ARPHRD_ETHER, "", false, "", "usb"), "Ethernet",
         "USB Ethernet"},
        {"Thunderbolt networking", facts(ARPHRD_ETHER, "", false, "", "thunderbolt"), "Ethernet",
         "Thunderbolt Ethernet"},
        {"WireGuard", facts(ARPHRD_NONE, "wireguard"), "IPv4", "VPN"},
        {"tun device", facts(ARPHRD_NONE, "tun"), "IPv4", "VPN"},
        {"IP-in-IP tunnel", facts(ARPHRD_TUNNEL, "ipip"), "IPv4", "Tunnel"},
        {"6to4 tunnel", facts(ARPHRD_SIT, "sit"), "6to4", "6to4"},
        {"FireWire", facts(ARPHRD_IEEE1394), "FireWire", "FireWire"},
        {"a link type with no counterpart", facts(ARPHRD_CAN, "vcan"), std::nullopt,
         "Network Interface"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = SCInterfaceList::classify(c.facts);
        EXPECT_EQ(result.type, c.type);
        EXPECT_EQ(result.displayName, c.displayName);
    }
}

TEST(SCInterfaceList, ReadsSysfsOnlyForTheLinkWithTheSameIndex)
{
    FakeSysfs sysfs;
    sysfs.addLink("wlan0", 3, "wlan");
    sysfs.addDirectory("wlan0/phy80211");
    sysfs.addDevice("wlan0", "pci");
    sysfs.addLink("usb0", 4);
    sysfs.addDevice("usb0", "usb");
    sysfs.addLink("eth0", 2);
    // Gives index 2 a wireless entry, so that the lookup for index 9 below would wrongly report
    // wireless if the index were not compared.
    sysfs.addDirectory("eth0/wireless");
    // Here the uevent holds a device type but no index, so the match has to come from the ifindex
    // file.
    sysfs.addLinkWithoutIndexInUevent("br0", 5);

    const auto wlan = SCInterfaceList::factsFor(link("wlan0", 3), sysfs.root());
    EXPECT_TRUE(wlan.wireless);
    EXPECT_EQ(wlan.deviceType, "wlan");
    EXPECT_EQ(wlan.bus, "pci");

    const auto usb = SCInterfaceList::factsFor(link("usb0", 4), sysfs.root());
    EXPECT_FALSE(usb.wireless);
    EXPECT_EQ(usb.bus, "usb");

    // A software link is what its kind says, whatever sysfs holds.
    EXPECT_FALSE(
        SCInterfaceList::factsFor(link("wlan0", 3, ARPHRD_ETHER, "veth"), sysfs.root()).wireless);

    // Same name, other index: sysfs shows another namespace's eth0.
    const auto foreign = SCInterfaceList::factsFor(link("eth0", 9), sysfs.root());
    EXPECT_FALSE(foreign.wireless);
    EXPECT_EQ(foreign.bus, "");

    EXPECT_EQ(SCInterfaceList::factsFor(link("br0", 5), sysfs.root()).deviceType, "bridge");
    // The ifindex file says 5, so for index 6 the device type is not taken over.
    EXPECT_EQ(SCInterfaceList::factsFor(link("br0", 6), sysfs.root()).deviceType, "");

    // Names that are not plain file names are never looked up.
    const auto sneaky = SCInterfaceList::factsFor(link("../wlan0", 3), sysfs.root());
    EXPECT_FALSE(sneaky.wireless);
}

TEST(SCInterfaceList, ListsEveryLinkButLoopbackWithUpperCaseHardwareAddresses)
{
    FakeSysfs sysfs;
    sysfs.addLink("wlan0", 3, "wlan");
    // Placed first in the list below, so that its removal must also leave the order of the others
    // intact.
    NetlinkLink loopback = link("lo", 1, ARPHRD_LOOPBACK);
    loopback.flags = IFF_LOOPBACK | IFF_UP;
    loopback.hardwareAddress.assign(6, 0);
    NetlinkLink tunnel = link("wg0", 5, ARPHRD_NONE, "wireguard");
    tunnel.hardwareAddress.clear();
    NetlinkLink sit = link("sit0", 6, ARPHRD_SIT, "sit");
    sit.hardwareAddress = {0, 0, 0, 0}; // an IPv4 endpoint, not hardware
    // An address of six zero bytes has the right length but identifies no hardware, so it is
    // reported as absent.
    NetlinkLink zero = link("br9", 7, ARPHRD_ETHER, "bridge");
    zero.hardwareAddress.assign(6, 0);

    const auto list = SCInterfaceList::fromLinks(
        {loopback, link("eth0", 2), link("wlan0", 3), tunnel, sit, zero}, sysfs.root());
    // Six links go in and five come out, in the order given. The ASSERT protects the indexing that
    // follows.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0], (SCInterface {"eth0", 2, "Ethernet", "Ethernet", "02:AB:CD:00:11:EF"}));
    EXPECT_EQ(list[1], (SCInterface {"wlan0", 3, "IEEE80211", "Wi-Fi", "02:AB:CD:00:11:EF"}));
    // The tunnel has an empty address and sit0 one of four bytes; neither is shown as a hardware
    // address.
    EXPECT_EQ(list[2], (SCInterface {"wg0", 5, "IPv4", "VPN", std::nullopt}));
    EXPECT_EQ(list[3], (SCInterface {"sit0", 6, "6to4", "6to4", std::nullopt}));
    EXPECT_EQ(list[4], (SCInterface {"br9", 7, "Bridge", "Bridge", std::nullopt}));
}

TEST(SCInterfaceList, ListsTheLinksOfANamespace)
{
    std::string whyNot;
    auto ns = NetworkNamespace::create(&whyNot);
    // Creating a namespace depends on the rights and the kernel of the machine, so its absence
    // skips the test and does not fail it.
    if (!ns)
        GTEST_SKIP() << "no network namespace: " << whyNot;
    std::string failure;
    ASSERT_TRUE(
        ns->setUp({"link add en0 type veth peer name en1", "link set en0 address 02:00:5e:00:53:0a",
                   "link add bridge0 type bridge", "link add awdl0 type veth peer name en10"},
                  &failure))
        << failure;
    std::optional<std::vector<SCInterface>> list;
    // copyAll() has to run inside the namespace to see the links made above. The lambda stores the
    // result in a local of the test, which is examined afterwards outside.
    ASSERT_TRUE(ns->run([&] { list = SCInterfaceList::copyAll(); }));
    ASSERT_TRUE(list);
    // Keyed by name so that the checks do not depend on the order in which the kernel lists the
    // links.
    std::map<std::string, SCInterface> byName;
    for (const auto &interface : *list)
        byName[interface.bsdName] = interface;
    // Each veth command makes two links: en0 with en1 and awdl0 with en10, plus bridge0, which is
    // five without loopback. The size is checked before operator[] is used, since that would
    // insert an entry for a missing name.
    EXPECT_EQ(byName.size(), 5u);
    EXPECT_FALSE(byName.contains("lo"));
    EXPECT_EQ(byName["en0"].type, "Ethernet");
    EXPECT_EQ(byName["en0"].displayName, "Virtual Ethernet");
    EXPECT_EQ(byName["en0"].hardwareAddress, "02:00:5E:00:53:0A");
    EXPECT_EQ(byName["bridge0"].type, "Bridge");
    // The type follows from the link being a veth end; the name awdl0 has no influence.
    EXPECT_EQ(byName["awdl0"].type, "Ethernet");
    EXPECT_TRUE(byName.contains("en10"));
}
