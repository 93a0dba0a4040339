// Working offline: the snapshot, the offline desk steps and the upload.
#include "app/MainWindow.h"

#include "app/ResultGrid.h"
#include "desk/Lending.h"
#include "desk/OfflineLogin.h"
#include "desk/ReaderLookup.h"
#include "desk/Returns.h"
#include "records/OverduePage.h"
#include "server/ConnectionConfig.h"
#include "server/QueryText.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <iostream>

namespace {

// White on dark red while offline; white on dark amber online, for scans kept for another address.
const QString OfflineBannerStyle =
    QStringLiteral("background-color: rgb(200, 0, 0); color: white; font-weight: bold; padding: 4px; ");
const QString OnlineBannerStyle =
    QStringLiteral("background-color: rgb(150, 75, 0); color: white; font-weight: bold; padding: 4px; ");

QString ageText(qint64 ms) {
    const qint64 minutes = std::max<qint64>(0, ms) / 60000;
    if (minutes < 60)
        return QStringLiteral("%1分钟").arg(minutes);
    return QStringLiteral("%1小时%2分钟").arg(minutes / 60).arg(minutes % 60);
}

} // namespace

void MainWindow::serverAnswered() {
    contactWallMs = now().toMSecsSinceEpoch();
    contactElapsed.start();
}

bool MainWindow::refreshSnapshot() {
    if (offline || uploading || serverKey.isEmpty() || lbDenglu->text().isEmpty())
        return false;
    const desk::ServerConnection::Step step{*sessn};
    try {
        desk::Snapshot snapshot;
        snapshot.server = serverKey;
        snapshot.takenMs = now().toMSecsSinceEpoch();
        snapshot.limitCount = 限借次数;
        snapshot.limitDays = 限借天数;
        snapshot.vocabulary = vocabulary;
        snapshot.readers =
            desk::snapshotReaders(sessn->select2(ipport, desk::snapshotReadersQuery()), vocabulary.readerCodeField);
        snapshot.loans = desk::snapshotLoans(sessn->select2(ipport, desk::snapshotLoansQuery()));
        store.saveSnapshot(snapshot);
        serverAnswered();
        return true;
    } catch (const std::exception &error) {
        std::cerr << "offline snapshot: " << error.what() << std::endl;
        return false;
    }
}

std::vector<desk::OfflineScan> MainWindow::offlineScans() const {
    std::vector<desk::OfflineScan> scans;
    for (const desk::JournalEntry &entry : store.journalOffline())
        if (const std::optional<desk::OfflineScan> scan = desk::offlineScan(entry))
            scans.push_back(*scan);
    return scans;
}

const desk::OfflineLedger &MainWindow::offlineLedger() {
    static const desk::Snapshot none;
    return offlineBook.ledger(offlineData ? *offlineData : none);
}

