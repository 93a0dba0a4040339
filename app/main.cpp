#include "app/Console.h"
#include "app/InputLook.h"
#include "app/MainWindow.h"

#include <QApplication>
#include <QIcon>

#include <iostream>
#include <memory>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));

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
