/*
 * Builds a controller's view when it is first asked for and ties the controller to its segues, its
 * children and the responder chain. The view comes from one that was built ahead of time, from a
 * loader that an interface file handed over, or from loadView(); viewDidLoad() follows once it is
 * set. Controllers with a loader also wait in a shared list, and the first paint of a view widget
 * starts a timer that builds their views in the event loop. A call to view() that comes earlier
 * takes the loader itself, so the loader runs once at most.
 */
#include "SegueTemplate.h"

#include <pf/Log.h>
#include <pfui/Sheet.h>
#include <pfui/StoryboardSegue.h>
#include <pfui/View.h>
#include <pfui/ViewController.h>
#include <pfui/Window.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace pfui {

ViewController::ViewController(const Coder &)
{ }

ViewController::~ViewController() = default;

MethodTable &ViewController::methodTable()
{
    // Built on the first call and kept for the rest of the program.
    static MethodTable *table = [] {
        auto *t = new MethodTable("NSViewController", &Responder::methodTable());
        // A sheet's Done or Cancel button closes the sheet showing it.
        addInstanceMethod<ViewController>(
            *t, "dismissController:", [](ViewController &self, const MessageArguments &) {
                Sheet::dismiss(self);
            });
        return t;
    }();
    return *table;
}

bool ViewController::performSegueWithIdentifier(const std::string &identifier,
                                                const std::shared_ptr<Object> &sender)
{
    // The pointer form of any_cast gives null for another type, so a controller without templates
    // ends in the same "not found" branch as an unknown identifier.
    const std::any *stored = associatedObject(segueTemplatesKey());
    const auto *templates = stored ? std::any_cast<SegueTemplates>(stored) : nullptr;
    const SegueTemplate *found = nullptr;
    // The search runs to the end: of two templates with the same identifier, the later one is
    // used.
    if (templates)
        for (const auto &candidate : *templates)
            if (candidate.identifier == identifier)
                found = &candidate;
    if (!found) {
        pf::log::error("Segue", "no segue \"%s\" starts at this controller", identifier.c_str());
        return false;
    }
    // Objects that have gone since the template was stored are left out of the map, not passed on
    // as null.
    InterfaceFile::Externals externals;
    for (const auto &[name, weak] : found->externals)
        if (auto object = weak.lock())
            externals[name] = object;
    pf::OptError error;
    auto destination
        = found->file->instantiateAs<ViewController>(found->destination, error, externals);
    if (!destination) {
        pf::log::error("Segue", "segue \"%s\": %s", identifier.c_str(),
                       error ? error->localizedDescription().c_str() : "no destination");
        return false;
    }
    auto segue = make<StoryboardSegue>(found->identifier, found->kind, sharedAs<ViewController>(),
                                       destination);
    segue->setAnchorView(found->anchor.lock());
    segue->setPreferredEdge(found->preferredEdge);
    // Anchor and edge are set by now and nothing has been performed, so an override sees the
    // finished segue and can still set up the destination.
    prepareForSegue(segue, sender);
    return segue->perform();
}

void ViewController::prepareForSegue(const std::shared_ptr<StoryboardSegue> &,
                                     const std::shared_ptr<Object> &)
{ }

std::shared_ptr<View> ViewController::view()
{
    loadViewIfNeeded();
    return m_view;
}

void ViewController::setView(const std::shared_ptr<View> &view)
{
    if (m_view == view)
        return;
    if (m_view)
        m_view->setViewController(nullptr);
    m_view = view;
    if (m_view)
        m_view->setViewController(sharedAs<ViewController>());
}

namespace {

// Weak references: waiting here does not keep a controller alive, and one that has gone is
// skipped.
std::vector<std::weak_ptr<ViewController>> &waitingControllers()
{
    static std::vector<std::weak_ptr<ViewController>> waiting;
    return waiting;
}

bool s_firstPaintSeen = false;
bool s_waitingScheduled = false;

void scheduleWaitingViews()
{
    if (s_waitingScheduled || !QCoreApplication::instance())
        return;
    s_waitingScheduled = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        // Cleared before the build, so that a loader registered during it can schedule another
        // run. One pending timer serves however many controllers are waiting.
        s_waitingScheduled = false;
        ViewController::makeWaitingViews();
    });
}

} // namespace