void MainWindow::showOfflineBanner() {
    if (!offlineBanner)
        return;
    // The server the desk writes to now: the snapshot's while offline, the connected one online.
    const QString here = offline && offlineData ? offlineData->server : serverKey;
    int lends = 0, returns = 0;
    std::vector<desk::WriteQueue::Elsewhere> elsewhere;
    try {
        const desk::OfflineBook::Waiting waiting = offlineBook.waiting();
        lends = waiting.lends;
        returns = waiting.returns;
        if (!here.isEmpty())
            elsewhere = writeQueue.waitingElsewhere(here);
    } catch (const std::exception &error) {
        std::cerr << "offline banner: " << error.what() << std::endl;
    }
    // Scans kept for another address of the server (moved, DHCP, IPv4 and IPv6) are named whenever
    // they wait, online too: the desk never looks as if nothing waited.
    QStringList others;
    for (const desk::WriteQueue::Elsewhere &other : elsewhere)
        others << QStringLiteral("有%1笔离线借还记录待上传至%2（%3），不是现在的服务器%4。")
                      .arg(other.count)
                      .arg(other.address, other.server, here);
    if (!offline) {
        if (others.isEmpty()) {
            offlineBanner->hide();
            return;
        }
        offlineBanner->setStyleSheet(OnlineBannerStyle);
        offlineBanner->setText(others.join(QLatin1Char('\n')) + QLatin1Char('\n') +
                               QStringLiteral("如果是同一台服务器（地址已变），登录时确认即可上传到现在连接的服务器。"));
        offlineBanner->show();
        return;
    }
    const qint64 nowMs = now().toMSecsSinceEpoch();
    const QString since = QDateTime::fromMSecsSinceEpoch(offlineSinceMs).toString(QStringLiteral("MM-dd HH:mm"));
    const QString taken = offlineData ? QDateTime::fromMSecsSinceEpoch(offlineData->takenMs)
                                            .toString(QStringLiteral("MM-dd HH:mm"))
                                      : QStringLiteral("无");
    const QString state =
        QStringLiteral("离线工作中（自%1起，操作员 %2）：待上传借出%3笔、归还%4笔；离线数据取于%5（%6前）。")
            .arg(since, lbDenglu->text())
            .arg(lends)
            .arg(returns)
            .arg(taken, offlineData ? ageText(nowMs - offlineData->takenMs) : QStringLiteral("-"));
    // A line each for the state, the scans kept for another address, a note and what to do, each
    // short enough for the window's width.
    QStringList lines{state};
    lines << others;
    if (!offlineNote.isEmpty())
        lines << offlineNote;
    lines << (serverBack ? QStringLiteral("服务器已恢复，点“离线工作”恢复联机并上传。")
                         : QStringLiteral("服务器恢复后，点“离线工作”恢复联机并上传。"));
    offlineBanner->setStyleSheet(OfflineBannerStyle);
    offlineBanner->setText(lines.join(QLatin1Char('\n')));
    offlineBanner->show();
}

void MainWindow::offerOffline(const std::exception &error) {
    // Only a server that cannot be reached: an error status is the server's answer.
    const bool unreachable = dynamic_cast<const desk::ServerUnreachable *>(&error) ||
                             dynamic_cast<const desk::ServerTimeout *>(&error);
    if (!unreachable || offline || offlineOffered || lbDenglu->text().isEmpty())
        return;
    offlineOffered = true;
    if (seams.dialogs->question(this, QStringLiteral("无法连接服务器"),
                                QStringLiteral("%1。\n要转为离线工作吗？离线借还记在本机，"
                                               "服务器恢复后上传。")
                                    .arg(desk::shownReason("offline offer", error))))
        goOffline();
}

bool MainWindow::goOffline() {
    if (offline)
        return true;
    if (lbDenglu->text().isEmpty()) {
        seams.dialogs->critical(this, QStringLiteral("错误"), QStringLiteral("请先登录，再离线工作。"));
        btOffline->setChecked(false);
        return false;
    }
    std::optional<desk::Snapshot> snapshot;
    try {
        snapshot = store.snapshot();
    } catch (const std::exception &error) {
        std::cerr << "offline snapshot: " << error.what() << std::endl;
    }
    if (!snapshot || (!serverKey.isEmpty() && snapshot->server != serverKey)) {
        seams.dialogs->critical(this, QStringLiteral("错误"),
                                QStringLiteral("本机没有此服务器的离线数据，不能离线工作。"));
        btOffline->setChecked(false);
        return false;
    }
    offlineData = std::move(snapshot);
    offlineNote.clear();
    offline = true;
    offlineSinceMs = now().toMSecsSinceEpoch();
    serverBack = false;
    if (seams.serverProbeMs > 0)
        probeTimer->start();
    限借次数 = offlineData->limitCount;
    限借天数 = offlineData->limitDays;
    const QSignalBlocker quiet(btOffline);
    btOffline->setChecked(true);
    resetDeskTabs();
    showOfflineBanner();
    if (tabs->currentIndex() == 5)
        handFocus(txtReaderCode);
    else if (tabs->currentIndex() == 6)
        handFocus(txtItemSCZDgh);
    return true;
}

