/*
 * Raises a pf::Exception from within Qt's event delivery: a local object whose event override
 * throws gets one posted user event, which is then delivered before the function goes on, so the
 * exception starts beneath Qt's dispatch on the caller's thread.
 */
#include <pf/Exception.h>
#include <pfui/Application.h>
#include <pfui/testing/EventExceptions.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace pfui::testing {

namespace {

class ThrowingObject : public QObject
{
public:
    ThrowingObject(std::string name, std::string reason)
        : m_name(std::move(name)), m_reason(std::move(reason))
    { }
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::User)
            throw pf::Exception(m_name, m_reason);
        return QObject::event(event);
    }

private:
    std::string m_name;
    std::string m_reason;
};

} // namespace

void throwFromEventHandler(const std::string &name, const std::string &reason)
{
    Application::ensureQtApplication();
    ThrowingObject object(name, reason);
    QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
    // Limited to this object and type, so other pending events stay queued.
    QCoreApplication::sendPostedEvents(&object, QEvent::User);
}

} // namespace pfui::testing
