// Exactly one record per scan, through everything a desk meets: a write whose outcome stays open
// is kept in the journal of the desk's local store and settled before anything else is written to
// that server, across a restart of the window, another spelling of the address, another operator
// and a restart of the server; a write that arrives late is not taken as missing; an item is never
// out twice; scans typed ahead of a lend that wrote nothing are not lent to its reader; a return
// whose outcome stayed open never closes another reader's record.
#include "faults/FaultDesk.h"

#include <QElapsedTimer>
#include <QStatusBar>
#include <QTextEdit>

using namespace desk::test;

namespace {

const QString ReaderA = QStringLiteral("S2023004"); // 陈晨, a student who may borrow
const QString NameA = QStringLiteral("陈晨");
const char *LendCheck = "select id from jieyue where 项目速查字段=?";
const char *ReturnCheck = "select id from jieyue where id=? and 状态=?";
const QString LendCue = QStringLiteral("mp3:lib/jiechu.mp3");

QString text(const std::string &value) {
    return QString::fromStdString(value);
}

// A reader with no open loan who is no student (no limit in the way).
QString freeTeacher(const DeskFixture &f, int skip = 0) {
    return text(f.server.queryText(
        "select 编号 from users u where 编号 like 'T1%' and 有效='1' and 权限=1"
        " and not exists (select 1 from jieyue where 状态='1' and 姓名=u.姓名)"
        " and (select count(*) from users v where v.姓名=u.姓名)=1 order by id limit 1 offset ?",
        Json::array({skip})));
}

int openRecords(const DeskFixture &f, const QString &item) {
    return std::stoi(f.server.queryText("select count(*) from jieyue where 状态='1' and 项目速查字段=?",
                                        Json::array({item.toStdString()})));
}

int recordsOf(const DeskFixture &f, const QString &item) {
    return std::stoi(
        f.server.queryText("select count(*) from jieyue where 项目速查字段=?", Json::array({item.toStdString()})));
}

QStringList journalStates(MainWindow *w) {
    QStringList states;
    for (const desk::JournalEntry &entry : desk::LocalStore(QStringLiteral("lib/dagldb_c.db")).journal())
        states << entry.kind + QLatin1Char(' ') + entry.item + QLatin1Char(' ') + entry.state;
    Q_UNUSED(w)
    return states;
}

// Key events posted to the window reach whatever field holds the focus when they are delivered,
// as a scanner's keys typed ahead of the desk do.
void postKeys(QWidget *window, const QString &keys) {
    for (const QChar c : keys) {
        const int key = c == QLatin1Char('\r') ? int(Qt::Key_Return) : int(c.toUpper().unicode());
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
            QCoreApplication::postEvent(window->windowHandle(), new QKeyEvent(type, key, Qt::NoModifier, QString(c)));
    }
}

// A lend whose outcome stays open: the write's reply is lost (written) or refused with an error
// (not written), and the question after it fails as well.
void unsettledLend(FaultDesk &d, const QString &item, bool written) {
    scan(d->txtReaderCode, ReaderA);
    QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("可借"));
    d.proxy.arm("/insert2", written ? Fault::LoseReply : Fault::Status500);
    d.proxy.arm("/select2", Fault::Status500, 1, LendCheck);
    scan(d->txtSelItem, item);
    QCOMPARE(d.proxy.fired(), 2);
}

enum Between { Restart, OtherSpelling, OtherOperator, ServerRestart, Logout };

} // namespace

