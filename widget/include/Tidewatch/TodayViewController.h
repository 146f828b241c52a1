#pragma once

#include <Tidewatch/NCWidgetProviding.h>
#include <Tidewatch/RowData.h>

#include <CorvaneCommon/InterfaceIconSet.h>

#include <Kestrane/CoalescedLookup.h>
#include <Kestrane/KRInterface.h>
#include <Kestrane/KRSpeedMonitor.h>

#include <pf/Error.h>
#include <pf/NotificationToken.h>
#include <pf/Observable.h>
#include <pf/Timer.h>
#include <pfui/Image.h>
#include <pfui/ImageView.h>
#include <pfui/PopUpButton.h>
#include <pfui/TableView.h>
#include <pfui/TableViewDataSource.h>
#include <pfui/TableViewDelegate.h>
#include <pfui/ViewController.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The status widget: an Internet table (reachability, provider, public
// addresses, name servers, traffic of all interfaces) and an interface
// table (the chosen interface's state, addresses, names and traffic with
// live speeds), side by side under a header with the interface pop-up and
// icon. The view comes from the interface file "TodayViewController", its
// lines from "SingleValueRow".
//
// The pop-up lists `interfaces` (an observable key, announced at every
// write) by "display name (BSD name)", or the BSD name alone, and shows
// the chosen interface by its BSD name after every refresh and tick; only
// the user's choice in it goes through setSelectedInterface().
//
// A full refresh (updateNetworkInfo) runs at appearance, at every change of
// the chosen interface and on the Wi-Fi and reachability notifications;
// while visible, a 1-s tick rewrites the traffic lines. Both follow the
// choice by name, and without one take the stored name again once a link of
// that name is listed (a vanished choice shows as none). Each full refresh
// while the network is reachable asks for the provider and the public
// addresses, one lookup of each kind at a time (refreshes while one runs
// have it made once more when it ends); the answers of a refresh that a
// later one or a hide ended are dropped. The chosen interface's BSD
// name is kept under "preferredInterface" in the user defaults.
//
// Main thread only.
class TodayViewController : public pfui::ViewController,
                            public pf::Observable,
                            public NCWidgetProviding,
                            public pfui::TableViewDataSource,
                            public pfui::TableViewDelegate
{
public:
    static constexpr double ROWS_HEIGHT = 20.0;
    static constexpr double Width = 270.0;
    static constexpr double HeaderHeight = 30.0;
    static constexpr const char *PreferredInterfaceKey = "preferredInterface";
    static constexpr const char *RowIdentifier = "SingleValueRow";
    static constexpr const char *InterfaceFileName = "TodayViewController";
    static constexpr const char *InterfacesKey = "interfaces";

    TodayViewController();
    explicit TodayViewController(const pfui::Coder &coder);
    ~TodayViewController() override;

    // The outlets of the interface file ("setInternetTableView:", ...) and
    // the pop-up's action "interfaceChosen:".
    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    // A controller with its view from the interface file; null with the
    // error when the file cannot make one.
    static std::shared_ptr<TodayViewController> fromInterfaceFile(pf::OptError &error);

    // The speed monitor used from the next appearance on (tests give one
    // with a short poll interval).
    void setSpeedMonitor(std::shared_ptr<KRSpeedMonitor> monitor);
    const std::shared_ptr<KRSpeedMonitor> &speedMonitor() const { return m_speedMonitor; }

    std::shared_ptr<pfui::TableView> internetTableView() const { return m_internetTableView; }
    std::shared_ptr<pfui::TableView> interfaceTableView() const { return m_interfaceTableView; }
    std::shared_ptr<pfui::PopUpButton> interfacePopUpBtn() const { return m_interfacePopUpBtn; }
    std::shared_ptr<pfui::ImageView> interfaceImageView() const { return m_interfaceImageView; }

    const std::vector<std::shared_ptr<KRInterface>> &interfaces() const { return m_interfaces; }
    std::shared_ptr<KRInterface> selectedInterface() const { return m_selectedInterface; }
    // The pop-up's choice: stores it and runs selectedInterfaceDidChange().
    void setSelectedInterface(const std::shared_ptr<KRInterface> &interface);
    bool selectedInterfaceIsWiFi() const { return m_selectedInterfaceIsWiFi; }
    const RowMap &internetRows() const { return m_internetRows; }
    const RowMap &interfaceRows() const { return m_interfaceRows; }
    QSizeF preferredContentSize() const { return m_preferredContentSize; }
    bool observingNotifications() const;

    const InterfaceIconSet &icons() const { return m_icons; }

    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidDisappear() override;

    void widgetPerformUpdate(const std::function<void(NCUpdateResult)> &completion) override;
    pfui::EdgeInsets widgetMarginInsets(const pfui::EdgeInsets &proposed) override;

    void registerForNotifications();
    void unregisterForNotifications();
    void restoreSelectedInterface();
    void selectedInterfaceDidChange();
    void updateHeight();
    void updateNetworkInfo();
    void updateAsyncInfos();
    void startSpeedMonitor();
    void stopSpeedMonitor();
    void updateInterfaceSpeeds(bool reload);
    pfui::Image headerImageForInterface(const KRInterface &interface) const;

    // Tables.
    long numberOfRows(pfui::TableView &tableView) override;
    std::any objectValue(pfui::TableView &tableView, pfui::TableColumn *column, long row) override;
    std::shared_ptr<pfui::View> viewForTableColumn(pfui::TableView &tableView,
                                                   pfui::TableColumn *column, long row) override;
    double heightOfRow(pfui::TableView &tableView, long row) override;
    void didClickRow(pfui::TableView &tableView, long row) override;
    bool implementsHeightOfRow() const override { return true; }
    bool implementsViewForTableColumn() const override { return true; }

private:
    const std::vector<std::string> &interfaceRowKeys() const;
    void setInterfaces(std::vector<std::shared_ptr<KRInterface>> interfaces);
    // Follows the choice into the refreshed interface list; without one,
    // takes the stored name again when a link of that name is listed. True
    // when the chosen name now belongs to another link.
    bool followSelectedInterface();
    void writeInterfaceRows();
    // The chosen interface's sent and received lines: speed and total.
    void writeSpeedLines(bool reload);
    void observeInterfacesInPopUp();
    void showSelectionInPopUp();
    void popUpChoseItem();
    // Answers on their way, and lookups still to be made, are for nobody.
    void forgetLookups();
    void answerArrived(std::uint64_t generation, const char *key, const char *placeholder, long row,
                       const std::optional<std::string> &value);

    std::shared_ptr<pfui::TableView> m_internetTableView;
    std::shared_ptr<pfui::TableView> m_interfaceTableView;
    std::shared_ptr<pfui::PopUpButton> m_interfacePopUpBtn;
    std::shared_ptr<pfui::ImageView> m_interfaceImageView;
    std::vector<std::shared_ptr<KRInterface>> m_interfaces;
    std::shared_ptr<KRInterface> m_selectedInterface;
    bool m_selectedInterfaceIsWiFi = false;
    RowMap m_internetRows;
    RowMap m_interfaceRows;
    std::shared_ptr<KRSpeedMonitor> m_speedMonitor = KRSpeedMonitor::create();
    std::shared_ptr<pf::Timer> m_speedMonitorTimer;
    double m_speedMonitorInterval = 1.0;
    std::optional<pf::NotificationToken> m_wifiInfoObserver;
    std::optional<pf::NotificationToken> m_ipInfoObserver;
    InterfaceIconSet m_icons;
    QSizeF m_preferredContentSize;
    // The full refresh whose answers are still wanted; 0 after a hide or a
    // refresh while offline.
    std::uint64_t m_generation = 0;
    std::uint64_t m_lastGeneration = 0;
    CoalescedLookup m_ispLookup;
    CoalescedLookup m_ipLookup;
    CoalescedLookup m_ipv6Lookup;
    // The maps at the last update answer.
    RowMap m_answeredInternetRows;
    RowMap m_answeredInterfaceRows;
    // The key list of the interface table's lines at the last full refresh.
    const std::vector<std::string> *m_shownInterfaceKeys = nullptr;
};
