/*
 * Fills a pop-up button with the machine's network interfaces when the view loads, and prints the
 * chosen one to standard output. Each menu item carries its interface, so the action reads the
 * choice from the selected item and needs no list of its own.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/InterfaceMenuItem.h>
#include <Corvane/LANScannerSettingsViewController.h>

#include <Kestrane/KRInterfaceManager.h>

#include <pfui/MethodTable.h>

#include <cstdio>

LANScannerSettingsViewController::LANScannerSettingsViewController(const pfui::Coder &coder)
    : pfui::ViewController(coder)
{ }

pfui::MethodTable &LANScannerSettingsViewController::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("LANScannerSettingsViewController",
                                        &pfui::ViewController::methodTable());
        using Self = LANScannerSettingsViewController;
        using Args = pfui::MessageArguments;
        pfui::addInstanceMethod<Self>(*t,
                                      "setInterfacesPopUpBtn:", [](Self &self, const Args &args) {
                                          // An object of another class gives null, which is stored
                                          // as well and makes the answer false; viewDidLoad then
                                          // has nothing to fill.
                                          auto popUp = objectArgument<pfui::PopUpButton>(args);
                                          self.m_interfacesPopUpBtn = popUp;
                                          return popUp != nullptr;
                                      });
        pfui::addInstanceMethod<Self>(
            *t, "interfacePopUpBtnAction:", [](Self &self, const Args &args) {
                self.interfacePopUpBtnAction(objectArgument<pfui::Object>(args));
            });
        return t;
    }();
    return *table;
}

void LANScannerSettingsViewController::viewDidLoad()
{
    pfui::ViewController::viewDidLoad();
    auto popUp = interfacesPopUpBtn();
    if (!popUp)
        return;
    // Cleared first, so that items the button already holds do not stay mixed in with the
    // interfaces.
    popUp->removeAllItems();
    // The shared list may be from long before the sheet opened.
    const auto manager = KRInterfaceManager::sharedManager();
    manager->refresh();
    for (const auto &interface : manager->allInterfaces()) {
        auto item = pfui::make<InterfaceMenuItem>(InterfaceMenuItem::titleFor(*interface), "", "");
        item->setInterface(interface);
        popUp->addItem(item);
    }
}

void LANScannerSettingsViewController::interfacePopUpBtnAction(
    const std::shared_ptr<pfui::Object> &)
{
    auto popUp = interfacesPopUpBtn();
    // An item of another class, which carries no interface, casts to null and is passed over, like
    // a missing button or selection.
    auto item
        = popUp ? std::dynamic_pointer_cast<InterfaceMenuItem>(popUp->selectedItem()) : nullptr;
    if (!item || !item->interface())
        return;
    std::printf("Interface: %s\n", item->interface()->bsdName().value_or(std::string()).c_str());
    // Output to a pipe or file is usually held in a buffer; the flush makes the line appear at
    // once.
    std::fflush(stdout);
}
