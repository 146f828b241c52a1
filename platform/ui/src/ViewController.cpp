#include <pfui/View.h>
#include <pfui/ViewController.h>
#include <pfui/Window.h>

#include <algorithm>

namespace pfui {

ViewController::ViewController(const Coder &)
{ }

ViewController::~ViewController() = default;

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

void ViewController::loadViewIfNeeded()
{
    if (m_view || m_loading)
        return;
    m_loading = true;
    loadView();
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
    child->removeFromParentViewController();
    m_children.push_back(child);
    child->m_parent = sharedAs<ViewController>();
}

void ViewController::removeFromParentViewController()
{
    auto parent = m_parent.lock();
    if (!parent)
        return;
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
    if (m_view) {
        if (auto superview = m_view->superview())
            return superview;
        if (auto window = m_view->window())
            return window;
    }
    return Responder::nextResponder();
}

} // namespace pfui