void MainWindow::goOnline(bool confirmed) {
    if (!offline)
        return;
    if (lbWebState->text() != QStringLiteral("初始化成功")) {
        // Resumed offline after a restart: the server's configuration and a login of its own are
        // needed before anything is written, so the desk connects, and the operator logs in again.
        // A server still away keeps the desk offline (a failed connection would log out).
        try {
            const desk::ServerConnection::Step step{*sessn};
            sessn->xinxi(txtIpPort->text().trimmed());
        } catch (const std::exception &error) {
            std::cerr << "back online: " << error.what() << std::endl;
            const QSignalBlocker quiet(btOffline);
            btOffline->setChecked(true);
            seams.dialogs->critical(this, QStringLiteral("错误"), QStringLiteral("服务器仍无法连接，继续离线工作。"));
            return;
        }
        btoutwebip_Click();
        if (lbWebState->text() != QStringLiteral("初始化成功")) {
            const QSignalBlocker quiet(btOffline);
            btOffline->setChecked(offline);
            return;
        }
        seams.dialogs->about(this, QStringLiteral("上传离线记录"),
                             QStringLiteral("服务器已恢复。请重新登录，登录后上传离线借还记录。"));
        return;
    }
    const QSignalBlocker quiet(btOffline);
    // Asked once, with the short limits: a server still away ends this at once.
    try {
        const desk::ServerConnection::Step step{*sessn};
        const desk::Json reply = sessn->select2(ipport, desk::newestRecordQuery());
        desk::requireTable(reply, "server check");
        serverKey = sessn->peer();
        serverAnswered();
    } catch (const std::exception &error) {
        std::cerr << "back online: " << error.what() << std::endl;
        btOffline->setChecked(true);
        seams.dialogs->critical(this, QStringLiteral("错误"),
                                QStringLiteral("服务器仍无法连接，继续离线工作。"));
        return;
    }
    offline = false;
    offlineOffered = false;
    btOffline->setChecked(false);
    serverBack = false;
    probeTimer->stop();
    resetDeskTabs();
    offerUpload(confirmed);
    showOfflineBanner();
    showJournalNotice();
}

void MainWindow::probeServer() {
    if (!offline) {
        probeTimer->stop();
        return;
    }
    // Never two at once, never beside an upload, a box or a scan being thrown away.
    if (probing || uploading || droppingInput || QApplication::activeModalWidget())
        return;
    const QString base = ipport.isEmpty() ? txtIpPort->text().trimmed() : ipport;
    if (!desk::is_valid_url(base))
        return;
    if (probeThread.joinable())
        probeThread.join(); // finished already: its answer has been handled
    probing = true;
    // A connection of its own, made here: the window's connection is never used off its thread.
    auto connection = std::make_shared<desk::ServerConnection>(seams.probeLimits);
    probeThread = std::thread([this, connection, base] {
        bool answered = false;
        try {
            connection->xinxi(base);
            answered = true;
        } catch (const std::exception &) {
        }
        // Queued to the window's thread; dropped if the window is gone by then.
        QMetaObject::invokeMethod(this, [this, answered] { serverProbed(answered); }, Qt::QueuedConnection);
    });
}

void MainWindow::serverProbed(bool answered) {
    probing = false;
    if (probeThread.joinable())
        probeThread.join();
    if (!offline)
        return;
    if (!answered) {
        // Away again: the banner stops saying it is back.
        if (serverBack) {
            serverBack = false;
            showOfflineBanner();
        }
        return;
    }
    // The banner carries the news; no box opens for it. A box that came up between scans would take
    // the next scan's Enter as its answer and lose that scan, so the operator goes online with the
    // switch when the queue allows and confirms the upload once.
    if (!serverBack) {
        serverBack = true;
        showOfflineBanner();
    }
}

