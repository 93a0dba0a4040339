#include "app/DeskMain.h"

#include "app/Console.h"
#include "app/DeskInstance.h"
#include "app/InputLook.h"
#include "app/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMessageBox>

#include <iostream>
#include <stdexcept>

namespace desk {

namespace {

// A box needs a screen someone looks at; offscreen and minimal platforms have none, and a box
// there would wait for an answer that never comes.
bool hasDisplay() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void tell(QMessageBox::Icon icon, const QString &text) {
    std::cerr << "lendingdesk: " << text.toStdString() << std::endl;
    if (!hasDisplay())
        return;
    QMessageBox box(icon, QStringLiteral("借还客户端"), text, QMessageBox::Ok);
    box.exec();
}

void bringForward(QWidget *window) {
    if (window->isMinimized())
        window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
    // Where the window manager does not let another process take the focus, the taskbar entry asks
    // for attention instead.
    QApplication::alert(window);
}

} // namespace

QString alreadyRunningText(const QString &storePath) {
    return QStringLiteral("借还客户端已在运行。同一本机数据（%1）只能由一个借还客户端使用，请使用已打开的窗口。")
        .arg(QDir::toNativeSeparators(StoreLock::resolvedPath(storePath)));
}

QString cannotStartText(const QString &reason) {
    return QStringLiteral("借还客户端无法启动：%1").arg(reason);
}

int runDesk(const QString &storePath, const std::function<std::unique_ptr<MainWindow>()> &makeWindow) {
    DeskInstance instance(storePath);
    switch (instance.start()) {
    case DeskInstance::Start::AlreadyRunning:
        tell(QMessageBox::Information, alreadyRunningText(storePath));
        return 0;
    case DeskInstance::Start::Unlocked:
        // Never a reason not to start: the desk ran like this before there was a lock.
        std::cerr << "lendingdesk: the local store cannot be locked (" << instance.lock().problem().toStdString()
                  << "); a second desk on it would not be stopped" << std::endl;
        break;
    case DeskInstance::Start::First:
        break;
    }

    std::unique_ptr<MainWindow> window;
    QString failure;
    try {
        window = makeWindow();
        if (!window)
            throw std::runtime_error("the window was not made");
        // A missing icon file gives an empty icon, so the platform's default shows.
        window->setWindowIcon(QIcon(QStringLiteral("jyxt.ico")));
        hideConsole();
        set_lineedit_focus_style(window.get());
        window->show();
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!failure.isNull()) {
        window.reset();
        tell(QMessageBox::Critical, cannotStartText(failure));
        return 1;
    }
    instance.activate = [shown = window.get()] { bringForward(shown); };
    return QApplication::exec();
}

} // namespace desk
