/*
 * Runs a real main window against a private server and run folder, working its widgets as an
 * operator would. The server's address goes into the store before reopen() makes the first window,
 * and connectAndLogin() connects before it logs in. The window is dropped ahead of the fakes,
 * whose callbacks it holds.
 */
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
    // The seams are taken afresh here, so values a test changed in `fakes` reach the next window.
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

QStringList DeskFixture::freeItems(int count) const {
    const Json codes = Json::parse(server.queryText(
        "select json_group_array(条码) from (select 条码 from item i where 有效='1' and length(条码)>=9"
        " and not exists (select 1 from jieyue where 状态='1' and 项目速查字段=i.条码)"
        " group by 条码 having count(*)=1 order by min(id) limit ?)",
        Json::array({count})));
    QStringList list;
    for (const Json &code : codes)
        list << QString::fromStdString(code.get<std::string>());
    return list;
}

bool DeskFixture::connectAndLogin(const QString &name) { return connect() && login(name); }

} // namespace desk::test
