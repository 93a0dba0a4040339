// Working offline: a desk whose server went away keeps lending and taking back from its snapshot,
// judged as online, and every scan reaches the server exactly once when it is back.
#include "lending/LendingDesk.h"
#include "records/XlsxReadBack.h"
#include "server/QueryText.h"
#include "store/LocalStore.h"
#include "support/FaultProxy.h"
#include "support/ServerProcess.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThreadPool>
#include <QTimer>

#include <functional>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace desk::test;

namespace {

const QString Jiechu = QStringLiteral("mp3:lib/jiechu.mp3");
const QString Kejie = QStringLiteral("mp3:lib/kejie.mp3");
const QString Bunengjie = QStringLiteral("mp3:lib/bunengjie.mp3");
const QString Guihuan = QStringLiteral("mp3:lib/guihuan.mp3");

// A student (valid, not an operator, a name of their own) and their open loans now.
QString studentWithLoans(const DeskFixture &f, int loans) {
    return text(f.server.queryText(
        "select 编号 from users u where 类别='学生' and 有效='1' and 权限=1"
        " and (select count(*) from jieyue where 状态='1' and 姓名=u.姓名)=?"
        " and (select count(*) from users v where v.姓名=u.姓名)=1 order by id limit 1",
        Json::array({loans})));
}

int count(const DeskFixture &f, const std::string &sql, const Json &params = Json::array()) {
    return std::stoi(f.server.queryText(sql, params));
}

std::vector<desk::JournalEntry> offlineEntries(const DeskFixture &f) {
    return desk::LocalStore(f.run.storePath()).journalOffline();
}

// The desk's offline switch, as the operator presses it.
void pressOffline(DeskFixture &f) {
    f->btOffline->click();
}

// Offline: both items lent to the reader, then the first taken back (three entries waiting).
void lendBothAndReturnTheFirstOffline(DeskFixture &f, const QString &reader, const QStringList &items) {
    pressOffline(f);
    for (const QString &item : items) {
        scan(f->txtReaderCode, reader);
        scan(f->txtSelItem, item);
    }
    f->tabs->setCurrentIndex(6);
    scan(f->txtItemSCZDgh, items[0]);
}

} // namespace

class OfflineDesk : public QObject {
    Q_OBJECT

private slots:
    void the_snapshot_holds_readers_loans_and_limits_for_its_owner_only();
    void offline_verdicts_equal_online_verdicts_for_every_demo_reader();
    void the_kept_ledger_follows_every_change_of_the_journal();
    void a_day_offline_with_the_server_process_stopped_reaches_the_server_once();
    void the_desk_notices_by_itself_that_the_server_is_back();
    void conflicts_are_kept_with_their_reason_data();
    void conflicts_are_kept_with_their_reason();
    void the_upload_takes_the_summary_columns_as_chosen();
    void every_scan_has_one_effect_whatever_cuts_the_upload_data();
    void every_scan_has_one_effect_whatever_cuts_the_upload();
    void a_desk_killed_at_the_lend_cue_keeps_the_scan();
    void a_desk_process_killed_mid_upload_writes_each_scan_once_data();
    void a_desk_process_killed_mid_upload_writes_each_scan_once();
    void a_desk_process_killed_offline_resumes_offline_after_a_restart();
    void two_desks_offline_with_the_same_item_data();
    void two_desks_offline_with_the_same_item();
};

void OfflineDesk::the_snapshot_holds_readers_loans_and_limits_for_its_owner_only() {
    auto f = lendingDesk();
    const std::optional<desk::Snapshot> snapshot = desk::LocalStore(f->run.storePath()).snapshot();
    QVERIFY(snapshot);
    QCOMPARE(int(snapshot->readers.size()), count(*f, "select count(*) from users where 有效='1'"));
    QCOMPARE(int(snapshot->loans.size()), count(*f, "select count(*) from jieyue where 状态='1'"));
    QCOMPARE(snapshot->limitCount, (*f)->限借次数);
    QCOMPARE(snapshot->limitDays, (*f)->限借天数);
    QCOMPARE(snapshot->server, (*f)->serverKey);
    const auto reader = std::find_if(snapshot->readers.begin(), snapshot->readers.end(),
                                     [](const desk::SnapshotReader &r) { return r.code == QStringLiteral("S2023004"); });
    QVERIFY(reader != snapshot->readers.end());
    QCOMPARE(reader->name, text(f->server.queryText("select 姓名 from users where 编号='S2023004'")));
    QCOMPARE(reader->category, QStringLiteral("学生"));
    // Readers who left the school are not kept.
    QVERIFY(std::none_of(snapshot->readers.begin(), snapshot->readers.end(),
                         [](const desk::SnapshotReader &r) { return r.code == QStringLiteral("S2023026"); }));

    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(f->run.storePath()).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0600);
}

void OfflineDesk::offline_verdicts_equal_online_verdicts_for_every_demo_reader() {
    auto f = lendingDesk();
    const Json codes = Json::parse(f->server.queryText("select json_group_array(编号) from users order by id"));
    auto verdicts = [&] {
        QStringList table;
        for (const Json &code : codes) {
            scan((*f)->txtReaderCode, text(code.get<std::string>()));
            table << QStringLiteral("%1 %2 未还%3 可借%4 限借%5")
                         .arg(text(code.get<std::string>()), (*f)->tbReaderKejie->text(), (*f)->tbReaderWHShu->text(),
                              (*f)->tbReaderKJShu->text(), (*f)->tbReaderXJShu->text());
        }
        return table;
    };
    const QStringList online = verdicts();
    QVERIFY(online.filter(QStringLiteral(" 可借 ")).size() > 5);
    QVERIFY(online.filter(QStringLiteral("限借3次")).size() >= 1);
    QVERIFY(online.filter(QStringLiteral("超期未还")).size() >= 1);
    QVERIFY(online.filter(QStringLiteral("无读者")).size() >= 1);
    pressOffline(*f);
    QVERIFY((*f)->offline);
    f->server.clearReceived();
    const QStringList offline = verdicts();
    QCOMPARE(offline, online);
    QVERIFY(f->server.received().empty()); // no step waits for the network
}

