/*
 * Registers the program's screens, cells and controls with pfui, each under a class name with the
 * name of its superclass. Entries that need more than that also carry a factory, which builds the
 * object from a coder, and the outlets the class requires. registerAppInterfaceClasses() is the
 * way in: it registers the Lumenkit classes first and the program's own after them, once per
 * process. It has to run before an interface file is opened, as loadMainWindow() does.
 */
#include <Corvane/CorvaneApp.h>
#include <Corvane/DigDetailsViewController.h>
#include <Corvane/DigSettings.h>
#include <Corvane/DigTableCells.h>
#include <Corvane/DigViewController.h>
#include <Corvane/DomainViewController.h>
#include <Corvane/GeoIPDetailsViewController.h>
#include <Corvane/GeoIPViewController.h>
#include <Corvane/LANScannerSettingsViewController.h>
#include <Corvane/LANScannerViewController.h>
#include <Corvane/LanScanDeviceTableCellView.h>
#include <Corvane/LookupViewController.h>
#include <Corvane/NetworkInfoViewController.h>
#include <Corvane/NetworkViewController.h>
#include <Corvane/PingOptionSegmentedControl.h>
#include <Corvane/PingSettingsRow.h>
#include <Corvane/PingSettingsViewController.h>
#include <Corvane/PingViewController.h>
#include <Corvane/ServiceViewController.h>
#include <Corvane/TextModeViewController.h>
#include <Corvane/WhoisViewController.h>

#include <Lumenkit/LMInterfaceClasses.h>
#include <Lumenkit/LMLineProgressView.h>

#include <pfui/InterfaceClass.h>

#include <mutex>

