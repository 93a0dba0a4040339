#include "app/ChineseInterface.h"
#include "app/DeskMain.h"
#include "app/MainWindow.h"
#include "app/WindowFit.h"
#include "store/LocalStore.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[]) {
    // Lengths and fonts follow the screen's scale factor (QT_SCALE_FACTOR, or the screen's dpi in
    // whole steps), and images are drawn from their full resolution rather than stretched.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    desk::useChineseInterface();
    // For the whole application: a font set on the window would not reach the widgets below a
    // style sheet, and the message boxes read best in the same face.
    QApplication::setFont(desk::deskFont());

    return desk::runDesk(QString::fromLatin1(desk::LocalStore::DefaultPath),
                         [] { return std::make_unique<MainWindow>(); });
}
