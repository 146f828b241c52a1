#pragma once

#include <Corvane/NetworkViewController.h>

#include <Kestrane/KRInterface.h>

#include <LanScan/LNDevice.h>
#include <LanScan/LNLANScannerPresenter.h>
#include <LanScan/LNLANScannerPresenterDelegate.h>

#include <Lumenkit/LMLineProgressView.h>
#include <Lumenkit/LMView.h>

#include <pf/ObservationToken.h>
#include <pfui/Button.h>
#include <pfui/Menu.h>
#include <pfui/TableView.h>
#include <pfui/TextField.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The LAN scanner tab: sweeps the IPv4 subnet of one chosen interface with
// the LAN scan presenter and lists the devices found, with progress, a
// device count, start and stop, an interface menu and the list as CSV.
//
// The chosen interface is kept under "LanScanPreferredInterface". Without
// a usable stored one the screen takes the first active interface, in BSD
// name order, that has a gateway, then the first active one, then the
// first (bridges such as docker0 sort early and hold addresses too).
// Nothing sweeps at set-up or on a restored activity of the previous run.
//
// The CSV quotes as RFC 4180 says (host name and brand always, other
// fields holding a comma, quote, CR or LF; inner quotes doubled), and a
// field starting with =, +, -, @, tab or CR gets a leading apostrophe inside
// its quotes, so no spreadsheet runs it as a formula.
//
// Main thread only.
class LANScannerViewController : public NetworkViewController,
                                 public LNLANScannerPresenterDelegate,
                                 public pfui::TableViewDataSource,
                                 public pfui::TableViewDelegate
{
public:
    static constexpr const char *PreferredInterfaceKey = "LanScanPreferredInterface";
    static constexpr const char *CellIdentifier = "LanScanDeviceCell";
    static constexpr const char *BrandsMapResource = ":/corvane/BrandsMap.plist";

    explicit LANScannerViewController(const pfui::Coder &coder);
    ~LANScannerViewController() override;

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    const std::shared_ptr<LNLANScannerPresenter> &presenter() const { return m_presenter; }
    std::shared_ptr<pfui::TextField> titleLabel() const { return m_titleLabel.lock(); }
    std::shared_ptr<pfui::TextField> subtitleLabel() const { return m_subtitleLabel.lock(); }
    std::shared_ptr<pfui::TableView> tableView() const { return m_tableView.lock(); }
    std::shared_ptr<pfui::Button> startButton() const { return m_startButton.lock(); }
    std::shared_ptr<pfui::Button> stopButton() const { return m_stopButton.lock(); }
    std::shared_ptr<pfui::Button> textModeBtn() const { return m_textModeBtn.lock(); }
    std::shared_ptr<pfui::Button> interfacesSelector() const { return m_interfacesSelector.lock(); }
    std::shared_ptr<LMLineProgressView> progressView() const { return m_progressView; }
    const std::shared_ptr<pfui::Menu> &interfacesMenu() const { return m_interfacesMenu; }
    const std::map<std::string, std::string> &brandsIds() const { return m_brandsIds; }
    void setBrandsIds(std::map<std::string, std::string> ids) { m_brandsIds = std::move(ids); }

    std::shared_ptr<KRInterface> selectedInterface() const { return m_selectedInterface; }
    // Shows it, stores its name and makes it the presenter's local device.
    void setSelectedInterface(std::shared_ptr<KRInterface> interface);

    std::optional<std::string> userActivityType() const override;
    void viewDidLoad() override;

    // Rebuilds the menu from the sorted interfaces; chooses one when none is.
    std::vector<std::shared_ptr<KRInterface>> buildInterfacesMenu();
    void startScan();
    virtual void startAction(const std::shared_ptr<pfui::Object> &sender);
    virtual void refreshAction(const std::shared_ptr<pfui::Object> &sender);
    virtual void stopAction(const std::shared_ptr<pfui::Object> &sender);
    virtual void interfacesSelectorShowMenuAction(const std::shared_ptr<pfui::Object> &sender);
    virtual void interfacesMenuItemSelectedAction(const std::shared_ptr<pfui::Object> &sender);
    virtual void shareAction(const std::shared_ptr<pfui::Object> &sender);
    virtual bool validateMenuItem(const std::shared_ptr<pfui::MenuItem> &item);
    void restoreUserActivityState(const std::shared_ptr<pf::UserActivity> &activity) override;

    void mainPresenterIPSearchFinished() override;
    void mainPresenterIPSearchCancelled() override;
    void mainPresenterIPSearchFailed() override;

    long numberOfRows(pfui::TableView &tableView) override;
    std::any objectValue(pfui::TableView &tableView, pfui::TableColumn *column, long row) override;
    std::shared_ptr<pfui::View> viewForTableColumn(pfui::TableView &tableView,
                                                   pfui::TableColumn *column, long row) override;
    bool implementsViewForTableColumn() const override { return true; }

    // The interfaces in BSD name order (plain comparison: en10 before en2).
    static std::vector<std::shared_ptr<KRInterface>>
    sortedByName(std::vector<std::shared_ptr<KRInterface>> interfaces);
    // The automatic choice among them, or null for none.
    static std::shared_ptr<KRInterface>
    automaticChoice(const std::vector<std::shared_ptr<KRInterface>> &interfaces);
    // The devices as CSV text.
    static std::string csvText(const LNLANScannerPresenter::DeviceList &devices);
    // The brand map of the resource; empty, with a log line, when it is
    // missing or malformed.
    static std::map<std::string, std::string> loadBrandsIds(const std::string &path);

private:
    void addObservers();
    void removeObservers();
    void connectedDevicesDidChange();
    void scanRunningDidChange(bool running);

    std::shared_ptr<LNLANScannerPresenter> m_presenter;
    std::weak_ptr<pfui::TextField> m_titleLabel;
    std::weak_ptr<pfui::TextField> m_subtitleLabel;
    std::weak_ptr<pfui::TableView> m_tableView;
    std::weak_ptr<LMView> m_headerBgView;
    std::weak_ptr<pfui::Button> m_interfacesSelector;
    std::weak_ptr<pfui::Button> m_startButton;
    std::weak_ptr<pfui::Button> m_stopButton;
    std::weak_ptr<pfui::Button> m_textModeBtn;
    std::map<std::string, std::string> m_brandsIds;
    std::shared_ptr<pfui::Menu> m_interfacesMenu;
    std::shared_ptr<KRInterface> m_selectedInterface;
    std::shared_ptr<LMLineProgressView> m_progressView;
    std::vector<pf::ObservationToken> m_observations;
};