void OfflineDesk::the_kept_ledger_follows_every_change_of_the_journal() {
    QTemporaryDir dir;
    const desk::LocalStore store(dir.filePath(QStringLiteral("lib/dagldb_c.db")));
    QVERIFY(store.createIfMissing());
    desk::Snapshot snapshot;
    snapshot.server = QStringLiteral("s");
    snapshot.takenMs = 1000;
    snapshot.loans = {{QStringLiteral("B1"), QStringLiteral("R1"), QStringLiteral("r1"), QStringLiteral("甲"),
                       QStringLiteral("2026-01-01 08:00:00")}};
    auto entryOf = [](const QString &kind, const QString &item, const QString &name) {
        desk::OfflineScan scan;
        scan.kind = kind;
        scan.itemCode = item;
        scan.login = name == QStringLiteral("甲") ? QStringLiteral("r1") : QStringLiteral("r2");
        scan.name = name;
        scan.time = QStringLiteral("2026-02-01 09:00:00");
        desk::JournalEntry entry;
        entry.kind = kind;
        entry.server = QStringLiteral("s");
        entry.item = item;
        entry.values = desk::offlineValues(scan);
        entry.state = desk::JournalPending;
        return entry;
    };
    const desk::ReaderKey jia{QStringLiteral("R1"), QStringLiteral("r1"), QStringLiteral("甲")};
    const desk::ReaderKey yi{QStringLiteral("R2"), QStringLiteral("r2"), QStringLiteral("乙")};
    desk::OfflineBook book(store);
    QCOMPARE(book.ledger(snapshot).openCount(jia), 1);

    // Through the book: the ledger and the counts follow without reading the journal again.
    const qint64 lent = book.add(entryOf(QStringLiteral("lend"), QStringLiteral("B2"), QStringLiteral("乙")));
    QCOMPARE(int(book.ledger(snapshot).openLoansOf(QStringLiteral("B2")).size()), 1);
    QCOMPARE(book.waiting().lends, 1);
    const qint64 second = book.add(entryOf(QStringLiteral("return"), QStringLiteral("B1"), QStringLiteral("甲")));
    QCOMPARE(book.ledger(snapshot).openCount(jia), 0);
    QCOMPARE(book.waiting().returns, 1);
    for (const desk::JournalEntry &entry : store.journalOffline())
        QCOMPARE(desk::offlineScan(entry)->sequence, qint64(entry.id == lent ? 1 : 2));
    QVERIFY(second > lent);

    // Changed behind its back (another process on the same store): the disk is the truth.
    const desk::LocalStore other(store.path());
    other.journalAdd(entryOf(QStringLiteral("lend"), QStringLiteral("B3"), QStringLiteral("乙")), true);
    QCOMPARE(book.ledger(snapshot).openCount(yi), 2);
    other.journalMark(lent, desk::JournalVoid, 0, 0, 5, QStringLiteral("discarded"));
    QCOMPARE(book.ledger(snapshot).openCount(yi), 1);
    QVERIFY(book.ledger(snapshot).openLoansOf(QStringLiteral("B2")).empty());
    QCOMPARE(book.waiting().lends, 1);
    // And an add through the book after that still lands in the right place.
    book.add(entryOf(QStringLiteral("lend"), QStringLiteral("B4"), QStringLiteral("乙")));
    QCOMPARE(book.ledger(snapshot).openCount(yi), 2);
    QCOMPARE(desk::offlineScan(store.journalOffline().back())->sequence, qint64(4));
}

