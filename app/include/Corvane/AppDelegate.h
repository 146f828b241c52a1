#pragma once

#include <Lumenkit/LMTabViewController.h>

#include <pfui/ApplicationDelegate.h>
#include <pfui/MenuItem.h>
#include <pfui/Responder.h>
#include <pfui/ViewController.h>

#include <pf/URL.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The application's delegate: start-up (analytics, then the theme), quit
// after the last window, the application menu (tabs by index, previous and
// next, Refresh and Stop for the selected screen, help, rating, contact
// mail, the About alert) with its validation, and continuing a saved
// activity on its tab. A page or mail that no program on the desktop can
// open is explained in an alert.
//
// It reaches the screens only through their tables of named operations
// ("refreshAction:", "stopAction:", "validateMenuItem:") and finds the
// window's tab view controller anew for each action. Main thread only.
class AppDelegate : public pfui::Responder, public pfui::ApplicationDelegate
{
public:
    // Keys of the program's information dictionary it reads its addresses
    // from.
    static constexpr const char *HelpPageKey = "CorvaneHelpPage";
    static constexpr const char *StorePageKey = "CorvaneStorePage";
    static constexpr const char *SupportAddressKey = "CorvaneSupportAddress";
    static constexpr const char *ContactSubject = "[Corvane] Issue";
    static constexpr const char *CopyrightKey = "NSHumanReadableCopyright";

    AppDelegate();

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    const std::optional<pf::URL> &itunesAppURL() const { return m_storeURL; }
    const std::optional<pf::URL> &helpURL() const { return m_helpURL; }
    const std::string &supportEmail() const { return m_supportEmail; }

    // The key window's content controller when it is an LMTabViewController.
    std::shared_ptr<LMTabViewController> mainTabViewController() const;

    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override;
    // Selects the activity's tab and hands its screen to the handler;
    // always false.
    bool continueUserActivity(const std::shared_ptr<pf::UserActivity> &activity,
                              const RestorationHandler &restorationHandler) override;

    // The user's languages, most preferred first (pf::HostInfo's).
    virtual std::vector<std::string> preferredLanguages() const;
    void setupAnalytics();
    void setupAppearance();
    std::shared_ptr<pfui::ViewController>
    viewControllerForIdentifier(const std::string &identifier) const;
    std::shared_ptr<pfui::ViewController> selectedViewController() const;
    // Every character but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX" of
    // its UTF-8 bytes.
    static std::string urlencode(const std::string &text);
    void sendEmail(const std::string &recipient, const std::string &subject,
                   const std::string &message);

    void switchActiveTabAction(const std::shared_ptr<pfui::Object> &sender);
    void prevTabAction(const std::shared_ptr<pfui::Object> &sender);
    void nextTabAction(const std::shared_ptr<pfui::Object> &sender);
    void refreshAction(const std::shared_ptr<pfui::Object> &sender);
    void stopAction(const std::shared_ptr<pfui::Object> &sender);
    void showHelpAction(const std::shared_ptr<pfui::Object> &sender);
    void rateAppAction(const std::shared_ptr<pfui::Object> &sender);
    void contactMeAction(const std::shared_ptr<pfui::Object> &sender);
    // The program's name, version and licence in an alert.
    void showAboutAction(const std::shared_ptr<pfui::Object> &sender);

    bool validateMenuItem(const std::shared_ptr<pfui::MenuItem> &item);

private:
    void forwardToSelectedScreen(const std::string &selector,
                                 const std::shared_ptr<pfui::Object> &sender);
    void logUIAction(const std::string &eventId);
    // Opens the URL; when the desktop cannot, says so in an alert naming
    // what was to open it and the way round (the address itself).
    void openOrExplain(const std::optional<pf::URL> &url, const std::string &what,
                       const std::string &handler);
    void showAlert(const std::string &message, const std::string &informative);

    std::optional<pf::URL> m_storeURL;
    std::optional<pf::URL> m_helpURL;
    std::string m_supportEmail;
};
