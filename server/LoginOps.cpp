// Operator login and logout.
#include "app/MainWindow.h"

#include "app/CellText.h"
#include "app/ResultGrid.h"
#include "desk/OfflineLogin.h"
#include "records/OverduePage.h"
#include "server/ConnectionConfig.h"

#include <QTextEdit>
#include <QTimer>

#include <iostream>

void MainWindow::CDenglu(bool zw, const QString &uid) {
    if (lbWebState->text() != QStringLiteral("初始化成功")) {
        // A desk started while its server is away: the last operator may resume offline.
        if (!zw && !tbCUsername->text().trimmed().isEmpty() &&
            resumeOffline(tbCUsername->text().trimmed(), tbCPassword->text().trimmed()))
            return;
        seams.dialogs->critical(this, QStringLiteral("错误"), QStringLiteral("请先进行连接初始化。"));
        return;
    }
    lbDenglu->clear();

    const QString name = tbCUsername->text().trimmed();
    const QString password = tbCPassword->text().trimmed();
    if (!zw && (name.isEmpty() || password.isEmpty())) {
        seams.dialogs->critical(this, QStringLiteral("用户名或密码为空"), QStringLiteral("请输入用户名或密码。"));
        userexit();
        return;
    }
    // Every attempt passes through the logged-out state before the server answers.
    userexit();

    try {
        const desk::Json reply =
            zw ? sessn->selectusersByUid(ipport, uid) : sessn->selectusersByPassword(ipport, name, password);
        if (!desk::hasRows(reply)) {
            userexit();
            seams.dialogs->critical(
                this, QStringLiteral("用户不存在"),
                QStringLiteral("2或3权限的用户不存在或密码错误或指纹未登记，请核对用户后重新登录。"));
            return;
        }
        const desk::Json &row = reply.at(1);
        const QString loginName = desk::cellText(row.at(4));
        lbDenglu->setText(loginName);
        tbDlState2->setText(QStringLiteral("已登录。"));
        tbDlState->setText(QStringLiteral("用户已登录。"));
        tbCPassword->clear();
        store.saveRememberedName(cbOldName->isChecked() ? loginName : QString());

        const std::optional<int> permission = desk::deskPermission(row);
        const int first = permission == 2 ? 1 : 5;
        const int last = permission == 2 ? 8 : 7;
        if (permission)
            for (int index = first; index <= last; ++index)
                tabs->setTabEnabled(index, true);
        // The overdue lists and charts are the records' reports: open wherever the records tab is.
        if (permission)
            tabs->setTabEnabled(8, true);
        // What working offline needs: the readers, open records and limits, taken now and when idle,
        // and the hash that lets this operator resume offline after a restart.
        serverAnswered();
        if (permission) {
            if (!zw) {
                try {
                    store.saveOfflineLogin(desk::makeOfflineLogin(loginName, password, *permission, serverKey,
                                                                  seams.offlineLoginIterations));
                } catch (const std::exception &error) {
                    std::cerr << "offline login: " << error.what() << std::endl;
                }
            }
            offerUpload(); // also takes the snapshot
            snapshotTimer->start();
        }
    } catch (const std::exception &error) {
        reportFailure("login failed", error);
        const bool unreachable = dynamic_cast<const desk::ServerUnreachable *>(&error) ||
                                 dynamic_cast<const desk::ServerTimeout *>(&error);
        if (unreachable && !zw)
            resumeOffline(name, password);
    }
}

void MainWindow::userexit() {
    // Only the operator who was logged in works offline; their scans stay in the journal.
    if (offline) {
        offline = false;
        const QSignalBlocker quiet(btOffline);
        btOffline->setChecked(false);
    }
    offlineOffered = false;
    if (snapshotTimer)
        snapshotTimer->stop();
    showOfflineBanner();
    // The next operator starts from a desk without the last one's reader, items or return query.
    resetDeskTabs();
    // Nor the last one's logs, prompts, typed searches or records: they are that operator's.
    // (The logout that ends the window's construction leaves the form's texts.)
    if (initializing && !lbDenglu->text().isEmpty()) {
        for (QTextEdit *log : {txtJiechuJilu, txtGuihuanJilu})
            log->clear();
        for (QLabel *label : {lbJiechuTishi, lbguihuanTishi, tbJiluId})
            label->clear();
        for (QLineEdit *field : {txtIZhaiyaogh, txtRSCJl, txtRNameJl, txtISCJl, txtIBiaoshiJl, txtIZhaiyaoJl})
            field->clear();
        desk::clearGrid(dataGridJilu);
        lbNumJilu->setText(QStringLiteral("0"));
        overduePage->clear();
    }
    lbDenglu->clear();
    tbDlState2->setText(QStringLiteral("未登录。"));
    tbDlState->setText(QStringLiteral("未登录"));
    tbCPassword->clear();
    tabs->setCurrentIndex(0);
    for (int index = 1; index <= 8; ++index)
        tabs->setTabEnabled(index, false);
    handFocus(tbCUsername);
}

void MainWindow::btUserExit_Click() { userexit(); }

void MainWindow::tbCUsername_return_pressed() { tbCPassword->setFocus(Qt::OtherFocusReason); }

void MainWindow::tbCPassword_return_pressed() { CDenglu(); }

void MainWindow::btCDenglu_Click() { CDenglu(); }

void MainWindow::btCDengluClear_Click() {
    tbCPassword->clear();
    handFocus(tbCUsername);
}
