/*
 * Runs a screen built around one search field: Return, a refresh action or a restored activity can
 * lead to runAction, which reads the text, marks an action as running and hands the text to
 * performActionWithDomain. A derived screen overrides that method; if it returns true it owes a
 * later stopProgressIndicator, because m_actionInProgress blocks further runs until then. The
 * field and the progress indicator are held weakly, so they are locked and tested for null at each
 * use. The field's text also goes into the user activity and comes back from it.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/DomainViewController.h>

#include <pf/DispatchQueue.h>
#include <pf/DispatchSemaphore.h>
#include <pf/Log.h>
#include <pfui/Menu.h>
#include <pfui/Window.h>

namespace {

constexpr const char *LogCategory = "DomainViewController";
// These names serve twice: methodTable registers the handlers under them, and the field's action
// and the menu check use them again. A name changed in one of those places alone would no longer
// reach its handler.
constexpr const char *RefreshAction = "refreshAction:";
constexpr const char *EnterAction = "searchFieldEnterAction:";
// Appended to the screen's name for analytics: a screen named "Geo IP Tab" reports "Geo IP Tab -
// Start Action".
constexpr const char *StartActionSuffix = " - Start Action";
// How long a save off the main thread waits for the main thread to read
// the search field; a main thread that is stuck longer loses the text for
// this save rather than the save queue.
constexpr double MainThreadReadTimeoutSeconds = 5.0;

} // namespace

DomainViewController::DomainViewController(const pfui::Coder &coder) : NetworkViewController(coder)
{ }

pfui::MethodTable &DomainViewController::methodTable()
{
    // Built once, on the first call, as the language guarantees for a local static. The table
    // lives on the heap and is not deleted, so the returned reference holds until the process
    // ends.
    static pfui::MethodTable *table = [] {
        auto *t
            = new pfui::MethodTable("DomainViewController", &NetworkViewController::methodTable());
        using Args = pfui::MessageArguments;
        using Self = DomainViewController;
        auto object = [](const Args &args) {
            return pfui::messageArgument<std::shared_ptr<pfui::Object>>(args, 0);
        };
        pfui::addInstanceMethod<Self>(
            *t, "setSearchField:", [object](Self &self, const Args &args) {
                // An object of another class casts to null, which both clears the outlet and makes
                // the answer false. The progress indicator below follows the same rule.
                auto field = std::dynamic_pointer_cast<LMSearchField>(object(args));
                self.setSearchField(field);
                return field != nullptr;
            });
        pfui::addInstanceMethod<Self>(
            *t, "setProgressIndicator:", [object](Self &self, const Args &args) {
                auto indicator = std::dynamic_pointer_cast<pfui::ProgressIndicator>(object(args));
                self.setProgressIndicator(indicator);
                return indicator != nullptr;
            });
        pfui::addInstanceMethod<Self>(*t, EnterAction, [object](Self &self, const Args &args) {
            self.searchFieldEnterAction(object(args));
        });
        pfui::addInstanceMethod<Self>(*t, RefreshAction, [object](Self &self, const Args &args) {
            self.refreshAction(object(args));
        });
        pfui::addInstanceMethod<Self>(
            *t, "validateMenuItem:", [object](Self &self, const Args &args) {
                return self.validateMenuItem(
                    std::dynamic_pointer_cast<pfui::MenuItem>(object(args)));
            });
        return t;
    }();
    return *table;
}

std::shared_ptr<LMSearchField> DomainViewController::searchField() const
{
    return m_searchField.lock();
}

void DomainViewController::setSearchField(const std::shared_ptr<LMSearchField> &field)
{
    m_searchField = field;
}

std::shared_ptr<pfui::ProgressIndicator> DomainViewController::progressIndicator() const
{
    return m_progressIndicator.lock();
}

void DomainViewController::setProgressIndicator(
    const std::shared_ptr<pfui::ProgressIndicator> &indicator)
{
    m_progressIndicator = indicator;
}

std::shared_ptr<pfui::SearchFieldCell> DomainViewController::searchFieldCell() const
{
    auto field = searchField();
    return field ? field->searchFieldCell() : nullptr;
}

std::int64_t DomainViewController::maxRecentSearches() const
{
    return m_maxRecentSearches;
}

// Only stores the number. It reaches the field in configureRecentSearchesMenu, so a change made
// after the view has loaded needs that method to run again.
void DomainViewController::setMaxRecentSearches(std::int64_t maximum)
{
    m_maxRecentSearches = maximum;
}

bool DomainViewController::actionInProgress() const
{
    return m_actionInProgress;
}

void DomainViewController::setActionInProgress(bool flag)
{
    m_actionInProgress = flag;
}

void DomainViewController::viewDidLoad()
{
    NetworkViewController::viewDidLoad();
    customizeSearchField();
    startUserActivity();
}

void DomainViewController::viewDidAppear()
{
    NetworkViewController::viewDidAppear();
    auto field = searchField();
    // A missing field, or a field that is in no window, leaves the focus where it is.
    if (auto window = field ? field->window() : nullptr)
        window->makeFirstResponder(field);
}

void DomainViewController::customizeSearchField()
{
    auto field = searchField();
    if (!field) {
        pf::log::error(LogCategory, "screen \"%s\" has no search field", title().c_str());
        return;
    }
    field->setRecentsAutosaveName(RecentsAutosaveName);
    field->setSendsSearchStringImmediately(true);
    field->setSendsWholeSearchString(true);
    configureRecentSearchesMenu();
    // Target and action together send Return in the field to searchFieldEnterAction, through the
    // entry that methodTable holds under the same name.
    field->setTarget(sharedAs<pfui::Responder>());
    field->setAction(EnterAction);
    // Leaving the field runs nothing.
    field->setSendsActionOnEndEditing(false);
}

void DomainViewController::configureRecentSearchesMenu()
{
    auto field = searchField();
    if (!field)
        return;
    auto menu = pfui::make<pfui::Menu>(localizedString("Recents"));
    // The items get an empty action string: the tag is what tells the search field the role of an
    // item, even of the one added without a title.
    auto add = [&menu](const std::string &title, long tag) {
        auto item = pfui::make<pfui::MenuItem>(title, std::string(), std::string());
        item->setTag(tag);
        menu->addItem(item);
    };
    add(localizedString("No Recents"), pfui::SearchField::NoRecentsMenuItemTag);
    add(localizedString("Recents"), pfui::SearchField::RecentsTitleMenuItemTag);
    add(std::string(), pfui::SearchField::RecentsMenuItemTag);
    auto separator = pfui::MenuItem::separatorItem();
    separator->setTag(pfui::SearchField::RecentsMenuItemTag);
    menu->addItem(separator);
    add(localizedString("Clear Recents"), pfui::SearchField::ClearRecentsMenuItemTag);
    field->setSearchMenuTemplate(menu);
    field->setMaximumRecents(static_cast<int>(m_maxRecentSearches));
}

// Refuses new editing while an action runs. stopProgressIndicator lifts this, as it clears the
// flag that is read here.
bool DomainViewController::controlTextShouldBeginEditing(pfui::Control &)
{
    return !actionInProgress();
}

void DomainViewController::searchFieldEnterAction(const std::shared_ptr<pfui::Object> &)
{
    runAction();
}

void DomainViewController::refreshAction(const std::shared_ptr<pfui::Object> &)
{
    runAction();
}

// The base rule takes any text that is not empty, even a single space. runAction does not call it:
// a screen that wants the check makes it in performActionWithDomain.
bool DomainViewController::checkDomain(const std::string &domain)
{
    return !domain.empty();
}

// Asks ahead of time what runAction tests for itself: no action running, and some text in the
// field. Keep the two in step, or the menu would offer a refresh that runAction silently drops.
bool DomainViewController::canPerformAction()
{
    auto field = searchField();
    return !actionInProgress() && field && !field->stringValue().empty();
}

// The base class starts nothing and says so with false, on which runAction stops the indicator
// again at once.
bool DomainViewController::performActionWithDomain(const std::string &)
{
    return false;
}

// The flag is set even if no indicator is connected: the flag, not the animation, keeps a second
// action out.
void DomainViewController::startProgressIndicator()
{
    setActionInProgress(true);
    if (auto indicator = progressIndicator())
        indicator->startAnimation();
}

// Has to be reached after each started action, whether it succeeded or failed. Until then
// runAction returns at its first test and editing stays refused.
void DomainViewController::stopProgressIndicator()
{
    setActionInProgress(false);
    if (auto indicator = progressIndicator())
        indicator->stopAnimation();
}

void DomainViewController::runAction()
{
    auto field = searchField();
    // A copy, so the text given to the screen and the text taken out of the recent searches below
    // are the same, even if the field changes in between.
    const std::string text = field ? field->stringValue() : std::string();
    if (actionInProgress() || text.empty())
        return;
    setUserActivityNeedsSave();
    // Has to come before performActionWithDomain: a screen may finish within that call and stop
    // the indicator there, and a start placed after it would leave the flag set for good.
    startProgressIndicator();
    // The text as typed: the screen decides what it accepts.
    m_textRefused = false;
    // False means that nothing was left running, so the indicator stops here. True leaves it
    // running for the screen to stop when its result arrives.
    if (!performActionWithDomain(text)) {
        stopProgressIndicator();
        // Return made it a recent search; a text the screen refused is
        // none to offer again.
        if (field && m_textRefused)
            field->removeRecentSearch(text);
    }
    // Sent for a refused text as well; a screen without a name sends nothing.
    if (const auto name = screenName())
        analyticsSendButtonPress(*name + StartActionSuffix);
}

// Speaks for the refresh item alone: a null item or one with another action gets false.
bool DomainViewController::validateMenuItem(const std::shared_ptr<pfui::MenuItem> &item)
{
    return item && item->action() == RefreshAction && canPerformAction();
}

void DomainViewController::updateUserActivityState(
    const std::shared_ptr<pf::UserActivity> &activity)
{
    if (!activity)
        return;
    // Stays without a value if the text could not be read, and then no entry is added. An empty or
    // missing field gives an empty string instead, and that is added.
    std::optional<std::string> text;
    if (pf::DispatchQueue::isMainThread()) {
        auto field = searchField();
        text = field ? field->stringValue() : std::string();
    } else {
        // A bounded hop: the save queue never waits on the main thread for
        // good, so quitting (which saves on the main thread) cannot hang.
        struct Read
        {
            std::mutex mutex;
            std::optional<std::string> text;
        };
        // Shared by both threads because the wait may give up first. The block can still run
        // later, and then writes into an object it keeps alive itself, not into the frame of a
        // function that has returned.
        auto read = std::make_shared<Read>();
        pf::DispatchSemaphore done;
        std::weak_ptr<DomainViewController> weakSelf = sharedAs<DomainViewController>();
        pf::DispatchQueue::main()->async([read, done, weakSelf]() mutable {
            if (auto self = weakSelf.lock()) {
                auto field = self->searchField();
                std::lock_guard lock(read->mutex);
                read->text = field ? field->stringValue() : std::string();
            }
            // Stands outside the test above: if the screen is already gone the wait has to end
            // too, or the save would sit out the full 5 seconds.
            done.signal();
        });
        if (done.wait(MainThreadReadTimeoutSeconds)) {
            std::lock_guard lock(read->mutex);
            text = read->text;
        } else {
            pf::log::warning(LogCategory,
                             "the main thread did not answer within %.0f s; the "
                             "activity is saved without its search text",
                             MainThreadReadTimeoutSeconds);
        }
    }
    if (text)
        activity->addUserInfoEntries({{HandoffDomainKey, *text}});
    NetworkViewController::updateUserActivityState(activity);
}

void DomainViewController::restoreUserActivityState(
    const std::shared_ptr<pf::UserActivity> &activity)
{
    std::weak_ptr<DomainViewController> weakSelf = sharedAs<DomainViewController>();
    // The block keeps the activity alive but not the screen: if the screen closes before its turn
    // comes, nothing happens.
    pf::DispatchQueue::main()->async([weakSelf, activity] {
        auto self = weakSelf.lock();
        if (!self || !activity)
            return;
        const pf::Dictionary info = activity->userInfo();
        const std::string *domain = info.get(HandoffDomainKey).stringIf();
        auto field = self->searchField();
        // An activity without a text entry leaves the field's content alone and starts nothing.
        if (!domain || !field)
            return;
        field->setStringValue(*domain);
        // The previous run's activity comes back at start-up without the
        // user asking for a lookup: it only fills the field.
        if (activity->isFromPreviousRun())
            return;
        self->runAction();
    });
    NetworkViewController::restoreUserActivityState(activity);
}