QString MainWindow::elsewhereNote() const {
    QString note;
    try {
        for (const desk::WriteQueue::Elsewhere &other : writeQueue.waitingElsewhere(serverKey))
            note += QStringLiteral("\n另有%1笔待上传至%2（%3）。").arg(other.count).arg(other.address, other.server);
    } catch (const std::exception &error) {
        std::cerr << "offline upload: " << error.what() << std::endl;
    }
    return note;
}

void MainWindow::offerUpload(bool confirmed) {
    // Scans kept for this server at another address (a moved server, DHCP, IPv4 and IPv6): named,
    // and sent here only when the operator says it is the same server.
    try {
        for (const desk::WriteQueue::Elsewhere &other : writeQueue.waitingElsewhere(serverKey))
            if (seams.dialogs->question(
                    this, QStringLiteral("上传离线记录"),
                    QStringLiteral("有%1笔离线借还记录待上传至%2（%3），现在连接的是%4。\n"
                                   "如果这是同一台服务器（地址已变），要把它们上传到现在连接的服务器吗？")
                        .arg(other.count)
                        .arg(other.address, other.server, serverKey)))
                writeQueue.adoptWaiting(other.server, serverKey, ipport);
    } catch (const std::exception &error) {
        std::cerr << "offline upload: " << error.what() << std::endl;
    }
    int waiting = 0;
    try {
        waiting = store.journalWaitingScans(serverKey);
        // An upload cut short by a restart left an offline scan in flight: it counts too (the
        // upload asks the server about it first).
        for (const desk::JournalEntry &entry : journal.open(serverKey))
            waiting += desk::isOfflineScan(entry);
    } catch (const std::exception &error) {
        std::cerr << "offline upload: " << error.what() << std::endl;
    }
    if (waiting > 0 &&
        (confirmed || seams.dialogs->question(this, QStringLiteral("上传离线记录"),
                                QStringLiteral("服务器已恢复。现在按扫描顺序上传%1笔离线借还记录吗？").arg(waiting)))) {
        const UploadSummary done = uploadOffline();
        seams.dialogs->about(this, QStringLiteral("上传离线记录"),
                             done.told.join(QString()) +
                                 QStringLiteral("已写入%1笔，冲突%2笔，待服务器确认或待上传%3笔。")
                                     .arg(done.written)
                                     .arg(done.conflicts)
                                     .arg(done.waiting) +
                                 elsewhereNote());
    }
    refreshSnapshot();
    showOfflineBanner();
}

bool MainWindow::resumeOffline(const QString &name, const QString &password) {
    std::optional<desk::LocalStore::OfflineLogin> login;
    std::optional<desk::Snapshot> snapshot;
    try {
        snapshot = store.snapshot();
        login = store.offlineLogin(name);
    } catch (const std::exception &error) {
        std::cerr << "offline login: " << error.what() << std::endl;
    }
    // A desk that never took a snapshot keeps nothing to resume: the login fails as it does online.
    if (!snapshot)
        return false;
    const QString title = QStringLiteral("不能离线工作");
    if (!login || login->server != snapshot->server) {
        seams.dialogs->critical(
            this, title,
            QStringLiteral("服务器无法连接或未连接，本机没有%1的离线登录信息，不能以此用户离线工作。\n"
                           "只有在本机最后一次联机登录的操作员可以离线工作；其他操作员请在服务器恢复后"
                           "进行连接初始化，再登录。")
                .arg(name));
        return true;
    }
    // The password is checked before anything is offered, so a wrong one is told at once.
    bool matches = false;
    try {
        matches = desk::offlinePasswordMatches(*login, password);
    } catch (const std::exception &error) {
        std::cerr << "offline login: " << error.what() << std::endl;
    }
    if (!matches) {
        // As online: the box does not tell which of the two was wrong.
        seams.dialogs->critical(this, QStringLiteral("用户不存在"),
                                QStringLiteral("2或3权限的用户不存在或密码错误或指纹未登记，请核对用户后重新登录。"));
        return true;
    }
    if (!seams.dialogs->question(this, QStringLiteral("无法连接服务器"),
                                 QStringLiteral("无法连接服务器。要以%1的身份离线工作吗？离线借还记在本机，"
                                                "服务器恢复后重新登录即可上传。")
                                     .arg(login->operatorName)))
        return true;
    lbDenglu->setText(login->operatorName);
    tbDlState2->setText(QStringLiteral("已登录（离线）。"));
    tbDlState->setText(QStringLiteral("用户已登录（离线）。"));
    tbCPassword->clear();
    const int first = login->permission == 2 ? 1 : 5;
    const int last = login->permission == 2 ? 8 : 7;
    for (int index = first; index <= last; ++index)
        tabs->setTabEnabled(index, true);
    if (goOffline()) {
        // A desk that has not reached its server this run shows the server's words kept with the
        // snapshot; a connected one shows them already.
        if (lbWebState->text() != QStringLiteral("初始化成功"))
            showServerVocabulary(*offlineData);
        tabs->setCurrentIndex(5);
    }
    handFocus(txtReaderCode);
    return true;
}

