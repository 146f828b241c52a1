#pragma once

#include <QObject>

// Marks the first paint of any widget on a pipe and ends the event loop:
// once the paint event has been handled, writes one byte to the file
// descriptor named by the environment variable CORVANE_FIRST_PAINT_FD and
// quits the application. Does nothing without that variable. Needs only Qt
// Widgets, so that the minimal program that start-up is compared with pays
// for nothing of ours.
class FirstPaintProbe : public QObject
{
public:
    static constexpr const char *FdVariable = "CORVANE_FIRST_PAINT_FD";

    // Installs a probe on the application, which must exist; false when the
    // variable is unset or not a descriptor number.
    static bool install();

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FirstPaintProbe(int fd);
    void mark();

    int m_fd;
    bool m_seen = false;
};
