#pragma once

#include "app/MainWindow.h"
#include "support/FakeSeams.h"
#include "support/ServerFixture.h"
#include "support/TempRunDir.h"

#include <memory>

namespace desk::test {

// One window test's world: a fresh run folder whose store points at a reference server with the
// small demo on an ephemeral loopback port, recording seams, and the real window.
// Demo operators: "admin" (权限 2) and "desk" (权限 3), password "demo".
class DeskFixture {
public:
    DeskFixture();
    ~DeskFixture();

    MainWindow *window() const { return window_.get(); }
    MainWindow *operator->() const { return window_.get(); }
    QString address() const;

    // Shows the window and waits until it is active, so focus can be checked.
    void show();
    // Presses " 连接初始化 "; true when the desk reads "初始化成功".
    bool connect();
    // Types name and password and presses the login button; true when the operator is shown.
    bool login(const QString &name = QStringLiteral("admin"), const QString &password = QStringLiteral("demo"));
    bool connectAndLogin(const QString &name = QStringLiteral("admin"));
    // Makes a new window on the same run folder and server (as after a restart of the desk).
    void reopen();
    // Codes of valid items (codes of 9 or more characters) that are not lent out now, one item per
    // code, in the order of the item table.
    QStringList freeItems(int count) const;

    TempRunDir run;
    ServerFixture server;
    FakeSeams fakes;

private:
    std::unique_ptr<MainWindow> window_;
};

} // namespace desk::test