void MainWindow::showServerVocabulary(const desk::Snapshot &snapshot) {
    if (!snapshot.vocabulary) {
        // Taken by an older version: the form's own words stay until the desk connects again.
        std::cerr << "offline snapshot: taken by an older version, without the server's field names" << std::endl;
        offlineNote = QStringLiteral("离线数据由旧版本取得，不含服务器的字段名，联机后补全。");
        showOfflineBanner();
        return;
    }
    const desk::ServerVocabulary &words = *snapshot.vocabulary;
    // The resumed desk's own words from now on: a later snapshot and the upload take them from here.
    vocabulary = words;
    groupBox_4->setTitle(words.systemName);
    lbdanwName->setText(words.unitName);
    lbdatype->setText(words.systemName + QStringLiteral("_借还客户端"));
    for (QLabel *label : {tbUserSCZD, tbUserSCZDgh, tbUserSCZDjl})
        label->setText(words.readerCodeField);
    for (QLabel *label : {tbItemSCZD, tbItemSCZDgh, tbItemSCZDjl})
        label->setText(words.itemCodeField);
    lbITEMBIAOSHI_3->setText(words.identifierField);
    showSummaryBoxes(words.summaryFields);
    overduePage->setServer({words.unitName,
                            {words.readerCodeField, words.itemCodeField, words.identifierField},
                            snapshot.limitDays});
}

void MainWindow::btOffline_toggled(bool on) {
    if (on)
        goOffline();
    else
        goOnline();
}

desk::OfflineDesk::Clock MainWindow::offlineClock() const {
    return {now(), contactWallMs, contactWallMs == 0 ? 0 : contactElapsed.elapsed()};
}

