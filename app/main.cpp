#include "app/ChineseInterface.h"
#include "app/Console.h"
#include "app/InputLook.h"
#include "app/MainWindow.h"
#include "app/WindowFit.h"

#include <QApplication>
#include <QIcon>

#include <iostream>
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

    std::unique_ptr<MainWindow> window;
    try {
        window = std::make_unique<MainWindow>();
        // A missing icon file gives an empty icon, so the platform's default shows.
        window->setWindowIcon(QIcon(QStringLiteral("jyxt.ico")));
        desk::hideConsole();
        desk::set_lineedit_focus_style(window.get());
        window->show();
    } catch (const std::exception &error) {
        std::cout << error.what() << std::endl;
    }
    return app.exec();
}
