#include <pfui/Alert.h>
#include <pfui/Application.h>
#include <pfui/Window.h>

#include <algorithm>

#include <QGuiApplication>
#include <QLabel>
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

// An alert's texts often quote what someone typed or what a server sent: a
// box shows them as they are, never as markup, and only as much of them as
// fits a screen.
constexpr qsizetype LongestShownText = 2000;
constexpr qsizetype MostShownLines = 30;

QString shownText(const std::string &text)
{
    QString shown = QString::fromStdString(text);
    qsizetype end = std::min(shown.size(), LongestShownText);
    qsizetype lines = 0;
    for (qsizetype i = 0; i < end; ++i) {
        if (shown[i] == u'\n' && ++lines == MostShownLines)
            end = i;
    }
    if (end == shown.size())
        return shown;
    // Never half of a character written as two UTF-16 units.
    if (end > 0 && shown[end - 1].isHighSurrogate())
        --end;
    shown.truncate(end);
    return shown + QStringLiteral("\u2026");
}

// A message box for the alert; the responses of its buttons in the order
// they were added.
QMessageBox *makeBox(const Alert &alert, QWidget *parent, std::vector<QAbstractButton *> &buttons)
{
    auto *box = new QMessageBox(parent);
    box->setWindowTitle(QGuiApplication::applicationDisplayName());
    box->setIcon(iconFor(alert.alertStyle()));
    box->setTextFormat(Qt::PlainText);
    box->setText(shownText(alert.messageText()));
    box->setInformativeText(shownText(alert.informativeText()));
    // The informative text has no format of its own: its label guesses
    // rich text from the first tag it sees.
    for (QLabel *label : box->findChildren<QLabel *>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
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