void MainWindow::judgeReaderOffline(const QString &userId, ReaderConfirm confirm) {
    const bool continuing = confirm == ReaderConfirm::ContinueLending;
    desk::OfflineDesk::ReaderLookup lookup;
    lookup.search = rbAnUserName->isChecked() ? desk::ReaderSearch::Name : desk::ReaderSearch::QuickLookup;
    lookup.typed = txtReaderCode->text();
    lookup.userId = userId;
    lookup.limitCount = 限借次数;
    lookup.limitDays = 限借天数;
    lookup.loanDaysChecked = cbXTianshu->isChecked();
    lookup.today = now().date();
    const desk::OfflineDesk::ReaderJudgement judged = offlineDesk.judgeReader(*offlineData, lookup);
    if (judged.found.empty()) {
        showVerdict(judged.verdict);
        handFocus(txtReaderCode);
        return;
    }
    if (judged.found.size() > 1) {
        showVerdict(judged.verdict);
        const desk::GridAction choose{QStringLiteral("选择"), [this](int row) { selDtReaderBt_click(row); }};
        Readermodel = desk::showResultTable(dataGridReader, judged.choices, this, &choose);
        lbJiechuTishi->setText(desk::readersToChoose(judged.choices));
        return;
    }
    const desk::SnapshotReader &reader = judged.found.front();
    tbReaderId->setText(reader.id);
    tbReaderYouxiao->setText(QStringLiteral("1"));
    tbReaderUser->setText(reader.login);
    tbReaderLeibie->setText(reader.category);
    tbReaderDepart->setText(reader.department);
    tbReaderName->setText(reader.name);
    tbUserSCZDval->setText(reader.code);
    tbReaderWHShu->setText(QString::number(judged.openLoans));
    tbReaderTShu->setText(QString::number(限借天数));
    tbReaderXJShu->setText(judged.judged.limitText);
    if (judged.judged.student)
        cbXTianshu->setChecked(true);
    tbReaderKJShu->setText(judged.judged.remainingText);
    showVerdict(judged.verdict);
    confirmVerdict(judged.verdict, continuing);
}

void MainWindow::lendOffline(const QString &code) {
    const desk::OfflineDesk::Reader reader{tbReaderId->text(), tbUserSCZDval->text(), tbReaderUser->text(),
                                           tbReaderName->text(), tbReaderDepart->text()};
    const desk::OfflineDesk::Lend lent =
        offlineDesk.lend(*offlineData, ipport, code, reader, lbDenglu->text(), offlineClock());
    switch (lent.outcome) {
    case desk::OfflineDesk::Lend::Outcome::AlreadyOut:
        lbJiechuTishi->setText(lent.message);
        dropTypedAhead();
        handFocus(txtSelItem);
        return;
    case desk::OfflineDesk::Lend::Outcome::NotRecorded:
        // The store takes no more writes (a full disk): said and sounded as an online lend's failure.
        std::cerr << "offline lend: " << lent.error.toStdString() << std::endl;
        lbJiechuTishi->setText(lent.message);
        if (cbSounJCState->isChecked())
            playmp3(QStringLiteral("lib/bunengjie.mp3"));
        dropTypedAhead();
        return;
    case desk::OfflineDesk::Lend::Outcome::Recorded:
        lendWritten(lent.record, lent.message);
        showOfflineBanner();
        return;
    }
}

void MainWindow::showOfflineReturn(const desk::OfflineDesk::Return &step, const QString &kind) {
    using Outcome = desk::OfflineDesk::Return::Outcome;
    using Cue = desk::OfflineDesk::Cue;
    using Focus = desk::OfflineDesk::Focus;
    if (step.outcome == Outcome::NotRecorded)
        std::cerr << "offline return: " << step.error.toStdString() << std::endl;
    if (step.found >= 0) {
        lbguihuanTishi->setText(step.foundMessage);
        lbItemNumgh->setText(QString::number(step.found));
    }
    // Speech and cue block until they have ended; the focus moves last.
    if ((step.cue == Cue::NotFound || step.cue == Cue::Choose) && cbSounGHState->isChecked())
        playmp3(step.cue == Cue::NotFound ? QStringLiteral("lib/meichadao.mp3") : QStringLiteral("lib/qingxuanze.mp3"));
    else if (step.cue == Cue::Returned && cbSoundgh->isChecked())
        playmp3(QStringLiteral("lib/guihuan.mp3"));
    if (!step.message.isEmpty())
        lbguihuanTishi->setText(step.message);
    if (step.count)
        lbItemNumgh->setText(*step.count);
    if (!step.logLine.isEmpty())
        desk::append_scroll(txtGuihuanJilu, step.logLine);
    if (step.pending)
        GHselStr = QStringLiteral("offline");
    switch (step.focus) {
    case Focus::Stay:
        break;
    case Focus::ItemCode:
        handFocus(txtItemSCZDgh);
        break;
    case Focus::ReaderCode:
        handFocus(txtUserSCZDgh);
        break;
    case Focus::SearchInput:
        handFocus(returnInput(kind));
        break;
    case Focus::NextReturn:
        startNextReturn();
        break;
    }
    if (step.outcome == Outcome::Recorded)
        showOfflineBanner();
}