void OfflineDesk::a_day_offline_with_the_server_process_stopped_reaches_the_server_once() {
    auto f = std::make_unique<DeskFixture>();
    f->fakes.sound = std::make_shared<FocusRecordingSound>();
    f->reopen();
    ServerProcess server(f->server.databasePath(), f->server.staticDir());
    QVERIFY(server.start());
    desk::TimeLimits limits;
    limits.connectMs = 1000;
    limits.stallSeconds = 3;
    (*f)->sessn = std::make_unique<desk::ServerConnection>(limits);
    (*f)->txtIpPort->setText(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    f->show();
    QVERIFY(f->connectAndLogin(QStringLiteral("admin")));
    (*f)->tabs->setCurrentIndex(5);

    const QString student = studentWithLoans(*f, 0);
    QVERIFY(!student.isEmpty());
    const QString studentName = text(f->server.queryText("select 姓名 from users where 编号=?",
                                                         Json::array({student.toStdString()})));
    const QStringList items = f->freeItems(5);
    QCOMPARE(items.size(), 5);
    // A loan from the snapshot that is taken back offline.
    const QString outItem = text(f->server.queryText(
        "select 项目速查字段 from jieyue j where 状态='1' and 项目标识<>'非库项目' and "
        "(select count(*) from jieyue k where k.状态='1' and k.项目速查字段=j.项目速查字段)=1 order by id limit 1"));
    const int before = count(*f, "select count(*) from jieyue");

    server.stop(SIGKILL);
    // The step that cannot reach the server says so once and offers offline work.
    f->fakes.dialogs->answers = {true};
    scan((*f)->txtReaderCode, student);
    QVERIFY((*f)->offline);
    QCOMPARE(f->fakes.dialogs->shown.back().title, QStringLiteral("无法连接服务器"));
    QVERIFY((*f)->offlineBanner->isVisible());
    QVERIFY((*f)->offlineBanner->text().contains(QStringLiteral("待上传借出0笔、归还0笔")));

    // Continuous lending up to the student limit, from the snapshot.
    (*f)->cbLianxuJiechu->setChecked(true);
    sound(*f).events.clear();
    scan((*f)->txtReaderCode, student);
    QCOMPARE((*f)->tbReaderKejie->text(), QStringLiteral("可借"));
    QCOMPARE(focusName(), QStringLiteral("txtSelItem"));
    for (int i = 0; i < 3; ++i) {
        scan((*f)->txtSelItem, items[i]);
        QCOMPARE((*f)->lbJiechuTishi->text(), QStringLiteral("项目已离线借出，待上传。"));
    }
    QCOMPARE((*f)->tbReaderKejie->text(), QStringLiteral("限借3次"));
    QCOMPARE(sound(*f).events.count(Jiechu), 3);
    QCOMPARE(sound(*f).events.last(), Bunengjie);
    QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
    QCOMPARE(int(offlineEntries(*f).size()), 3);
    (*f)->cbLianxuJiechu->setChecked(false);

    // A repeated scan makes no second entry; an item out to someone else is refused naming them.
    const QString teacher = text(f->server.queryText(
        "select 编号 from users u where 类别='教师' and 有效='1' and 权限=1 and "
        "not exists (select 1 from jieyue where 状态='1' and 姓名=u.姓名) order by id limit 1"));
    scan((*f)->txtReaderCode, teacher);
    QCOMPARE((*f)->tbReaderKejie->text(), QStringLiteral("可借"));
    scan((*f)->txtSelItem, items[0]);
    QVERIFY((*f)->lbJiechuTishi->text().contains(studentName));
    QVERIFY((*f)->lbJiechuTishi->text().contains(QStringLiteral("离线时不能借出")));
    QCOMPARE(int(offlineEntries(*f).size()), 3);
    scan((*f)->txtSelItem, items[3]);
    QCOMPARE(int(offlineEntries(*f).size()), 4);

    // Returns offline: an offline lend and a loan of the snapshot.
    (*f)->tabs->setCurrentIndex(6);
    scan((*f)->txtItemSCZDgh, items[0]);
    QVERIFY((*f)->lbguihuanTishi->text().startsWith(QStringLiteral("仅1条未还项目，已归还。")));
    QCOMPARE(sound(*f).events.last(), Guihuan);
    scan((*f)->txtItemSCZDgh, outItem);
    QVERIFY((*f)->lbguihuanTishi->text().startsWith(QStringLiteral("仅1条未还项目，已归还。")));
    scan((*f)->txtItemSCZDgh, items[0]); // taken back already: nothing open
    QVERIFY((*f)->lbguihuanTishi->text().startsWith(QStringLiteral("没查到")));
    QCOMPARE(int(offlineEntries(*f).size()), 6);
    QVERIFY((*f)->offlineBanner->text().contains(QStringLiteral("待上传借出4笔、归还2笔")));
    // The student may borrow again after a return.
    (*f)->tabs->setCurrentIndex(5);
    scan((*f)->txtReaderCode, student);
    QCOMPARE((*f)->tbReaderKejie->text(), QStringLiteral("可借"));
    QCOMPARE((*f)->tbReaderWHShu->text(), QStringLiteral("2"));

    // Each entry: operation, item, reader, operator, time, sequence number.
    const std::vector<desk::JournalEntry> entries = offlineEntries(*f);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::optional<desk::OfflineScan> scanned = desk::offlineScan(entries[i]);
        QVERIFY(scanned);
        QCOMPARE(scanned->sequence, qint64(i + 1));
        QCOMPARE(scanned->operatorName, QStringLiteral("admin"));
        QCOMPARE(entries[i].state, desk::JournalPending);
    }
    QCOMPARE(count(*f, "select count(*) from jieyue"), before);

    // The desk is restarted while the server is still away: only a password that matches the hash
    // of the last online login resumes offline work.
    f->reopen();
    (*f)->sessn = std::make_unique<desk::ServerConnection>(limits);
    f->show();
    QVERIFY(!f->connect());
    f->fakes.dialogs->answers = {true};
    QVERIFY(!f->login(QStringLiteral("admin"), QStringLiteral("wrong")));
    QCOMPARE(f->fakes.dialogs->shown.back().title, QStringLiteral("用户不存在"));
    f->fakes.dialogs->answers = {true};
    QVERIFY(f->login(QStringLiteral("admin"), QStringLiteral("demo")));
    QVERIFY((*f)->offline);
    QCOMPARE((*f)->tabs->currentIndex(), 5);
    QVERIFY((*f)->offlineBanner->text().contains(QStringLiteral("待上传借出4笔、归还2笔")));
    scan((*f)->txtReaderCode, student);
    QCOMPARE((*f)->tbReaderWHShu->text(), QStringLiteral("2"));
    QCOMPARE((*f)->tbReaderKejie->text(), QStringLiteral("可借"));
    // No password or its MD5 is kept in the store.
    {
        QFile file(f->run.storePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.contains("demo"));
        QVERIFY(!bytes.contains(QByteArray::fromStdString(passwordDigest("demo"))));
    }

    // The server is back: the switch connects, the operator logs in again and confirms the upload
    // once; the journal is uploaded in capture order.
    QVERIFY(server.start(server.port()));
    pressOffline(*f);
    QVERIFY(!(*f)->offline);
    QCOMPARE((*f)->lbWebState->text(), QStringLiteral("初始化成功"));
    QVERIFY((*f)->lbDenglu->text().isEmpty());
    f->fakes.dialogs->answers = {true};
    QVERIFY(f->login(QStringLiteral("admin"), QStringLiteral("demo")));
    QCOMPARE(f->fakes.dialogs->shown.back().kind, QStringLiteral("about"));
    QVERIFY(f->fakes.dialogs->shown.back().text.startsWith(QStringLiteral("已写入6笔，冲突0笔")));
    for (const desk::JournalEntry &entry : offlineEntries(*f))
        QCOMPARE(entry.state, desk::JournalWritten);

    const std::string time = desk::timeText(f->fakes.clock).toStdString();
    QCOMPARE(count(*f, "select count(*) from jieyue"), before + 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(count(*f,
                       "select count(*) from jieyue where 项目速查字段=? and 借出时间=? and 借出管理员='admin' and "
                       "项目标识<>''",
                       Json::array({items[i].toStdString(), time})),
                 1);
    QCOMPARE(count(*f, "select count(*) from jieyue where 项目速查字段=? and 状态='0' and 归还管理员='admin'",
                   Json::array({items[0].toStdString()})),
             1);
    QCOMPARE(count(*f, "select count(*) from jieyue where 项目速查字段=? and 状态='1'",
                   Json::array({outItem.toStdString()})),
             0);

    // A second upload writes nothing more.
    QCOMPARE((*f)->uploadOffline().written, 0);
    QCOMPARE(count(*f, "select count(*) from jieyue"), before + 4);
    server.stop(SIGKILL);
}

void OfflineDesk::the_desk_notices_by_itself_that_the_server_is_back() {
    auto f = std::make_unique<DeskFixture>();
    f->fakes.serverProbeMs = 100;
    f->fakes.probeLimits = desk::TimeLimits{500, 2};
    ServerProcess server(f->server.databasePath(), f->server.staticDir());
    QVERIFY(server.start());
    FaultProxy proxy(server.port());
    f->reopen();
    (*f)->txtIpPort->setText(proxy.address());
    f->show();
    QVERIFY(f->connectAndLogin(QStringLiteral("admin")));
    (*f)->tabs->setCurrentIndex(5);
    const QString student = studentWithLoans(*f, 0);
    const QStringList items = f->freeItems(3);
    QCOMPARE(items.size(), 3);
    const int before = count(*f, "select count(*) from jieyue");

    server.stop(SIGKILL);
    pressOffline(*f);
    QVERIFY((*f)->offline);
    scan((*f)->txtReaderCode, student);
    scan((*f)->txtSelItem, items[0]);
    QCOMPARE(int(offlineEntries(*f).size()), 1);
    auto serverBackBoxes = [&] {
        return std::count_if(f->fakes.dialogs->shown.begin(), f->fakes.dialogs->shown.end(),
                             [](const auto &box) { return box.title == QStringLiteral("服务器已恢复"); });
    };
    auto checksAfter = [&](int checks) {
        const int from = proxy.requests("/xinxi");
        QTRY_VERIFY_WITH_TIMEOUT(proxy.requests("/xinxi") >= from + checks, 10000);
    };
    // A server still away: the checks fail quietly.
    checksAfter(3);
    QCOMPARE(serverBackBoxes(), 0);
    QVERIFY(!(*f)->offlineBanner->text().contains(QStringLiteral("服务器已恢复")));

    // A server that takes the request and never answers: the window keeps running meanwhile, and no
    // second check starts beside the one that waits.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    proxy.arm("/xinxi", FaultProxy::Fault::Hang);
    QTRY_COMPARE_WITH_TIMEOUT(proxy.fired(), 1, 10000);
    const int held = proxy.requests("/xinxi");
    const int ticksHeld = ticks;
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= ticksHeld + 10, 1500); // well inside the check's 2 s limit
    QCOMPARE(proxy.requests("/xinxi"), held);
    ticker.stop();

    // The server is back: the banner says so and no box opens, so a scan burst that goes on
    // meanwhile (a scanner's Enter after each code) is lent offline whole.
    QVERIFY(server.start(server.port()));
    const std::size_t boxes = f->fakes.dialogs->shown.size();
    QTRY_VERIFY_WITH_TIMEOUT((*f)->offlineBanner->text().contains(QStringLiteral("服务器已恢复")), 10000);
    for (int i = 1; i < 3; ++i) {
        checksAfter(1);
        scan((*f)->txtReaderCode, student);
        QCOMPARE((*f)->tbReaderKejie->text(), QStringLiteral("可借"));
        scan((*f)->txtSelItem, items[i]);
        QCOMPARE((*f)->lbJiechuTishi->text(), QStringLiteral("项目已离线借出，待上传。"));
    }
    checksAfter(3);
    QCOMPARE(f->fakes.dialogs->shown.size(), boxes);
    QCOMPARE(serverBackBoxes(), 0);
    QVERIFY((*f)->offline);
    QCOMPARE(int(offlineEntries(*f).size()), 3);
    QCOMPARE(count(*f, "select count(*) from jieyue"), before);

    // Away again: the banner stops saying it is back; back again, it says so again.
    server.stop(SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(!(*f)->offlineBanner->text().contains(QStringLiteral("服务器已恢复")), 10000);
    QVERIFY(server.start(server.port()));
    QTRY_VERIFY_WITH_TIMEOUT((*f)->offlineBanner->text().contains(QStringLiteral("服务器已恢复")), 10000);
    QCOMPARE(count(*f, "select count(*) from jieyue"), before);

    // The operator presses the switch and confirms once; a No would have kept every scan waiting.
    f->fakes.dialogs->answers = {true};
    pressOffline(*f);
    QVERIFY(!(*f)->offline);
    const auto uploadQuestions = std::count_if(f->fakes.dialogs->shown.begin(), f->fakes.dialogs->shown.end(),
                                               [](const auto &box) { return box.title == QStringLiteral("上传离线记录") &&
                                                                            box.kind == QStringLiteral("question"); });
    QCOMPARE(int(uploadQuestions), 1);
    QVERIFY(f->fakes.dialogs->shown.back().text.startsWith(QStringLiteral("已写入3笔，冲突0笔")));
    QVERIFY(!(*f)->btOffline->isChecked());
    QVERIFY(!(*f)->offlineBanner->isVisible());
    for (const desk::JournalEntry &entry : offlineEntries(*f))
        QCOMPARE(entry.state, desk::JournalWritten);
    QCOMPARE(count(*f, "select count(*) from jieyue"), before + 3);
    for (const QString &item : items)
        QCOMPARE(count(*f, "select count(*) from jieyue where 项目速查字段=? and 状态='1' and 借出管理员='admin'",
                       Json::array({item.toStdString()})),
                 1);
    // Online, the checks stop; a second upload writes nothing more.
    const int checks = proxy.requests("/xinxi");
    QTest::qWait(500);
    QCOMPARE(proxy.requests("/xinxi"), checks);
    QCOMPARE((*f)->uploadOffline().written, 0);
    QCOMPARE(count(*f, "select count(*) from jieyue"), before + 3);
    server.stop(SIGKILL);
}

void OfflineDesk::conflicts_are_kept_with_their_reason_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("action"); // MainWindow::ConflictAction
    QTest::addColumn<int>("recordsAdded");
    QTest::addColumn<QString>("endState");
    const int anyway = int(MainWindow::ConflictAction::WriteAnyway);
    const int closeOther = int(MainWindow::ConflictAction::CloseOtherThenLend);
    const int discard = int(MainWindow::ConflictAction::Discard);
    QTest::newRow("item unknown, written as a non-library item") << QStringLiteral("项目不存在") << anyway << 1
                                                                 << desk::JournalWritten;
    QTest::newRow("item out to another reader, closed then lent") << QStringLiteral("项目已借出") << closeOther << 1
                                                                  << desk::JournalWritten;
    QTest::newRow("return without an open record, discarded") << QStringLiteral("无未还记录") << discard << 0
                                                              << desk::JournalVoid;
    QTest::newRow("reader no longer valid, written anyway") << QStringLiteral("读者已无效") << anyway << 1
                                                            << desk::JournalWritten;
    QTest::newRow("limit exceeded elsewhere, discarded") << QStringLiteral("超出限借") << discard << 0
                                                         << desk::JournalVoid;
}

