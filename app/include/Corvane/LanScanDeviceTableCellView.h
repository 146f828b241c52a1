#pragma once

#include <Lumenkit/LMView.h>

#include <pfui/ImageView.h>
#include <pfui/TableCellView.h>
#include <pfui/TextField.h>

#include <memory>
#include <optional>
#include <string>

// A row of the LAN scanner's device table ("LanScanDeviceCell"): address,
// MAC address, host name, brand (as a logo when the brand map knows it) and
// an icon guessed from the host name; the gateway and the machine's own
// address are marked. The interface file connects the outlets.
class LanScanDeviceTableCellView : public pfui::TableCellView
{
public:
    explicit LanScanDeviceTableCellView(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    std::shared_ptr<pfui::TextField> ipLabel() const { return m_ipLabel.lock(); }
    std::shared_ptr<pfui::TextField> macLabel() const { return m_macLabel.lock(); }
    std::shared_ptr<pfui::TextField> hostLabel() const { return m_hostLabel.lock(); }
    std::shared_ptr<pfui::TextField> brandLabel() const { return m_brandLabel.lock(); }
    std::shared_ptr<pfui::ImageView> brandLogo() const { return m_brandLogo.lock(); }
    std::shared_ptr<LMView> bgView() const { return m_bgView.lock(); }
    // The name of the icon shown now.
    const std::string &iconName() const { return m_iconName; }
    void setIconName(const std::string &name);

    // The icon of a device by its host name (the first keyword found in the
    // lower-cased name), the gateway's whatever its name.
    static std::string iconNameForHost(const std::optional<std::string> &hostname, bool gateway);

private:
    std::weak_ptr<pfui::TextField> m_ipLabel;
    std::weak_ptr<pfui::TextField> m_macLabel;
    std::weak_ptr<pfui::TextField> m_hostLabel;
    std::weak_ptr<pfui::TextField> m_brandLabel;
    std::weak_ptr<pfui::ImageView> m_brandLogo;
    std::weak_ptr<LMView> m_bgView;
    std::string m_iconName;
};
