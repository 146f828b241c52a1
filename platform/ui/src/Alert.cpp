#include <pfui/Alert.h>
#include <pfui/Application.h>
#include <pfui/Window.h>

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace pfui {

namespace {

Alert::TestResponder &testResponder()
{
    static Alert::TestResponder responder;
    return responder;
}

QMessageBox::Icon iconFor(Alert::Style style)
{
    switch (style) {
    case Alert::Style::Informational:
        return QMessageBox::Information;
    case Alert::Style::Critical:
        return QMessageBox::Critical;
    case Alert::Style::Warning:
        break;
    }
    return QMessageBox::Warning;
}

// A message box for the alert; the responses of its buttons in the order
// they were added.
QMessageBox *makeBox(const Alert &alert, QWidget *parent, std::vector<QAbstractButton *> &buttons)
{
    auto *box = new QMessageBox(parent);
    box->setWindowTitle(QGuiApplication::applicationDisplayName());
    box->setIcon(iconFor(alert.alertStyle()));
    box->setText(QString::fromStdString(alert.messageText()));
    box->setInformativeText(QString::fromStdString(alert.informativeText()));
    std::vector<std::string> titles = alert.buttonTitles();
    if (titles.empty())
        titles.push_back("OK");
    for (std::size_t i = 0; i < titles.size(); ++i)
        buttons.push_back(
            box->addButton(QString::fromStdString(titles[i]),
                           i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    return box;
}

long responseOf(QAbstractButton *clicked, const std::vector<QAbstractButton *> &buttons)
{
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i] == clicked)
            return Alert::FirstButtonReturn + static_cast<long>(i);
    return Alert::FirstButtonReturn;
}

} // namespace

std::shared_ptr<Alert> Alert::alertWithError(const pf::Error &error)
{
    auto alert = make<Alert>();
    alert->setMessageText(error.localizedDescription());
    if (auto reason = error.localizedFailureReason())
        alert->setInformativeText(*reason);
    return alert;
}

void Alert::setTestResponder(TestResponder responder)
{
    testResponder() = std::move(responder);
}

void Alert::beginSheetModalForWindow(const std::shared_ptr<Window> &window,
                                     CompletionHandler handler)
{
    if (testResponder()) {
        const long response = testResponder()(*this, true);
        if (handler)
            handler(response);
        return;
    }
    Application::ensureQtApplication();
    std::vector<QAbstractButton *> buttons;
    QMessageBox *box = makeBox(*this, window ? window->widget() : nullptr, buttons);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto keepAlive = sharedAs<Alert>();
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, handler, keepAlive](int) {
        if (handler)
            handler(responseOf(box->clickedButton(), buttons));
    });
    box->open();
}

long Alert::runModal()
{
    if (testResponder())
        return testResponder()(*this, false);
    Application::ensureQtApplication();
    std::vector<QAbstractButton *> buttons;
    QMessageBox *box = makeBox(*this, nullptr, buttons);
    box->exec();
    const long response = responseOf(box->clickedButton(), buttons);
    delete box;
    return response;
}

} // namespace pfui