void ViewController::setInterfaceFileViewLoader(std::function<std::shared_ptr<View>()> loader)
{
    m_fileViewLoader = std::move(loader);
    waitingControllers().push_back(sharedAs<ViewController>());
    if (s_firstPaintSeen)
        scheduleWaitingViews();
}

void ViewController::makeWaitingViews()
{
    // Building one may leave more waiting (a controller inside a view).
    while (!waitingControllers().empty()) {
        // The list is swapped out first, since a loader may add to it and that would invalidate
        // the loop's iterators.
        auto waiting = std::exchange(waitingControllers(), {});
        for (const auto &weak : waiting)
            if (auto controller = weak.lock())
                controller->makeWaitingFileView();
    }
}

void ViewController::noteFirstPaint()
{
    if (s_firstPaintSeen)
        return;
    s_firstPaintSeen = true;
    if (!waitingControllers().empty())
        scheduleWaitingViews();
}

void ViewController::makeWaitingFileView()
{
    if (!m_fileViewLoader || m_view || m_fileView || m_loading)
        return;
    // The loader is emptied before it runs. Its view is only kept aside: setView() and
    // viewDidLoad() wait until somebody asks for the view.
    m_fileView = std::exchange(m_fileViewLoader, nullptr)();
}

void ViewController::loadViewIfNeeded()
{
    if (m_view || m_loading)
        return;
    // Guards against recursion: a loadView() that calls view() gets what is set so far, possibly
    // null.
    m_loading = true;
    if (m_fileView)
        setView(std::exchange(m_fileView, nullptr));
    else if (m_fileViewLoader)
        setView(std::exchange(m_fileViewLoader, nullptr)());
    else
        loadView();
    // A loader may return null and an override may set nothing; an empty view then takes the
    // place.
    if (!m_view)
        setView(make<View>());
    m_loading = false;
    viewDidLoad();
}

void ViewController::loadView()
{
    setView(make<View>());
}

void ViewController::viewDidLoad()
{ }
void ViewController::viewWillAppear()
{ }
void ViewController::viewDidAppear()
{ }
void ViewController::viewWillDisappear()
{ }
void ViewController::viewDidDisappear()
{ }
void ViewController::viewWillLayout()
{ }
void ViewController::viewDidLayout()
{ }

void ViewController::addChildViewController(const std::shared_ptr<ViewController> &child)
{
    if (!child || child.get() == this)
        return;
    // A child has one parent at a time. Adding it again to the same parent moves it to the end.
    child->removeFromParentViewController();
    m_children.push_back(child);
    child->m_parent = sharedAs<ViewController>();
}

void ViewController::removeFromParentViewController()
{
    auto parent = m_parent.lock();
    if (!parent)
        return;
    // Keeps the controller alive: the parent's list may hold its last owner, and m_parent is still
    // reset after the erase.
    auto self = sharedAs<ViewController>();
    auto &siblings = parent->m_children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    m_parent.reset();
}

void ViewController::setAppeared(bool appeared)
{
    if (appeared == m_appeared)
        return;
    if (appeared) {
        viewWillAppear();
        m_appeared = true;
        viewDidAppear();
    } else {
        viewWillDisappear();
        m_appeared = false;
        viewDidDisappear();
    }
}

std::shared_ptr<Responder> ViewController::nextResponder() const
{
    // The chain goes on from where the controller's view sits: its superview, or the window for a
    // view at the top.
    if (m_view) {
        if (auto superview = m_view->superview())
            return superview;
        if (auto window = m_view->window())
            return window;
    }
    return Responder::nextResponder();
}

} // namespace pfui
