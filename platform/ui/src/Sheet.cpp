/*
 * Opens a controller's view as a frameless, window-modal panel at the top of a parent window.
 * present builds the window, attaches an Escape filter and a close handler, and adds the sheet to
 * a process-wide list whose reference keeps it alive even if the caller drops the returned
 * pointer. Escape, close and dismiss all end in the window's own close, whose handler takes the
 * sheet off that list.
 */
#include <pf/Log.h>
#include <pfui/Sheet.h>
#include <pfui/StoryboardSegue.h>
#include <pfui/View.h>
#include <pfui/ViewController.h>
#include <pfui/Window.h>

#include <QApplication>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

#include <algorithm>

namespace pfui {

namespace {

std::vector<std::shared_ptr<Sheet>> &shownList()
{
    // Never destroyed: a sheet still open at exit must not take its window
    // down after the Qt application.
    static auto *list = new std::vector<std::shared_ptr<Sheet>>();
    return *list;
}

// Escape closes the sheet, as Cancel would.
class EscapeWatcher : public QObject
{
public:
    explicit EscapeWatcher(std::weak_ptr<Sheet> sheet) : m_sheet(std::move(sheet)) { }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            // Returning true stops the key here; once the sheet is gone, the event takes its
            // normal route.
            if (auto sheet = m_sheet.lock()) {
                sheet->close();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::weak_ptr<Sheet> m_sheet;
};

} // namespace

Sheet::~Sheet()
{
    if (m_window)
        m_window->setWillCloseHandler({});
    delete m_keyWatcher;
}

std::shared_ptr<Sheet> Sheet::present(const std::shared_ptr<ViewController> &source,
                                      const std::shared_ptr<ViewController> &content)
{
    auto parent = source && source->isViewLoaded() ? source->view()->window() : nullptr;
    if (!content || !parent || !parent->isVisible()) {
        pf::log::error("Sheet", "a sheet opens with a controller over a shown window");
        return nullptr;
    }
    auto sheet = make<Sheet>();
    sheet->m_content = content;
    const QSizeF size = content->view()->frame().size();
    const QRectF parentFrame = parent->frame();
    QRectF frame(QPointF(), size);
    // Centred across the parent, then moved up to its top edge: with a parent at (100, 50) of 800
    // x 600 and content of 400 x 300, the centring gives (300, 200) and the second move (300, 50).
    frame.moveCenter(parentFrame.center());
    frame.moveTop(parentFrame.top());
    sheet->m_window = make<Window>(frame, WindowStyleMaskBorderless);
    QWidget *widget = sheet->m_window->widget();
    // Reparenting hides the widget and replaces its window flags, and a change of modality has no
    // effect on a visible window, so both come before show.
    widget->setParent(parent->widget(), Qt::Dialog | Qt::FramelessWindowHint);
    widget->setWindowModality(Qt::WindowModal);
    widget->setGeometry(frame.toRect());
    sheet->m_window->setContentViewController(content);
    sheet->m_keyWatcher = new EscapeWatcher(sheet);
    widget->installEventFilter(sheet->m_keyWatcher);
    // A strong pointer in the handler would close a cycle from sheet to window to handler and
    // back.
    std::weak_ptr<Sheet> weakSheet = sheet;
    sheet->m_window->setWillCloseHandler([weakSheet](Window &) {
        if (auto self = weakSheet.lock())
            self->windowWillClose();
    });
    shownList().push_back(sheet);
    widget->show();
    widget->setFocus();
    return sheet;
}

bool Sheet::dismiss(const ViewController &content)
{
    for (const auto &sheet : shownList())
        if (sheet->m_content.get() == &content) {
            // Closing can erase this entry from the list being walked, so the loop must end right
            // after it.
            sheet->close();
            return true;
        }
    return false;
}

std::vector<std::shared_ptr<Sheet>> Sheet::shownSheets()
{
    return shownList();
}

bool Sheet::isShown() const
{
    return m_window && m_window->isVisible();
}

void Sheet::close()
{
    if (m_window && m_window->isVisible())
        m_window->close();
}

void Sheet::windowWillClose()
{
    auto &list = shownList();
    // Taken before the erase, which may drop the last other reference while this method still
    // runs.
    auto self = sharedAs<Sheet>();
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    // The window is inside its own close event: it goes, with the sheet and
    // its controller, once that event is over.
    QMetaObject::invokeMethod(
        qApp, [keep = std::move(self)] {}, Qt::QueuedConnection);
}

void Sheet::registerSeguePresentation()
{
    StoryboardSegue::setPresenter("sheet", [](StoryboardSegue &segue) {
        present(segue.sourceController(), segue.destinationController());
    });
}

} // namespace pfui
