#include "support/DeskFixture.h"

#include <QtTest>

namespace desk::test {

DeskFixture::DeskFixture() {
    writeStore(run.storePath(), {address(), "", "1", "1", "1", "0", "非库摘要"});
    reopen();
}

DeskFixture::~DeskFixture() { window_.reset(); }

QString DeskFixture::address() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.port()); }

void DeskFixture::reopen() {
    window_.reset();
    window_ = std::make_unique<MainWindow>(nullptr, fakes.seams());
}

void DeskFixture::show() {
    window_->show();
    window_->activateWindow();
    if (!QTest::qWaitForWindowActive(window_.get()))
        qWarning("the window did not become active");
}

bool DeskFixture::connect() {
    window_->btoutwebip->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window_->lbWebState->text() == QStringLiteral("初始化成功");
}

bool DeskFixture::login(const QString &name, const QString &password) {
    window_->tbCUsername->setText(name);
    window_->tbCPassword->setText(password);
    window_->btCDenglu->click();
    return !window_->lbDenglu->text().isEmpty();
}

bool DeskFixture::connectAndLogin(const QString &name) { return connect() && login(name); }

} // namespace desk::test
