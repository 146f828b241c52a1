/*
 * Writes PNG pictures of windows, views and alerts into one folder, with pfui's testing helpers
 * doing the saving. Windows and alerts are grabbed from their Qt widgets after events have run; a
 * view is rendered directly. An alert is shown as a real sheet, found among the window's children,
 * grabbed and closed again.
 */
#include <Corvane/testing/AppRenders.h>

#include <pfui/Alert.h>
#include <pfui/View.h>
#include <pfui/Window.h>
#include <pfui/testing/ViewRendering.h>

#include <QMessageBox>
#include <QWidget>

namespace {

constexpr double SheetTimeoutSeconds = 2.0;

std::string renderPath(const std::string &name)
{
    return appRenderDirectory() + "/" + name + ".png";
}

QMessageBox *visibleSheet(const pfui::Window &window)
{
    // Hidden message boxes can remain among the children, so only a visible one counts.
    for (QMessageBox *box : window.widget()->findChildren<QMessageBox *>()) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

std::string appRenderDirectory()
{
    return CORVANE_APP_RENDER_DIR;
}

bool writeAppRender(const std::string &name, const pfui::Window &window)
{
    QWidget *widget = window.widget();
    if (!widget)
        return false;
    // The condition is never true, so events run for the full 20 ms before the grab.
    pfui::testing::processEventsUntil([] { return false; }, 0.02);
    return pfui::testing::savePng(widget->grab().toImage(), renderPath(name));
}

bool writeAppRender(const std::string &name, pfui::View &view)
{
    return pfui::testing::savePng(pfui::testing::renderView(view), renderPath(name));
}

bool writeAlertRender(const std::string &name, pfui::Alert &alert,
                      const std::shared_ptr<pfui::Window> &window)
{
    if (!window || !window->widget())
        return false;
    pfui::Alert::setTestResponder(nullptr);
    alert.beginSheetModalForWindow(window);
    QMessageBox *box = nullptr;
    pfui::testing::processEventsUntil(
        [&] {
            box = visibleSheet(*window);
            return box != nullptr;
        },
        SheetTimeoutSeconds);
    if (!box)
        return false;
    const bool written = pfui::testing::savePng(box->grab().toImage(), renderPath(name));
    box->done(0);
    // Wait for the sheet to go: visibleSheet() in a later call could otherwise find this box
    // again.
    pfui::testing::processEventsUntil([&] { return visibleSheet(*window) == nullptr; },
                                      SheetTimeoutSeconds);
    return written;
}
