/*
 * Loads the six header images when a set is built and picks one per interface by comparing the
 * name from headerIconName() with the icon constants, so callers share the set's images instead of
 * loading their own.
 */
#include <CorvaneCommon/InterfaceIconSet.h>

#include <CorvaneCommon/InterfaceIcons.h>

#include <string_view>

InterfaceIconSet::InterfaceIconSet()
    : m_internet(headerIcon(GlobeIconName))
    , m_wifi(headerIcon(WiFiIconName))
    , m_bluetooth(headerIcon(BluetoothIconName))
    , m_thunderbolt(headerIcon(ThunderboltIconName))
    , m_bridge(headerIcon(BridgeIconName))
    , m_ethernet(headerIcon(EthernetIconName))
{ }

const pfui::Image &InterfaceIconSet::imageForInterface(const KRInterface &interface) const
{
    // The view compares text, not pointers, and refers to a constant that outlives it.
    const std::string_view name = headerIconName(interface.type(), interface.displayName());
    if (name == BridgeIconName)
        return m_bridge;
    if (name == BluetoothIconName)
        return m_bluetooth;
    if (name == WiFiIconName)
        return m_wifi;
    if (name == ThunderboltIconName)
        return m_thunderbolt;
    // Also catches a name without a branch above.
    return m_ethernet;
}

void InterfaceIconSet::setTemplate(bool isTemplate)
{
    for (pfui::Image *image :
         {&m_internet, &m_wifi, &m_bluetooth, &m_thunderbolt, &m_bridge, &m_ethernet})
        image->setTemplate(isTemplate);
}