void OfflineDesk::conflicts_are_kept_with_their_reason() {
    QFETCH(QString, reason);
    auto f = lendingDesk();
    const QString student = studentWithLoans(*f, 0);
    const QStringList items = f->freeItems(4);
    pressOffline(*f);
    QVERIFY((*f)->offline);
    scan((*f)->txtReaderCode, student);
    QCOMPARE((*f)->tbReaderKejie->text(), QStringLiteral("可借"));
    const std::string name = f->server.queryText("select 姓名 from users where 编号=?", Json::array({student.toStdString()}));
    const std::string login = f->server.queryText("select 用户名 from users where 编号=?", Json::array({student.toStdString()}));
    auto openRecord = [&](const QString &item, const std::string &who, const std::string &whoLogin,
                          const std::string &whoCode = "C1") {
        // Written by another desk meanwhile, with the item's own identifier.
        const std::string identifier = f->server.queryText(
            "select " + (*f)->lbITEMBIAOSHI_3->text().toStdString() + " from item where 条码=?",
            Json::array({item.toStdString()}));
        f->server.execute("insert into jieyue (项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,状态,借出管理员,"
                          "借出时间,归还管理员,归还时间) values (?,?,'',?,?,?,'','1','other','2026-01-01 08:00:00','','')",
                          Json::array({identifier, item.toStdString(), whoCode, whoLogin, who}));
    };
    if (reason == QStringLiteral("项目不存在")) {
        scan((*f)->txtSelItem, QStringLiteral("NOSUCH0001"));
    } else if (reason == QStringLiteral("项目已借出")) {
        scan((*f)->txtSelItem, items[0]);
        openRecord(items[0], "别人", "other");
    } else if (reason == QStringLiteral("无未还记录")) {
        scan((*f)->txtSelItem, items[0]);
        (*f)->tabs->setCurrentIndex(6);
        scan((*f)->txtItemSCZDgh, items[0]);
        // The lend is refused at the upload (item out elsewhere), so its return finds nothing open.
        openRecord(items[0], "别人", "other");
    } else if (reason == QStringLiteral("读者已无效")) {
        scan((*f)->txtSelItem, items[0]);
        f->server.execute("update users set 有效='0' where 编号=?", Json::array({student.toStdString()}));
    } else {
        scan((*f)->txtSelItem, items[0]);
        for (int i = 1; i < 4; ++i) // the student's own, as the desk writes them
            openRecord(items[i], name, login, student.toStdString());
    }
    const int before = count(*f, "select count(*) from jieyue");
    f->fakes.dialogs->answers = {true};
    pressOffline(*f);
    QVERIFY(!(*f)->offline);
    const std::vector<desk::JournalEntry> entries = offlineEntries(*f);
    QVERIFY(!entries.empty());
    const desk::JournalEntry &last = entries.back();
    QCOMPARE(last.state, desk::JournalConflict);
    QVERIFY2(last.note.startsWith(reason), qPrintable(last.note));
    QCOMPARE(last.operatorName, QStringLiteral("admin"));
    QCOMPARE(count(*f, "select count(*) from jieyue"), before);
    QVERIFY((*f)->btConflicts->isVisibleTo(f->window()));

    // The list survives a restart and exports to xlsx.
    f->reopen();
    f->show();
    QVERIFY(f->connectAndLogin(QStringLiteral("admin")));
    const auto rows = (*f)->conflictRows();
    QCOMPARE(rows.back().first, last.id);
    QVERIFY(rows.back().second.last().startsWith(reason));
    const QString xlsx = f->run.path() + QStringLiteral("/conflicts.xlsx");
    f->fakes.dialogs->answers = {};
    f->fakes.dialogs->saveNames = {xlsx};
    QVERIFY((*f)->exportConflicts());
    const Json sheet = readXlsx(xlsx);
    QCOMPARE(int(sheet["rows"].size()), int(rows.size()) + 1);
    QCOMPARE(sheet["rows"][0][6][1].get<std::string>(), std::string("原因及服务器现状"));
    QCOMPARE(text(sheet["rows"].back()[2][1].get<std::string>()), last.item);
    QVERIFY(text(sheet["rows"].back()[6][1].get<std::string>()).startsWith(reason));

    // Its action, confirmed, once; a second press changes nothing.
    QFETCH(int, action);
    QFETCH(int, recordsAdded);
    QFETCH(QString, endState);
    f->fakes.dialogs->answers = {false};
    QVERIFY(!(*f)->resolveConflict(last.id, MainWindow::ConflictAction(action)));
    QCOMPARE(offlineEntries(*f).back().state, desk::JournalConflict);
    f->fakes.dialogs->answers = {true};
    QVERIFY((*f)->resolveConflict(last.id, MainWindow::ConflictAction(action)));
    QCOMPARE(offlineEntries(*f).back().state, endState);
    QCOMPARE(count(*f, "select count(*) from jieyue"), before + recordsAdded);
    f->fakes.dialogs->answers = {true};
    QVERIFY(!(*f)->resolveConflict(last.id, MainWindow::ConflictAction(action)));
    QCOMPARE(count(*f, "select count(*) from jieyue"), before + recordsAdded);
    if (reason == QStringLiteral("项目已借出")) {
        // The other loan is closed at the offline time, by the operator who captured the lend.
        QCOMPARE(count(*f, "select count(*) from jieyue where 项目速查字段=? and 状态='1'",
                       Json::array({last.item.toStdString()})),
                 1);
        QCOMPARE(count(*f, "select count(*) from jieyue where 项目速查字段=? and 姓名='别人' and 状态='0' and 归还管理员='admin'",
                       Json::array({last.item.toStdString()})),
                 1);
    }
    QCOMPARE(int((*f)->conflictRows().size()), int(rows.size()) - 1);
    QCOMPARE((*f)->btConflicts->isVisibleTo(f->window()), rows.size() > 1);
}

