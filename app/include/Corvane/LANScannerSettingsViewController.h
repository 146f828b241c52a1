#pragma once

#include <pfui/PopUpButton.h>
#include <pfui/ViewController.h>

#include <memory>

// The LAN scanner's settings view: a pop-up of the machine's interfaces in
// the interface manager's order. Choosing one only prints
// "Interface: <BSD name>" to standard output; nothing is stored.
class LANScannerSettingsViewController : public pfui::ViewController
{
public:
    LANScannerSettingsViewController() = default;
    explicit LANScannerSettingsViewController(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    std::shared_ptr<pfui::PopUpButton> interfacesPopUpBtn() const
    {
        return m_interfacesPopUpBtn.lock();
    }
    void viewDidLoad() override;
    void interfacePopUpBtnAction(const std::shared_ptr<pfui::Object> &sender);

private:
    std::weak_ptr<pfui::PopUpButton> m_interfacesPopUpBtn;
};
