#include <Tidewatch/WidgetHost.h>

#include <pf/Log.h>

#include <QWidget>

namespace {

std::shared_ptr<TodayViewController> loadController()
{
    pf::OptError error;
    if (auto controller = TodayViewController::fromInterfaceFile(error))
        return controller;
    // Only a broken build lacks the file; an empty widget beats no program.
    pf::log::error("Tidewatch", "%s", error->localizedDescription().c_str());
    return pfui::make<TodayViewController>();
}

} // namespace

WidgetHost::WidgetHost(unsigned styleMask)
    : m_controller(loadController()), m_margins(m_controller->widgetMarginInsets(ProposedMargins))
{
    // Loading runs the first refresh, which gives the preferred size.
    auto view = m_controller->view();
    const QSizeF size = contentSize();
    m_window = pfui::make<pfui::Window>(QRectF(QPointF(0, 0), size), styleMask);
    m_container = pfui::make<pfui::View>(QRectF(QPointF(0, 0), size));
    m_container->addSubview(view);
    m_window->setContentView(m_container);
    layOut();
}

QSizeF WidgetHost::contentSize() const
{
    const QSizeF preferred = m_controller->preferredContentSize();
    return QSizeF(preferred.width() + m_margins.left + m_margins.right,
                  preferred.height() + m_margins.top + m_margins.bottom);
}

void WidgetHost::layOut()
{
    const QSizeF size = contentSize();
    const double titleArea = m_window->drawsOwnTitleArea() ? pfui::Window::TitleAreaHeight : 0.0;
    const QRectF frame = m_window->frame();
    const QSizeF frameSize(size.width(), size.height() + titleArea);
    // A titled window that may not be resized has the widget's size only,
    // fixed before the window manager frames it: one that reads the limits
    // only when it maps the window would otherwise still offer to maximise.
    if (hasFixedSize())
        m_window->widget()->setFixedSize(frameSize.toSize());
    m_window->setFrame(QRectF(frame.topLeft(), frameSize));
    m_container->setFrame(QRectF(QPointF(0, 0), size));
    m_controller->view()->setFrame(
        QRectF(QPointF(m_margins.left, m_margins.top), m_controller->preferredContentSize()));
}

bool WidgetHost::hasFixedSize() const
{
    const unsigned mask = m_window->styleMask();
    return (mask & pfui::WindowStyleMaskTitled) && !(mask & pfui::WindowStyleMaskResizable);
}

void WidgetHost::show()
{
    layOut();
    m_window->makeKeyAndOrderFront();
    // The appearance refresh may change the height.
    layOut();
}

void WidgetHost::hide()
{
    m_window->orderOut();
}

bool WidgetHost::isShown() const
{
    return m_window->isVisible();
}

NCUpdateResult WidgetHost::performUpdate()
{
    NCUpdateResult result = NCUpdateResult::Failed;
    m_controller->widgetPerformUpdate([&result](NCUpdateResult answer) { result = answer; });
    layOut();
    return result;
}