class ExactlyOnceTest : public QObject {
    Q_OBJECT

private slots:
    void a_waiting_write_is_settled_before_the_next_data() {
        QTest::addColumn<int>("between");
        QTest::addColumn<bool>("written");
        const struct {
            const char *name;
            Between between;
        } rows[] = {{"window destroyed and made again", Restart},
                    {"address spelled with localhost in capitals", OtherSpelling},
                    {"another operator logs in", OtherOperator},
                    {"server stopped and started", ServerRestart},
                    {"logout and the same operator again", Logout}};
        for (const auto &row : rows) {
            QTest::newRow(qPrintable(QStringLiteral("%1, written").arg(QString::fromUtf8(row.name))))
                << int(row.between) << true;
            QTest::newRow(qPrintable(QStringLiteral("%1, not written").arg(QString::fromUtf8(row.name))))
                << int(row.between) << false;
        }
    }
    void a_waiting_write_is_settled_before_the_next() {
        QFETCH(int, between);
        QFETCH(bool, written);
        FaultDesk d;
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(5);
        const QString item = d.f.freeItems(1).value(0);
        const int before = d.records();
        unsettledLend(d, item, written);
        QCOMPARE(d.records(), before + (written ? 1 : 0));
        QVERIFY(!d.f.fakes.sound->events.contains(LendCue));

        // The operator sees that a write waits, and for whom; so does the journal on disk.
        QVERIFY(d->statusBar()->isVisible());
        const QLabel *notice = d->findChild<QLabel *>(QStringLiteral("journalNotice"));
        QVERIFY(notice && notice->text().contains(NameA) && notice->text().contains(item));
        QCOMPARE(journalStates(d.f.window()), QStringList{QStringLiteral("lend %1 unknown").arg(item)});

        QString operatorName = QStringLiteral("admin");
        switch (Between(between)) {
        case Restart:
            d.f.reopen(); // the window and its memory are gone; the journal is on disk
            d.f.show();
            QVERIFY(d.f.window()->findChild<QLabel *>(QStringLiteral("journalNotice"))->text().contains(NameA));
            QCOMPARE(d->txtIpPort->text(), d.proxy.address());
            QVERIFY(d.ready());
            break;
        case OtherSpelling:
            d->txtIpPort->setEnabled(true);
            d->txtIpPort->setText(QStringLiteral("HTTP://localhost:%1").arg(d.proxy.port()));
            QVERIFY(d.f.connect());
            QVERIFY(d.f.login());
            break;
        case OtherOperator:
            operatorName = QStringLiteral("desk");
            QVERIFY(d.f.login(operatorName));
            break;
        case ServerRestart:
            d.f.server.restart();
            break;
        case Logout:
            d->btUserExit->click();
            QVERIFY(d.f.login());
            break;
        }
        d->tabs->setCurrentIndex(5);
        d.f.fakes.sound->events.clear();
        // Past the time in which the failed write might still have arrived.
        d.f.fakes.clock = d.f.fakes.clock.addSecs(120);

        // The rescan: the earlier try is the lend when it was written, else the lend is written now.
        scan(d->txtReaderCode, ReaderA);
        QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("可借"));
        scan(d->txtSelItem, item);
        QCOMPARE(d.records(), before + 1);
        QCOMPARE(recordsOf(d.f, item), 1);
        QCOMPARE(d.f.fakes.sound->events.count(LendCue), 1);
        QCOMPARE(d->txtJiechuJilu->toPlainText().count(QStringLiteral("借出记录：")), 1);
        QCOMPARE(d.f.server.queryText("select 借出管理员 from jieyue where 项目速查字段=?",
                                      Json::array({item.toStdString()})),
                 (written ? QStringLiteral("admin") : operatorName).toStdString());
        QCOMPARE(journalStates(d.f.window()),
                 written ? QStringList{QStringLiteral("lend %1 written").arg(item)}
                         : (QStringList{QStringLiteral("lend %1 not written").arg(item),
                                        QStringLiteral("lend %1 written").arg(item)}));
        QVERIFY(!d->statusBar()->isVisible());
    }

    // A write that went silent may still reach the server after the desk's question found nothing:
    // it is not taken as missing until the desk has asked again after the silence limit.
    void a_late_write_is_not_doubled() {
        FaultDesk d;
        d->sessn = std::make_unique<desk::ServerConnection>(desk::TimeLimits{2000, 1});
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(5);
        const QString item = d.f.freeItems(1).value(0);
        const int before = d.records();
        scan(d->txtReaderCode, ReaderA);
        d.proxy.arm("/insert2", Fault::HoldThenPass, 1, "", "2000");
        scan(d->txtSelItem, item);
        QCOMPARE(d.records(), before); // not there when asked
        QCOMPARE(journalStates(d.f.window()), QStringList{QStringLiteral("lend %1 unknown").arg(item)});

        // Enter at once: the write may still come, so nothing is sent.
        QTest::keyClick(d->txtSelItem, Qt::Key_Return);
        QCOMPARE(d.proxy.requests("/insert2"), 1);
        QVERIFY(d->lbJiechuTishi->text().contains(QStringLiteral("待服务器确认")));

        // It arrives late; past the limit the desk asks again, finds it, and reports it once.
        QTRY_COMPARE_WITH_TIMEOUT(d.records(), before + 1, 10000);
        d.f.fakes.clock = d.f.fakes.clock.addSecs(2);
        QTest::keyClick(d->txtSelItem, Qt::Key_Return);
        QCOMPARE(d.records(), before + 1);
        QCOMPARE(d.proxy.requests("/insert2"), 1);
        QCOMPARE(d.f.fakes.sound->events.count(LendCue), 1);
        QCOMPARE(d->lbJiechuTishi->text(), QStringLiteral("项目首条已借出。"));
        QCOMPARE(journalStates(d.f.window()), QStringList{QStringLiteral("lend %1 written").arg(item)});
    }

    // Never twice the same item: for the same reader the earlier lend stands; for another reader
    // the desk asks whether to take it back first and writes nothing without a yes.
    void an_item_out_is_never_lent_again_data() {
        QTest::addColumn<bool>("sameReader");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("continuous");
        QTest::addColumn<bool>("nonLibrary");
        QTest::newRow("same reader, double scan in continuous lending") << true << false << true << false;
        QTest::newRow("same reader, non-library code twice, continuous") << true << false << true << true;
        QTest::newRow("same reader, rescan after a lost reply") << true << false << false << false;
        QTest::newRow("another reader, no") << false << false << false << false;
        QTest::newRow("another reader, yes") << false << true << false << false;
        QTest::newRow("another reader, non-library code, yes") << false << true << false << true;
    }
    void an_item_out_is_never_lent_again() {
        QFETCH(bool, sameReader);
        QFETCH(bool, answer);
        QFETCH(bool, continuous);
        QFETCH(bool, nonLibrary);
        FaultDesk d;
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(5);
        d->cbLianxuJiechu->setChecked(continuous);
        const QString item = nonLibrary ? QStringLiteral("NK20240901") : d.f.freeItems(1).value(0);
        if (nonLibrary) {
            d->cbNoDbJiechu->setChecked(true);
            d->txtNoDbJiechu->setText(QStringLiteral("自带笔记本"));
        }
        const QString first = freeTeacher(d.f);
        const QString second = sameReader ? first : freeTeacher(d.f, 1);
        scan(d->txtReaderCode, first);
        QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("可借"));
        if (!sameReader || continuous) {
            scan(d->txtSelItem, item);
        } else { // the reply of the lend is lost, and so is the cue: the operator scans again
            d.proxy.arm("/insert2", Fault::LoseReply);
            d.proxy.arm("/select2", Fault::Status500, 1, LendCheck);
            scan(d->txtSelItem, item);
            d.proxy.lift();
        }
        QCOMPARE(openRecords(d.f, item), 1);
        if (!continuous) {
            scan(d->txtReaderCode, second);
            QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("可借"));
        }
        d.f.fakes.dialogs->answers.push_back(answer);
        scan(d->txtSelItem, item);

        const int questions = int(std::count_if(d.f.fakes.dialogs->shown.begin(), d.f.fakes.dialogs->shown.end(),
                                                [](const auto &box) { return box.kind == QStringLiteral("question"); }));
        QCOMPARE(openRecords(d.f, item), 1);
        if (sameReader) {
            QCOMPARE(questions, 0);
            QCOMPARE(recordsOf(d.f, item), 1);
            if (continuous)
                QVERIFY2(d->lbJiechuTishi->text().contains(QStringLiteral("不再重复借出")),
                         qPrintable(d->lbJiechuTishi->text()));
            return;
        }
        QCOMPARE(questions, 1);
        const QString holder = text(d.f.server.queryText(
            "select 用户速查字段 from jieyue where 状态='1' and 项目速查字段=?", Json::array({item.toStdString()})));
        if (!answer) {
            QCOMPARE(recordsOf(d.f, item), 1);
            QCOMPARE(holder, first);
            QVERIFY(!d->txtGuihuanJilu->toPlainText().contains(item));
            return;
        }
        QVERIFY2(recordsOf(d.f, item) == 2, qPrintable(d->lbJiechuTishi->text())); // the first closed, the second open
        QCOMPARE(holder, second);
        QVERIFY(d->txtGuihuanJilu->toPlainText().contains(item));
    }

    // A scanner burst of reader, item, next reader, next item, where the first lend writes nothing:
    // nothing of the burst after it is lent to the first reader.
    void a_burst_after_a_lend_that_wrote_nothing_is_not_lent_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("nonLibrary");
        QTest::newRow("refused with an error") << int(Fault::Status500) << false;
        QTest::newRow("refused, non-library lending on") << int(Fault::Status500) << true;
        QTest::newRow("silent, nothing passed on") << int(Fault::Hang) << false;
    }
    void a_burst_after_a_lend_that_wrote_nothing_is_not_lent() {
        QFETCH(int, fault);
        QFETCH(bool, nonLibrary);
        FaultDesk d;
        d->sessn = std::make_unique<desk::ServerConnection>(desk::TimeLimits{2000, 1});
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(5);
        if (nonLibrary) {
            d->cbNoDbJiechu->setChecked(true);
            d->txtNoDbJiechu->setText(QStringLiteral("自带笔记本"));
        }
        const QStringList items = d.f.freeItems(2);
        const QString readerB = freeTeacher(d.f);
        const int before = d.records();
        d.proxy.arm("/insert2", Fault(fault));
        d->txtReaderCode->setFocus();
        postKeys(d.f.window(), ReaderA + "\r" + items[0] + "\r" + readerB + "\r" + items[1] + "\r");
        QTRY_VERIFY(d.proxy.fired() == 1);
        QTest::qWait(200);
        QCoreApplication::processEvents();
        QCOMPARE(d.records(), before);
        QVERIFY(!d.f.fakes.sound->events.contains(LendCue));
        QVERIFY2(d->lbJiechuTishi->text().contains(QStringLiteral("请重新扫描")), qPrintable(d->lbJiechuTishi->text()));
    }

    // A return whose outcome stayed open is settled before the next return of that item and
    // reported then; it never closes another reader's record of the item.
    void an_unknown_return_never_closes_another_readers_record_data() {
        QTest::addColumn<bool>("byReaderCode");
        QTest::addColumn<bool>("otherLoan");
        QTest::newRow("the item scanned again") << false << true;
        QTest::newRow("the other reader's code next (as a finger does)") << true << true;
        QTest::newRow("the item scanned again, no other loan of it") << false << false;
    }
    void an_unknown_return_never_closes_another_readers_record() {
        QFETCH(bool, byReaderCode);
        QFETCH(bool, otherLoan);
        FaultDesk d;
        QVERIFY(d.ready());
        const QString item = d.f.freeItems(1).value(0);
        const QString readerB = freeTeacher(d.f);
        const QStringList holders = otherLoan ? QStringList{ReaderA, readerB} : QStringList{ReaderA};
        // The item is out twice (an old double loan), to two readers; or once.
        for (const QString &reader : holders)
            d.f.server.execute(
                "insert into jieyue (项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,状态,借出管理员,借出时间,"
                "归还管理员,归还时间) select 'ZC', ?, '旧借出', 编号, 用户名, 姓名, 部门, '1', 'admin', "
                "'2024-09-01 09:00:00', '', '' from users where 编号=?",
                Json::array({item.toStdString(), reader.toStdString()}));
        d->tabs->setCurrentIndex(6);
        d.proxy.arm("/update2", Fault::LoseReply);
        d.proxy.arm("/select2", Fault::Status500, 1, ReturnCheck);
        scan(d->txtItemSCZDgh, item);
        if (otherLoan) {
            QCOMPARE(d->lbItemNumgh->text(), QStringLiteral("2"));
            scan(d->txtUserSCZDgh, ReaderA);
        }
        QCOMPARE(d.proxy.fired(), 2);
        QCOMPARE(openRecords(d.f, item), otherLoan ? 1 : 0); // A's closed, unreported
        QVERIFY(d->txtGuihuanJilu->toPlainText().isEmpty());
        d.f.fakes.sound->events.clear();

        if (byReaderCode)
            scan(d->txtUserSCZDgh, readerB);
        else
            scan(d->txtItemSCZDgh, item);
        // The retry is answered by the earlier return, never "not found".
        QCOMPARE(d->txtGuihuanJilu->toPlainText().count(QStringLiteral("归还：")), 1);
        QVERIFY(d->txtGuihuanJilu->toPlainText().contains(NameA));
        QVERIFY2(d->lbguihuanTishi->text().contains(QStringLiteral("已写入")), qPrintable(d->lbguihuanTishi->text()));
        QVERIFY(!d.f.fakes.sound->events.contains(QStringLiteral("mp3:lib/meichadao.mp3")));
        QCOMPARE(journalStates(d.f.window()), QStringList{QStringLiteral("return %1 written").arg(item)});
        if (!otherLoan)
            return;
        QCOMPARE(openRecords(d.f, item), 1); // B's stays open
        QCOMPARE(d.f.server.queryText("select 用户速查字段 from jieyue where 状态='1' and 项目速查字段=?",
                                      Json::array({item.toStdString()})),
                 readerB.toStdString());
        // B's return is a scan of its own, now.
        scan(d->txtItemSCZDgh, item);
        QCOMPARE(openRecords(d.f, item), 0);
    }

    // "[]" and null are the protocol's "no rows": the write is not there, and the desk goes on.
    void an_empty_answer_is_an_answer_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("[]") << QByteArray("[]");
        QTest::newRow("null") << QByteArray("null");
    }
    void an_empty_answer_is_an_answer() {
        QFETCH(QByteArray, answer);
        FaultDesk d;
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(5);
        const QStringList items = d.f.freeItems(2);
        const int before = d.records();
        scan(d->txtReaderCode, freeTeacher(d.f));
        d.proxy.arm("/insert2", Fault::Status500);
        d.proxy.arm("/select2", Fault::Body, 1, LendCheck, answer.toStdString());
        scan(d->txtSelItem, items[0]);
        QCOMPARE(d.records(), before);
        // An error status came after the request was sent: the write may still arrive for a while.
        QCOMPARE(journalStates(d.f.window()), QStringList{QStringLiteral("lend %1 unknown").arg(items[0])});
        // Past that while, the same answer settles it as not written, and the next lends are
        // written as ever.
        d.f.fakes.clock = d.f.fakes.clock.addSecs(120);
        d.proxy.arm("/select2", Fault::Body, 1, LendCheck, answer.toStdString());
        QTest::keyClick(d->txtSelItem, Qt::Key_Return);
        QCOMPARE(d.records(), before + 1);
        QCOMPARE(journalStates(d.f.window()).value(0), QStringLiteral("lend %1 not written").arg(items[0]));
    }

    // A lend settled as written after the reader was judged counts: the reader is judged again
    // before the next lend (a student at the limit gets no third loan).
    void the_reader_is_judged_again_after_a_settled_lend() {
        FaultDesk d;
        d.f.server.execute("update settings set value=2 where name='cishu'");
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(5);
        d->cbLianxuJiechu->setChecked(true);
        const QString student = text(d.f.server.queryText(
            "select 编号 from users u where 类别='学生' and 有效='1' and 权限=1"
            " and not exists (select 1 from jieyue where 状态='1' and 姓名=u.姓名)"
            " and (select count(*) from users v where v.姓名=u.姓名)=1 order by id limit 1"));
        const QStringList items = d.f.freeItems(3);
        const int before = d.records();
        scan(d->txtReaderCode, student);
        scan(d->txtSelItem, items[0]);
        QCOMPARE(d.records(), before + 1);
        QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("可借")); // one more allowed
        // The second lend is written, but neither its reply nor the question after it arrive.
        d.proxy.arm("/insert2", Fault::LoseReply);
        d.proxy.arm("/select2", Fault::Status500, 1, LendCheck);
        scan(d->txtSelItem, items[1]);
        QCOMPARE(d.records(), before + 2);
        QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("可借")); // judged before that lend
        scan(d->txtSelItem, items[2]);
        QCOMPARE(d.records(), before + 2);
        QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("限借2次"));
    }

    // Connecting to another server logs the operator out; a write the server refuses for want of
    // a login tells the operator to log in again.
    void another_server_and_a_lost_login_end_the_login() {
        FaultDesk d;
        QVERIFY(d.ready());
        QVERIFY(!d->lbDenglu->text().isEmpty());
        d->txtIpPort->setEnabled(true);
        d->txtIpPort->setText(d.f.address()); // the server itself, not the relay: another peer
        QVERIFY(d.f.connect());
        QVERIFY(d->lbDenglu->text().isEmpty());

        QVERIFY(d.f.login());
        d->tabs->setCurrentIndex(5);
        const QString item = d.f.freeItems(1).value(0);
        scan(d->txtReaderCode, freeTeacher(d.f));
        d.f.server.execute("delete from sessions");
        const int before = d.records();
        scan(d->txtSelItem, item);
        QCOMPARE(d.records(), before);
        QVERIFY(d->lbDenglu->text().isEmpty());
        QCOMPARE(d.f.fakes.dialogs->shown.back().text, QStringLiteral("服务器已不认此次登录，未写入。请重新登录。"));
        QCOMPARE(journalStates(d.f.window()), QStringList{QStringLiteral("lend %1 not written").arg(item)});
    }

    // Logout leaves nothing of the operator's work to the next one.
    void logout_clears_the_desk_tabs() {
        FaultDesk d;
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(5);
        const QString item = d.f.freeItems(1).value(0);
        scan(d->txtReaderCode, freeTeacher(d.f));
        scan(d->txtSelItem, item);
        d->tabs->setCurrentIndex(6);
        d->txtIZhaiyaogh->setText(QStringLiteral("摘要词"));
        scan(d->txtItemSCZDgh, item);
        d->tabs->setCurrentIndex(7);
        d->txtRNameJl->setText(QStringLiteral("陈"));
        d->btNoZDSel->click();
        QVERIFY(d->dataGridJilu->model() && d->dataGridJilu->model()->rowCount() > 0);
        QVERIFY(!d->txtJiechuJilu->toPlainText().isEmpty() && !d->txtGuihuanJilu->toPlainText().isEmpty());

        d->btUserExit->click();
        for (const QTextEdit *log : {d->txtJiechuJilu, d->txtGuihuanJilu})
            QVERIFY(log->toPlainText().isEmpty());
        for (const QLabel *label : {d->lbJiechuTishi, d->lbguihuanTishi, d->tbJiluId})
            QVERIFY(label->text().isEmpty());
        for (const QLineEdit *field : {d->txtIZhaiyaogh, d->txtRNameJl})
            QVERIFY(field->text().isEmpty());
        QVERIFY(!d->dataGridJilu->model() || d->dataGridJilu->model()->rowCount() == 0);
    }

    // One desk step never blocks longer than the connect limit plus the silence limit plus a few
    // seconds, with the desk's real limits: a check after a timed-out write uses a short limit.
    void one_step_blocks_at_most_one_silence() {
        FaultDesk d;
        d->sessn = std::make_unique<desk::ServerConnection>(); // the desk's own limits
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(5);
        const desk::TimeLimits limits = d->sessn->limits();
        const QString item = d.f.freeItems(1).value(0);
        scan(d->txtReaderCode, freeTeacher(d.f));
        d.proxy.arm("/insert2", Fault::Hang);
        d.proxy.arm("/select2", Fault::Hang, 1, LendCheck);
        QElapsedTimer clock;
        clock.start();
        scan(d->txtSelItem, item);
        const qint64 elapsed = clock.elapsed();
        qInfo("a lend whose write and check both go silent blocked %lld ms (limits: connect %ld ms, silence %ld s)",
              elapsed, limits.connectMs, limits.stallSeconds);
        QVERIFY(elapsed <= limits.connectMs + limits.stallSeconds * 1000 + 5000);
        QCOMPARE(journalStates(d.f.window()), QStringList{QStringLiteral("lend %1 unknown").arg(item)});
    }
};

QTEST_MAIN(ExactlyOnceTest)
#include "tst_exactlyonce.moc"
