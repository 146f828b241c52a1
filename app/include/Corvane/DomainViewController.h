#pragma once

#include <Corvane/NetworkViewController.h>

#include <Lumenkit/LMSearchField.h>

#include <pfui/MenuItem.h>
#include <pfui/ProgressIndicator.h>
#include <pfui/SearchFieldCell.h>
#include <pfui/TextFieldDelegate.h>

#include <cstdint>
#include <memory>
#include <string>

// The base of the screens that run one lookup on the host name, domain or
// address typed in their search field (ping, dig, geographic IP, whois,
// nslookup). It sets the field up (recent searches shared by all these
// screens under "recent_domains", at most 10, newest first), runs the
// screen's performActionWithDomain() from the field, the menu's Refresh
// and a hand-off restore, keeps the busy flag and progress indicator,
// reports the start of each run, and saves the search text with the
// hand-off activity under "domain".
//
// The interface file must connect the outlets "searchField" and
// "progressIndicator" and make the screen its search field's delegate.
// A subclass overrides performActionWithDomain() (answering whether a run
// started; it ends a started run with stopProgressIndicator()), and
// userActivityType() and screenName().
//
// Main thread, except updateUserActivityState(), which reads the field on
// the main thread and blocks its caller until then.
//
// Overridable operations after NetworkViewController's, in this order:
// searchField get, set; progressIndicator get, set; searchFieldCell;
// maxRecentSearches get, set; actionInProgress get, set;
// configureRecentSearchesMenu; customizeSearchField;
// controlTextShouldBeginEditing; searchFieldEnterAction; checkDomain;
// canPerformAction; performActionWithDomain; startProgressIndicator;
// stopProgressIndicator; refreshAction.
class DomainViewController : public NetworkViewController, public pfui::TextFieldDelegate
{
public:
    static constexpr const char *RecentsAutosaveName = "recent_domains";

    explicit DomainViewController(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    virtual std::shared_ptr<LMSearchField> searchField() const;
    virtual void setSearchField(const std::shared_ptr<LMSearchField> &field);
    virtual std::shared_ptr<pfui::ProgressIndicator> progressIndicator() const;
    virtual void setProgressIndicator(const std::shared_ptr<pfui::ProgressIndicator> &indicator);
    virtual std::shared_ptr<pfui::SearchFieldCell> searchFieldCell() const;
    virtual std::int64_t maxRecentSearches() const;
    virtual void setMaxRecentSearches(std::int64_t maximum);
    virtual bool actionInProgress() const;
    virtual void setActionInProgress(bool flag);
    virtual void configureRecentSearchesMenu();
    virtual void customizeSearchField();
    // The user cannot edit the text while a run is in progress.
    bool controlTextShouldBeginEditing(pfui::Control &control) override;
    virtual void searchFieldEnterAction(const std::shared_ptr<pfui::Object> &sender);
    virtual bool checkDomain(const std::string &domain);
    virtual bool canPerformAction();
    // The screen's run; answers whether it started. The base starts none.
    virtual bool performActionWithDomain(const std::string &domain);
    virtual void startProgressIndicator();
    virtual void stopProgressIndicator();
    virtual void refreshAction(const std::shared_ptr<pfui::Object> &sender);

    // Refresh only, while idle with text in the field.
    virtual bool validateMenuItem(const std::shared_ptr<pfui::MenuItem> &item);

    // The search text joins the user info under "domain".
    void updateUserActivityState(const std::shared_ptr<pf::UserActivity> &activity) override;
    // Later on the main queue: puts the "domain" text in the field and runs
    // it; an activity saved by the previous run only fills the field.
    void restoreUserActivityState(const std::shared_ptr<pf::UserActivity> &activity) override;

    void viewDidLoad() override;
    // Also gives the search field the keyboard focus: whoever switched to
    // the tab types into it.
    void viewDidAppear() override;

    // The run of the search field, the menu's Refresh and a restore.
    void runAction();

protected:
    // Called by a screen's performActionWithDomain() that refuses the text
    // itself (not a setting): the text is then no recent search to offer.
    void noteTextRefused() { m_textRefused = true; }

private:
    std::weak_ptr<LMSearchField> m_searchField;
    std::weak_ptr<pfui::ProgressIndicator> m_progressIndicator;
    std::int64_t m_maxRecentSearches = 10;
    bool m_actionInProgress = false;
    bool m_textRefused = false;
};