// The upload names the summary columns as the operator left the boxes, kept as each box toggled.
void OfflineDesk::the_upload_takes_the_summary_columns_as_chosen() {
    auto f = lendingDesk();
    const QString student = studentWithLoans(*f, 0);
    const QString item = f->freeItems(1).front();
    const QList<QCheckBox *> boxes = (*f)->PnlCBZhaiyao->findChildren<QCheckBox *>();
    QVERIFY(boxes.size() >= 2);
    pressOffline(*f);
    scan((*f)->txtReaderCode, student);
    scan((*f)->txtSelItem, item);
    QCOMPARE((*f)->lbJiechuTishi->text(), QStringLiteral("项目已离线借出，待上传。"));
    boxes.front()->click();
    QVERIFY(!boxes.front()->isChecked());

    f->fakes.dialogs->answers = {true};
    pressOffline(*f);
    QVERIFY(!(*f)->offline);
    auto valuesOf = [&](int from) {
        QStringList values;
        for (int i = from; i < boxes.size(); ++i) {
            const QString value = text(f->server.queryText(
                "select " + boxes[i]->text().toStdString() + " from item where " +
                    (*f)->tbItemSCZD->text().toStdString() + "=? and 有效='1' order by id desc limit 1",
                Json::array({item.toStdString()})));
            values << (value == QStringLiteral("<null>") ? QString() : value);
        }
        return desk::composeSummary(values);
    };
    QVERIFY(valuesOf(1) != valuesOf(0));
    QCOMPARE(text(f->server.queryText("select 项目摘要 from jieyue where 项目速查字段=? and 状态='1'",
                                      Json::array({item.toStdString()}))),
             valuesOf(1));
}

