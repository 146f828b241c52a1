// The least a Qt tray program does while nobody looks at it: an
// application, its event loop and, where a tray exists, an icon in it.
// Runs until killed.

#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <memory>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    std::unique_ptr<QSystemTrayIcon> icon;
    // Without a tray (offscreen) making an icon only prints a warning.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        QPixmap pixmap(22, 22);
        pixmap.fill(Qt::darkGray);
        icon = std::make_unique<QSystemTrayIcon>(QIcon(pixmap));
        icon->show();
    }
    return application.exec();
}