namespace {

// The program's screen classes, each by its name and its superclass's.
// A screen's outlets go through its own table of named operations.
void registerScreens()
{
    // No factory is set here, nor for the domain and service entries below: these three serve as
    // named bases for the concrete screens. Bases come before the classes that name them, so keep
    // that order when adding one.
    pfui::InterfaceClass network;
    network.name = "NetworkViewController";
    network.superclass = "LMViewController";
    // The entry is moved away, so the local must not be read or reused afterwards; each class
    // fills a fresh one.
    pfui::registerInterfaceClass(std::move(network));

    pfui::InterfaceClass domain;
    domain.name = "DomainViewController";
    domain.superclass = "NetworkViewController";
    // Named once at this level. The screens derived from DomainViewController list only the
    // outlets they add, so the search field and progress indicator do not reappear in their
    // entries.
    domain.requiredOutlets = {"searchField", "progressIndicator"};
    pfui::registerInterfaceClass(std::move(domain));

    pfui::InterfaceClass service;
    service.name = "ServiceViewController";
    service.superclass = "DomainViewController";
    service.requiredOutlets = {"textBox"};
    pfui::registerInterfaceClass(std::move(service));
    // The short form takes the C++ type as its template argument, so no factory is written out. It
    // has no place for required outlets; a class that needs some of its own uses the long form
    // instead. Both names are plain strings that the compiler does not compare with the type, so
    // renaming a class means changing them by hand.
    pfui::registerInterfaceSubclass<LookupViewController>("LookupViewController",
                                                          "ServiceViewController");
    pfui::registerInterfaceSubclass<WhoisViewController>("WhoisViewController",
                                                         "ServiceViewController");

    pfui::InterfaceClass textMode;
    textMode.name = "TextModeViewController";
    // Derives directly from the framework's ViewController, so nothing of the network and domain
    // chain applies to this screen.
    textMode.superclass = "ViewController";
    // The return type is spelled out because the lambda makes a shared pointer to the concrete
    // class while the other factories make different ones; all are handed over as pfui::Object.
    textMode.factory = [](const pfui::Coder &coder) -> std::shared_ptr<pfui::Object> {
        return pfui::make<TextModeViewController>(coder);
    };
    textMode.requiredOutlets = {"scrollView"};
    pfui::registerInterfaceClass(std::move(textMode));

    pfui::InterfaceClass geoIP;
    geoIP.name = "GeoIPViewController";
    geoIP.superclass = "DomainViewController";
    geoIP.factory = [](const pfui::Coder &coder) -> std::shared_ptr<pfui::Object> {
        return pfui::make<GeoIPViewController>(coder);
    };
    // Outlet names are matched as text, so each must be spelled as in the screen's own table of
    // operations and in the interface file.
    geoIP.requiredOutlets = {"mapBoxView", "infoBarButton"};
    pfui::registerInterfaceClass(std::move(geoIP));

    pfui::InterfaceClass geoIPDetails;
    geoIPDetails.name = "GeoIPDetailsViewController";
    geoIPDetails.superclass = "ViewController";
    geoIPDetails.factory = [](const pfui::Coder &coder) -> std::shared_ptr<pfui::Object> {
        return pfui::make<GeoIPDetailsViewController>(coder);
    };
    geoIPDetails.requiredOutlets = {"tableView"};
    pfui::registerInterfaceClass(std::move(geoIPDetails));

    pfui::InterfaceClass networkInfo;
    networkInfo.name = "NetworkInfoViewController";
    // Sits on NetworkViewController rather than DomainViewController, so its entry chain brings in
    // no search field.
    networkInfo.superclass = "NetworkViewController";
    networkInfo.factory = [](const pfui::Coder &coder) -> std::shared_ptr<pfui::Object> {
        return pfui::make<NetworkInfoViewController>(coder);
    };
    networkInfo.requiredOutlets = {"logoView", "boxContainer", "refreshBarButton"};
    pfui::registerInterfaceClass(std::move(networkInfo));

    pfui::InterfaceClass ping;
    ping.name = "PingViewController";
    ping.superclass = "DomainViewController";
    ping.factory = [](const pfui::Coder &coder) -> std::shared_ptr<pfui::Object> {
        return pfui::make<PingViewController>(coder);
    };
    // Two of these eight names are controllers that go with the collection view and the table
    // view; they are required just like the views themselves.
    ping.requiredOutlets = {"graphBoxView",       "stopBarButton",       "textModeBtn",
                            "settingsBarButton",  "statsCollectionView", "statisticsController",
                            "responsesTableView", "responsesController"};
    pfui::registerInterfaceClass(std::move(ping));
    pfui::registerInterfaceSubclass<PingSettingsViewController>("PingSettingsViewController",
                                                                "ViewController");
    // Rows, cells and controls are registered as well as screens, each with the framework class it
    // extends as its superclass.
    pfui::registerInterfaceSubclass<PingSettingsRow>("PingSettingsRow", "TableRowView");
    pfui::registerInterfaceSubclass<PingOptionSegmentedControl>("PingOptionSegmentedControl",
                                                                "SegmentedControl");

    pfui::InterfaceClass dig;
    dig.name = "DigViewController";
    dig.superclass = "DomainViewController";
    dig.factory = [](const pfui::Coder &coder) -> std::shared_ptr<pfui::Object> {
        return pfui::make<DigViewController>(coder);
    };
    dig.requiredOutlets = {"tableView",  "headerBgView", "statusLabel", "idLabel",
                           "qtimeLabel", "textModeBtn",  "settingsBtn"};
    pfui::registerInterfaceClass(std::move(dig));
    pfui::registerInterfaceSubclass<DigTableCellView>("DigTableCellView", "TableCellView");
    pfui::registerInterfaceSubclass<DigTableSectionHeaderView>("DigTableSectionHeaderView",
                                                               "TableCellView");
    pfui::registerInterfaceSubclass<DigDetailsViewController>("DigDetailsViewController",
                                                              "ViewController");
    pfui::registerInterfaceSubclass<DigSettingsViewController>("DigSettingsViewController",
                                                               "ViewController");
    pfui::registerInterfaceSubclass<DigOptionTableCell>("DigOptionTableCell", "TableCellView");
    pfui::registerInterfaceSubclass<DigOptionPopUpButton>("DigOptionPopUpButton", "PopUpButton");

    pfui::InterfaceClass lan;
    lan.name = "LANScannerViewController";
    // Like the network information screen, this one skips DomainViewController, so it lists its
    // own progressView instead of relying on progressIndicator.
    lan.superclass = "NetworkViewController";
    lan.factory = [](const pfui::Coder &coder) -> std::shared_ptr<pfui::Object> {
        return pfui::make<LANScannerViewController>(coder);
    };
    lan.requiredOutlets
        = {"titleLabel",  "subtitleLabel", "tableView",   "headerBgView", "interfacesSelector",
           "startButton", "stopButton",    "textModeBtn", "progressView"};
    pfui::registerInterfaceClass(std::move(lan));
    pfui::registerInterfaceSubclass<LanScanDeviceTableCellView>("LanScanDeviceTableCellView",
                                                                "TableCellView");
    // A Lumenkit class registered from here: its superclass LMView is a Lumenkit name, which is
    // one reason LMRegisterInterfaceClasses() runs before this function.
    pfui::registerInterfaceSubclass<LMLineProgressView>("LMLineProgressView", "LMView");
    pfui::registerInterfaceSubclass<LANScannerSettingsViewController>(
        "LANScannerSettingsViewController", "ViewController");
}

} // namespace

// May be called repeatedly and from several threads. corvaneMain() calls it and loadMainWindow()
// calls it again, so the window can also be loaded without corvaneMain(); the second call does
// nothing.
void registerAppInterfaceClasses()
{
    static std::once_flag once;
    // Concurrent callers wait here until the first has finished, so none goes on with a
    // half-filled registry. If the registration throws, the flag stays unset and the next call
    // runs it again from the start.
    std::call_once(once, [] {
        LMRegisterInterfaceClasses();
        registerScreens();
    });
}