void OfflineDesk::every_scan_has_one_effect_whatever_cuts_the_upload_data() {
    QTest::addColumn<QString>("cut");
    QTest::newRow("desk restarted before any upload") << QStringLiteral("restart");
    QTest::newRow("cut before the write reaches the server") << QStringLiteral("before write");
    QTest::newRow("cut after the server wrote, before the reply") << QStringLiteral("after write");
    QTest::newRow("cut after the reply, before the journal changed") << QStringLiteral("after reply");
    QTest::newRow("second upload after a whole one") << QStringLiteral("twice");
}

void OfflineDesk::every_scan_has_one_effect_whatever_cuts_the_upload() {
    QFETCH(QString, cut);
    auto f = std::make_unique<DeskFixture>();
    f->fakes.sound = std::make_shared<FocusRecordingSound>();
    FaultProxy proxy(f->server.port());
    f->reopen();
    (*f)->txtIpPort->setText(proxy.address());
    f->show();
    QVERIFY(f->connectAndLogin(QStringLiteral("admin")));
    (*f)->tabs->setCurrentIndex(5);
    const QString reader = studentWithLoans(*f, 0);
    const QStringList items = f->freeItems(2);
    const int before = count(*f, "select count(*) from jieyue");
    const std::string lentAt = desk::timeText(f->fakes.clock).toStdString();

    lendBothAndReturnTheFirstOffline(*f, reader, items);
    QCOMPARE(int(offlineEntries(*f).size()), 3);

    auto restart = [&] {
        f->reopen();
        (*f)->txtIpPort->setText(proxy.address());
        f->show();
        QVERIFY(f->connect());
        f->fakes.dialogs->answers = {true}; // upload now
        QVERIFY(f->login(QStringLiteral("admin")));
    };
    if (cut == QStringLiteral("restart")) {
        restart();
    } else {
        if (cut == QStringLiteral("before write"))
            proxy.arm("/insert2", FaultProxy::Fault::Refuse, 2);
        if (cut == QStringLiteral("after write")) {
            proxy.arm("/insert2", FaultProxy::Fault::LoseReply, 2);
            proxy.arm("/select2", FaultProxy::Fault::Refuse, 1, "借出时间=?");
        }
        f->fakes.dialogs->answers = {true};
        pressOffline(*f);
        QVERIFY(!(*f)->offline);
        proxy.lift();
        if (cut == QStringLiteral("after reply")) {
            // The desk died after the last reply, before the journal was changed.
            const desk::JournalEntry last = offlineEntries(*f).back();
            QCOMPARE(last.state, desk::JournalWritten);
            desk::LocalStore(f->run.storePath()).journalMark(last.id, desk::JournalInFlight, 0, 0, 0, QString());
        }
        if (cut != QStringLiteral("twice")) {
            // Later than the silence limit, so a write that went silent can no longer arrive.
            f->fakes.clock = f->fakes.clock.addSecs(60);
            restart();
        } else {
            QCOMPARE((*f)->uploadOffline().written, 0);
        }
    }
    for (const desk::JournalEntry &entry : offlineEntries(*f))
        QVERIFY2(entry.state == desk::JournalWritten, qPrintable(entry.state + QLatin1Char(' ') + entry.note));
    QCOMPARE(count(*f, "select count(*) from jieyue"), before + 2);
    for (const QString &item : items)
        QCOMPARE(count(*f, "select count(*) from jieyue where 项目速查字段=? and 借出时间=?",
                       Json::array({item.toStdString(), lentAt})),
                 1);
    QCOMPARE(count(*f, "select count(*) from jieyue where 项目速查字段=? and 借出时间=? and 状态='0'",
                   Json::array({items[0].toStdString(), lentAt})),
             1);
}

namespace {

// Ends the process (SIGKILL) the moment the lend cue starts.
class KillingSound : public FocusRecordingSound {
public:
    void playmp3(const QString &path) override {
        if (armed && path == QStringLiteral("lib/jiechu.mp3"))
            raise(SIGKILL);
        FocusRecordingSound::playmp3(path);
    }
    bool armed = false;
};

} // namespace

void OfflineDesk::a_desk_killed_at_the_lend_cue_keeps_the_scan() {
    auto f = std::make_unique<DeskFixture>();
    auto killing = std::make_shared<KillingSound>();
    f->fakes.sound = killing;
    f->reopen();
    f->show();
    QVERIFY(f->connectAndLogin(QStringLiteral("admin")));
    (*f)->tabs->setCurrentIndex(5);
    const QString reader = studentWithLoans(*f, 0);
    const QString item = f->freeItems(1).value(0);
    const std::string lentAt = desk::timeText(f->fakes.clock).toStdString();
    pressOffline(*f);
    scan((*f)->txtReaderCode, reader);
    QCOMPARE((*f)->tbReaderKejie->text(), QStringLiteral("可借"));

    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        killing->armed = true;
        scan((*f)->txtSelItem, item);
        _exit(2); // never reached: the cue kills the desk
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // The scan was on disk before its cue.
    const std::vector<desk::JournalEntry> entries = offlineEntries(*f);
    QCOMPARE(int(entries.size()), 1);
    QCOMPARE(entries[0].state, desk::JournalPending);
    QCOMPARE(entries[0].item, item);

    // Started again with the server there: the login offers the upload; one record.
    f->reopen();
    f->show();
    QVERIFY(f->connect());
    f->fakes.dialogs->answers = {true};
    QVERIFY(f->login(QStringLiteral("admin")));
    QCOMPARE(offlineEntries(*f).front().state, desk::JournalWritten);
    QCOMPARE(count(*f, "select count(*) from jieyue where 项目速查字段=? and 借出时间=? and 状态='1'",
                   Json::array({item.toStdString(), lentAt})),
             1);
}

