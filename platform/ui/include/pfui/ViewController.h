#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Coder.h>
#include <pfui/Responder.h>

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pfui {

class StoryboardSegue;
class View;

// Manages one view: loads it on first use (loadView, then viewDidLoad),
// hears when it appears in and disappears from a visible window, and around
// each layout pass of the view. It follows its view in the responder chain.
class PFUI_EXPORT ViewController : public Responder
{
public:
    ViewController() = default;
    explicit ViewController(const Coder &coder);
    ~ViewController() override;

    static MethodTable &methodTable();
    MethodTable &classMethodTable() const override { return methodTable(); }

    // The view, loaded first if needed.
    std::shared_ptr<View> view();
    void setView(const std::shared_ptr<View> &view);
    bool isViewLoaded() const { return m_view != nullptr; }
    // The root view an interface file holds for this controller: the first
    // use of view() takes it instead of calling loadView(), then runs
    // viewDidLoad() as usual.
    void setInterfaceFileView(const std::shared_ptr<View> &view) { m_fileView = view; }
    // Or makes it: the file's view is built when the controller first needs
    // it, or in the loop turn after the program's first paint, whichever
    // comes first (as a view held from the start, still without
    // viewDidLoad()). A loader that makes nothing leaves the plain empty
    // view.
    void setInterfaceFileViewLoader(std::function<std::shared_ptr<View>()> loader);
    // Builds the views that interface files left for later now.
    static void makeWaitingViews();
    // Called with every paint of a view: the first one schedules the
    // waiting views.
    static void noteFirstPaint();
    void loadViewIfNeeded();

    // Makes the view. The base makes a plain empty view: the stand-in has
    // no interface files, so controllers of screens build theirs here.
    virtual void loadView();
    virtual void viewDidLoad();
    virtual void viewWillAppear();
    virtual void viewDidAppear();
    virtual void viewWillDisappear();
    virtual void viewDidDisappear();
    virtual void viewWillLayout();
    virtual void viewDidLayout();

    std::string title() const { return m_title; }
    void setTitle(const std::string &title) { m_title = title; }
    const std::any &representedObject() const { return m_represented; }
    void setRepresentedObject(std::any object) { m_represented = std::move(object); }

    const std::vector<std::shared_ptr<ViewController>> &childViewControllers() const
    {
        return m_children;
    }
    void addChildViewController(const std::shared_ptr<ViewController> &child);
    void removeFromParentViewController();
    std::shared_ptr<ViewController> parentViewController() const { return m_parent.lock(); }

    // Runs the segue of that identifier that the interface file gave this
    // controller: a new destination, prepareForSegue(), then the segue's
    // presentation. False, with a log line, when there is no such segue or
    // the destination cannot be made.
    bool performSegueWithIdentifier(const std::string &identifier,
                                    const std::shared_ptr<Object> &sender);
    // Called before a segue from this controller presents its destination;
    // the base does nothing.
    virtual void prepareForSegue(const std::shared_ptr<StoryboardSegue> &segue,
                                 const std::shared_ptr<Object> &sender);

    // Whether the view is in a visible window now.
    bool isAppeared() const { return m_appeared; }

    std::shared_ptr<Responder> nextResponder() const override;

private:
    friend class View;
    void setAppeared(bool appeared);

    std::shared_ptr<View> m_view;
    std::shared_ptr<View> m_fileView;
    std::function<std::shared_ptr<View>()> m_fileViewLoader;
    void makeWaitingFileView();
    bool m_loading = false;
    bool m_appeared = false;
    std::string m_title;
    std::any m_represented;
    std::vector<std::shared_ptr<ViewController>> m_children;
    std::weak_ptr<ViewController> m_parent;
};

} // namespace pfui
