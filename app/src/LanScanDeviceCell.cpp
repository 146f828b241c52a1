/*
 * Supplies text and icons for a list of devices found on the local network: menu titles for
 * interfaces, the device cell's outlet table and the icon for a host. The cell's labels and views
 * are connected by name through methodTable, while iconNameForHost turns a host name into an image
 * name of the kind setIconName loads.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/InterfaceMenuItem.h>
#include <Corvane/LanScanDeviceTableCellView.h>

#include <pf/Strings.h>
#include <pfui/MethodTable.h>

#include <algorithm>
#include <cctype>

// Either missing name becomes "--", so an interface with only the BSD name en0 reads "-- (en0)".
std::string InterfaceMenuItem::titleFor(const KRInterface &interface)
{
    return interface.displayName().value_or("--") + " (" + interface.bsdName().value_or("--") + ")";
}

LanScanDeviceTableCellView::LanScanDeviceTableCellView(const pfui::Coder &coder)
    : pfui::TableCellView(coder)
{ }

pfui::MethodTable &LanScanDeviceTableCellView::methodTable()
{
    // Built on the first call and then kept, so later calls return the same table.
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("LanScanDeviceTableCellView",
                                        &pfui::TableCellView::methodTable());
        using Self = LanScanDeviceTableCellView;
        addOutletSetter(*t, "setIpLabel:", &Self::m_ipLabel);
        addOutletSetter(*t, "setMacLabel:", &Self::m_macLabel);
        addOutletSetter(*t, "setHostLabel:", &Self::m_hostLabel);
        addOutletSetter(*t, "setBrandLabel:", &Self::m_brandLabel);
        addOutletSetter(*t, "setBrandLogo:", &Self::m_brandLogo);
        addOutletSetter(*t, "setBgView:", &Self::m_bgView);
        return t;
    }();
    return *table;
}

void LanScanDeviceTableCellView::setIconName(const std::string &name)
{
    // The name is kept even when there is no image view to show it.
    m_iconName = name;
    if (auto icon = imageView())
        icon->setImage(pfui::Image::named(name));
}

std::string LanScanDeviceTableCellView::iconNameForHost(const std::optional<std::string> &hostname,
                                                        bool gateway)
{
    if (gateway)
        return "DeviceIcon-gateway";
    if (!hostname)
        return "DeviceIcon-generic";
    // The first match wins, so order matters: "living-appletv" also contains "-ap" but meets
    // "appletv" first. Keywords must be lower case, since the host name is lowered before the
    // search.
    static const std::pair<const char *, const char *> keywords[] = {
        {"android", "DeviceIcon-android"},    {"windows", "DeviceIcon-windows"},
        {"ubuntu", "DeviceIcon-linux"},       {"debian", "DeviceIcon-linux"},
        {"fedora", "DeviceIcon-linux"},       {"linux", "DeviceIcon-linux"},
        {"ipad", "DeviceIcon-ipad"},          {"iphone", "DeviceIcon-iphone"},
        {"imac", "DeviceIcon-imac"},          {"macbook", "DeviceIcon-macbook"},
        {"appletv", "DeviceIcon-appletv"},    {"apple tv", "DeviceIcon-appletv"},
        {"router", "DeviceIcon-router"},      {"modem", "DeviceIcon-modem"},
        {"pc-", "DeviceIcon-computer"},       {"-pc", "DeviceIcon-computer"},
        {"ap-", "DeviceIcon-router"},         {"-ap", "DeviceIcon-router"},
        {"accesspoint", "DeviceIcon-router"}, {"access point", "DeviceIcon-router"},
    };
    const std::string lower = pf::str::asciiLower(*hostname);
    for (const auto &[keyword, icon] : keywords)
        if (lower.find(keyword) != std::string::npos)
            return icon;
    return "DeviceIcon-generic";
}