void MainWindow::returnOffline(const QString &kind, const QString &value) {
    showOfflineReturn(offlineDesk.takeBack(*offlineData, ipport, kind, value, lbDenglu->text(), offlineClock()), kind);
}

void MainWindow::narrowReturnOffline(const QString &kind, const QString &value) {
    const desk::OfflineDesk::Return step =
        offlineDesk.narrow(*offlineData, ipport, kind, value, lbDenglu->text(), offlineClock());
    // One reader's loan found: the pending item search has done its work, whether the return is kept or not.
    if (step.outcome == desk::OfflineDesk::Return::Outcome::Recorded ||
        step.outcome == desk::OfflineDesk::Return::Outcome::NotRecorded)
        clearPendingReturn();
    showOfflineReturn(step, kind);
}

desk::WriteQueue::Vocabulary MainWindow::uploadVocabulary() const {
    // The server's words as the connection (or the snapshot of a resumed desk) gave them, and the
    // summary columns as the operator left the boxes: values all, never a label read back.
    return desk::writeVocabulary(vocabulary, summaryChoice.chosen(), 限借次数);
}

QStringList MainWindow::takeSettledReports() {
    QStringList told;
    for (const desk::WriteJournal::Settled &settled : journal.takeSettled()) {
        const desk::JournalEntry &entry = settled.entry;
        const bool isLend = entry.kind == QStringLiteral("lend");
        std::cerr << "write journal: entry " << entry.id << " settled as "
                  << (settled.written ? "written" : "not written") << std::endl;
        told << QStringLiteral("此前待确认的%1[%2]（读者 %3，操作员 %4）%5。")
                    .arg(isLend ? QStringLiteral("借出") : QStringLiteral("归还"), entry.item, entry.reader,
                         entry.operatorName, settled.written ? QStringLiteral("已写入") : QStringLiteral("未写入"));
        if (settled.written) {
            if (isLend)
                desk::append_scroll(txtJiechuJilu, desk::lendLogLine(desk::WriteJournal::lendRecord(entry)));
            else
                desk::append_scroll(txtGuihuanJilu,
                                    desk::returnLogLine(desk::WriteJournal::returnLogData(entry)));
        }
    }
    return told;
}

MainWindow::UploadSummary MainWindow::uploadOffline() {
    UploadSummary summary;
    if (uploading || offline || serverKey.isEmpty())
        return summary;
    uploading = true;
    const auto done = qScopeGuard([this] { uploading = false; });
    const desk::ServerConnection::Step step{*sessn};

    QProgressDialog progress(QStringLiteral("正在按扫描顺序上传离线借还记录…"), QString(), 0, 1, this);
    progress.setObjectName(QStringLiteral("offlineUploadProgress"));
    progress.setWindowTitle(QStringLiteral("上传离线记录"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setCancelButton(nullptr);
    desk::ConnectionTransport transport(*sessn, ipport);
    desk::WriteQueue::Upload upload;
    try {
        upload = writeQueue.upload(transport, serverKey, uploadVocabulary(), [&](int index, int total) {
            progress.setMaximum(std::max(1, total));
            progress.setValue(index);
        });
    } catch (const std::exception &error) {
        std::cerr << "upload: " << error.what() << std::endl;
    }
    progress.setValue(progress.maximum());
    summary.written = upload.written;
    summary.conflicts = upload.conflicts;
    summary.waiting = upload.waiting;
    summary.told = takeSettledReports();
    if (upload.loginRefused) {
        progress.close();
        loginLost(lbJiechuTishi);
    }
    showJournalNotice();
    showConflictNotice();
    return summary;
}
