// The least a Qt Widgets program does to show a window: the yardstick for
// the program's start-up, with the same probe.
#include "FirstPaintProbe.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (!FirstPaintProbe::install()) {
        std::fprintf(stderr, "%s is not set\n", FirstPaintProbe::FdVariable);
        return 2;
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(960, 640);
    window.show();
    return QApplication::exec();
}