namespace {

// Runs `step` in a process of its own, forked from this one (a desk process: its window is rebuilt
// from the disk with reopen() where a restart is meant), and returns how it ended: its exit code,
// or minus the signal that ended it. `whileRunning` runs here meanwhile and may end it.
template <typename Step>
int inChild(Step step, const std::function<void(pid_t)> &whileRunning = {}) {
    // A forked process has none of this one's threads: Qt's pool must have none either, or the
    // child waits for pooled threads that do not exist (an icon's conversion as the window is built).
    QThreadPool::globalInstance()->waitForDone();
    const pid_t child = fork();
    if (child < 0)
        return -1000;
    if (child == 0) {
        step();
        _exit(0);
    }
    if (whileRunning)
        whileRunning(child);
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1001;
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

// A desk process started again on the same disk (its window rebuilt, `rewire` applied to it before
// it shows), connected and logged in as admin with the offered upload confirmed. Returns 0, 1 if it
// could not connect, 2 if the login failed, or how the process ended otherwise.
int restartAndUpload(DeskFixture &f, const std::function<void()> &rewire) {
    return inChild([&] {
        f.reopen();
        rewire();
        f.show();
        if (!f.connect())
            _exit(1);
        f.fakes.dialogs->answers = {true};
        if (!f.login(QStringLiteral("admin")))
            _exit(2);
        _exit(0);
    });
}

} // namespace

void OfflineDesk::a_desk_process_killed_mid_upload_writes_each_scan_once_data() {
    QTest::addColumn<QString>("point");
    QTest::addColumn<int>("cutAt"); // the scan whose upload is cut, in capture order from 1
    QTest::newRow("a lend in flight, before it reaches the server") << QStringLiteral("in flight") << 2;
    QTest::newRow("a lend the server wrote, its reply held back") << QStringLiteral("reply held") << 2;
    QTest::newRow("a lend replied, the journal not yet changed") << QStringLiteral("replied") << 2;
    QTest::newRow("a return the server wrote, its reply held back") << QStringLiteral("reply held") << 3;
    QTest::newRow("a return replied, the journal not yet changed") << QStringLiteral("replied") << 3;
}

void OfflineDesk::a_desk_process_killed_mid_upload_writes_each_scan_once() {
    QFETCH(QString, point);
    QFETCH(int, cutAt);
    auto f = std::make_unique<DeskFixture>();
    FaultProxy proxy(f->server.port());
    // Armed in the uploading process only: it dies at the point of the cut scan's write.
    bool armed = false;
    int sent = 0;
    f->fakes.writeStep = [&](desk::WriteJournal::Step step, const desk::JournalEntry &) {
        if (!armed)
            return;
        if (step == desk::WriteJournal::Step::InFlight)
            ++sent;
        const bool here = (point == QStringLiteral("in flight") && step == desk::WriteJournal::Step::InFlight) ||
                          (point == QStringLiteral("replied") && step == desk::WriteJournal::Step::Replied);
        if (sent == cutAt && here)
            raise(SIGKILL);
    };
    f->reopen();
    (*f)->txtIpPort->setText(proxy.address());
    f->show();
    QVERIFY(f->connectAndLogin(QStringLiteral("admin")));
    (*f)->tabs->setCurrentIndex(5);
    const QString reader = studentWithLoans(*f, 0);
    const QStringList items = f->freeItems(2);
    QCOMPARE(items.size(), 2);
    const int before = count(*f, "select count(*) from jieyue");
    const std::string lentAt = desk::timeText(f->fakes.clock).toStdString();
    lendBothAndReturnTheFirstOffline(*f, reader, items);
    QCOMPARE(int(offlineEntries(*f).size()), 3);
    const std::string held = cutAt == 3 ? "/update2" : "/insert2";
    if (point == QStringLiteral("reply held"))
        proxy.arm(held, FaultProxy::Fault::PassThenHang, cutAt == 3 ? 1 : cutAt);

    // The desk goes online and uploads; its process dies at the point.
    const int uploadEnd = inChild(
        [&] {
            armed = true;
            f->fakes.dialogs->answers = {true};
            pressOffline(*f);
            _exit(3); // not reached: it dies first
        },
        [&](pid_t child) {
            if (point != QStringLiteral("reply held"))
                return;
            // The server wrote it and the reply is held: the desk waits for it (30 s) until killed.
            const std::string written =
                cutAt == 3 ? "select count(*) from jieyue where 项目速查字段=? and 状态='0' and 归还时间=?"
                           : "select count(*) from jieyue where 项目速查字段=? and 借出时间=?";
            const std::string item = items[cutAt == 3 ? 0 : cutAt - 1].toStdString();
            QTRY_VERIFY_WITH_TIMEOUT(proxy.fired() == 1 && count(*f, written, Json::array({item, lentAt})) == 1, 20000);
            ::kill(child, SIGKILL);
        });
    QCOMPARE(uploadEnd, -SIGKILL);
    // The journal as the kill left it: the cut scan in flight, those before it written, the rest waiting.
    std::vector<desk::JournalEntry> entries = offlineEntries(*f);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(entries[std::size_t(i)].state, i + 1 < cutAt    ? desk::JournalWritten
                                                : i + 1 == cutAt ? desk::JournalInFlight
                                                                 : desk::JournalPending);
    QCOMPARE(count(*f, "select count(*) from jieyue"), before + (point == QStringLiteral("in flight") ? 1 : 2));
    proxy.lift();

    // Started again later (past the silence limit), logged in, the upload confirmed once.
    f->fakes.clock = f->fakes.clock.addSecs(60);
    QCOMPARE(restartAndUpload(*f, [&] { (*f)->txtIpPort->setText(proxy.address()); }), 0);
    for (const desk::JournalEntry &entry : offlineEntries(*f))
        QVERIFY2(entry.state == desk::JournalWritten, qPrintable(entry.state + QLatin1Char(' ') + entry.note));
    QCOMPARE(count(*f, "select count(*) from jieyue"), before + 2);
    for (const QString &item : items)
        QCOMPARE(count(*f, "select count(*) from jieyue where 项目速查字段=? and 借出时间=? and 借出管理员='admin'",
                       Json::array({item.toStdString(), lentAt})),
                 1);
    QCOMPARE(count(*f, "select count(*) from jieyue where 项目速查字段=? and 状态='0' and 归还管理员='admin'",
                   Json::array({items[0].toStdString()})),
             1);
}

void OfflineDesk::a_desk_process_killed_offline_resumes_offline_after_a_restart() {
    auto f = std::make_unique<DeskFixture>();
    ServerProcess server(f->server.databasePath(), f->server.staticDir());
    QVERIFY(server.start());
    desk::TimeLimits limits;
    limits.connectMs = 1000;
    limits.stallSeconds = 3;
    f->reopen();
    (*f)->sessn = std::make_unique<desk::ServerConnection>(limits);
    (*f)->txtIpPort->setText(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    f->show();
    QVERIFY(f->connectAndLogin(QStringLiteral("admin")));
    (*f)->tabs->setCurrentIndex(5);
    const QString student = studentWithLoans(*f, 0);
    const QStringList items = f->freeItems(3);
    QCOMPARE(items.size(), 3);
    const int before = count(*f, "select count(*) from jieyue");
    const std::string lentAt = desk::timeText(f->fakes.clock).toStdString();
    server.stop(SIGKILL);

    // The running desk goes offline, lends twice and is killed.
    const int killed = inChild([&] {
        pressOffline(*f);
        if (!(*f)->offline)
            _exit(10);
        for (int i = 0; i < 2; ++i) {
            scan((*f)->txtReaderCode, student);
            scan((*f)->txtSelItem, items[i]);
        }
        raise(SIGKILL);
    });
    QCOMPARE(killed, -SIGKILL);
    QCOMPARE(int(offlineEntries(*f).size()), 2);

    // Started again while the server is still away: a wrong password is refused, the right one
    // (checked against the kept hash) resumes offline, and lending goes on with both lends counted.
    const int resumed = inChild([&] {
        f->reopen();
        (*f)->sessn = std::make_unique<desk::ServerConnection>(limits);
        f->show();
        if (f->connect())
            _exit(11);
        f->fakes.dialogs->answers = {true};
        if (f->login(QStringLiteral("admin"), QStringLiteral("wrong")) || (*f)->offline)
            _exit(12);
        f->fakes.dialogs->answers = {true};
        if (!f->login(QStringLiteral("admin"), QStringLiteral("demo")) || !(*f)->offline)
            _exit(13);
        scan((*f)->txtReaderCode, student);
        if ((*f)->tbReaderWHShu->text() != QStringLiteral("2") || (*f)->tbReaderKejie->text() != QStringLiteral("可借"))
            _exit(14);
        scan((*f)->txtSelItem, items[2]);
        if ((*f)->lbJiechuTishi->text() != QStringLiteral("项目已离线借出，待上传。"))
            _exit(15);
        raise(SIGKILL);
    });
    QCOMPARE(resumed, -SIGKILL);
    QCOMPARE(int(offlineEntries(*f).size()), 3);
    QCOMPARE(count(*f, "select count(*) from jieyue"), before);

    // The server is back: a desk started again, logged in, uploads once.
    QVERIFY(server.start(server.port()));
    QCOMPARE(restartAndUpload(*f, [&] { (*f)->sessn = std::make_unique<desk::ServerConnection>(limits); }), 0);
    for (const desk::JournalEntry &entry : offlineEntries(*f))
        QCOMPARE(entry.state, desk::JournalWritten);
    QCOMPARE(count(*f, "select count(*) from jieyue"), before + 3);
    for (const QString &item : items)
        QCOMPARE(count(*f,
                       "select count(*) from jieyue where 项目速查字段=? and 借出时间=? and 借出管理员='admin' and 状态='1'",
                       Json::array({item.toStdString(), lentAt})),
                 1);
    server.stop(SIGKILL);
}

void OfflineDesk::two_desks_offline_with_the_same_item_data() {
    QTest::addColumn<bool>("firstDeskFirst");
    QTest::newRow("desk A uploads first") << true;
    QTest::newRow("desk B uploads first") << false;
}

void OfflineDesk::two_desks_offline_with_the_same_item() {
    QFETCH(bool, firstDeskFirst);
    auto a = std::make_unique<DeskFixture>();
    DeskFixture b; // a desk of its own, on the same server
    // Each desk keeps its own store (both run in this one process).
    a->fakes.storePath = a->run.storePath();
    a->reopen();
    a->show();
    QVERIFY(a->connectAndLogin(QStringLiteral("admin")));
    (*a)->tabs->setCurrentIndex(5);
    b.fakes.storePath = b.run.storePath();
    b.reopen();
    b->txtIpPort->setText(a->address());
    b.show();
    QVERIFY(b.connectAndLogin(QStringLiteral("desk")));
    b->tabs->setCurrentIndex(5);
    const QString item = a->freeItems(1).value(0);
    const QString readerA = studentWithLoans(*a, 0);
    const QString readerB = text(a->server.queryText(
        "select 编号 from users u where 类别='学生' and 有效='1' and 权限=1 and 编号<>? and "
        "not exists (select 1 from jieyue where 状态='1' and 姓名=u.姓名) order by id limit 1",
        Json::array({readerA.toStdString()})));
    for (auto [desk, reader] : {std::pair{a->window(), readerA}, std::pair{b.window(), readerB}}) {
        desk->btOffline->click();
        QVERIFY(desk->offline);
        scan(desk->txtReaderCode, reader);
        scan(desk->txtSelItem, item);
        QCOMPARE(desk->lbJiechuTishi->text(), QStringLiteral("项目已离线借出，待上传。"));
    }
    MainWindow *first = firstDeskFirst ? a->window() : b.window();
    MainWindow *second = firstDeskFirst ? b.window() : a->window();
    a->fakes.dialogs->answers = {true};
    b.fakes.dialogs->answers = {true};
    first->btOffline->click();
    second->btOffline->click();
    QCOMPARE(count(*a, "select count(*) from jieyue where 项目速查字段=? and 状态='1'", Json::array({item.toStdString()})),
             1);
    QCOMPARE(int(first->conflictRows().size()), 0);
    QCOMPARE(int(second->conflictRows().size()), 1);
    QVERIFY(second->conflictRows().front().second.last().startsWith(QStringLiteral("项目已借出")));
}

QTEST_MAIN(OfflineDesk)
#include "tst_offline.moc"
