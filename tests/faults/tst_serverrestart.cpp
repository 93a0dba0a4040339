// The real server program stopped and started around a waiting write: a lend whose reply is lost,
// or whose server goes away while the desk waits for it, stays in the desk's journal while the
// deskserver process is killed (SIGKILL or SIGTERM) and started again on the same database file
// and port; the rescan settles the entry and the item has exactly one record.
#include "faults/FaultDesk.h"
#include "support/ServerProcess.h"
#include "store/LocalStore.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTextEdit>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace desk::test;

namespace {

const QString ReaderA = QStringLiteral("S2023004"); // 陈晨, a student who may borrow
const QString NameA = QStringLiteral("陈晨");
const char *LendCheck = "select id from jieyue where 项目速查字段=?";
const QString LendCue = QStringLiteral("mp3:lib/jiechu.mp3");

// A desk that reaches the deskserver process through a FaultProxy.
class ProcessDesk {
public:
    explicit ProcessDesk(desk::TimeLimits limits)
        : server(f.server.databasePath(), f.server.staticDir()), started(server.start()),
          proxy(server.port()) {
        f->sessn = std::make_unique<desk::ServerConnection>(limits);
        f->txtIpPort->setText(proxy.address());
        f.show();
    }
    MainWindow *operator->() const { return f.window(); }
    bool ready() { return started && f.connect() && f.login(QStringLiteral("admin")); }
    int records() const { return std::stoi(f.server.queryText("select count(*) from jieyue")); }

    DeskFixture f;
    ServerProcess server;
    bool started;
    FaultProxy proxy;
};

int recordsOf(const DeskFixture &f, const QString &item) {
    return std::stoi(
        f.server.queryText("select count(*) from jieyue where 项目速查字段=?", Json::array({item.toStdString()})));
}

QStringList journalStates() {
    QStringList states;
    for (const desk::JournalEntry &entry : desk::LocalStore(QStringLiteral("lib/dagldb_c.db")).journal())
        states << entry.kind + QLatin1Char(' ') + entry.item + QLatin1Char(' ') + entry.state;
    return states;
}

// How the write's outcome is lost.
enum Loss {
    LostReply,     // the server writes; its reply is lost, and the question after it fails
    RefusedWrite,  // the server refuses the write (500); the question after it fails
    KilledWriting, // the write reaches the server, which is killed while the desk waits for the reply
    KilledBefore,  // the server is killed while the write is held before it; the desk waits in vain
};

} // namespace

class ServerRestartTest : public QObject {
    Q_OBJECT

private slots:
    void a_waiting_lend_survives_a_restart_of_the_server_program_data() {
        QTest::addColumn<int>("loss");
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("written");
        QTest::newRow("reply lost, SIGKILL") << int(LostReply) << SIGKILL << true;
        QTest::newRow("reply lost, SIGTERM") << int(LostReply) << SIGTERM << true;
        QTest::newRow("write refused, SIGKILL") << int(RefusedWrite) << SIGKILL << false;
        QTest::newRow("server killed after writing, mid-step") << int(KilledWriting) << SIGKILL << true;
        QTest::newRow("server killed before writing, mid-step") << int(KilledBefore) << SIGKILL << false;
    }
    void a_waiting_lend_survives_a_restart_of_the_server_program() {
        QFETCH(int, loss);
        QFETCH(int, signal);
        QFETCH(bool, written);
        const bool midStep = loss == KilledWriting || loss == KilledBefore;
        // A server that goes away mid-step is waited for 3 s, not the desk's 30 s.
        const desk::TimeLimits limits = midStep ? desk::TimeLimits{2000, 3} : desk::TimeLimits{};
        ProcessDesk d(limits);
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(5);
        const QString item = d.f.freeItems(1).value(0);
        QVERIFY(!item.isEmpty());
        const int before = d.records();
        const int port = d.server.port();

        scan(d->txtReaderCode, ReaderA);
        QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("可借"));
        std::thread killer;
        std::atomic<bool> killed{false};
        switch (Loss(loss)) {
        case LostReply:
        case RefusedWrite:
            d.proxy.arm("/insert2", loss == LostReply ? Fault::LoseReply : Fault::Status500);
            d.proxy.arm("/select2", Fault::Status500, 1, LendCheck);
            break;
        case KilledWriting:
        case KilledBefore: {
            d.proxy.arm("/insert2", loss == KilledWriting ? Fault::PassThenHang : Fault::Hang);
            // The window is busy with the write; the server dies under it, from another thread.
            const pid_t pid = pid_t(d.server.pid());
            killer = std::thread([&d, &killed, &item, pid, loss] {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (std::chrono::steady_clock::now() < deadline) {
                    const bool arrived = loss == KilledWriting ? recordsOf(d.f, item) == 1
                                                               : d.proxy.requests("/insert2") == 1;
                    if (arrived)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                ::kill(pid, SIGKILL);
                killed = true;
            });
            break;
        }
        }
        scan(d->txtSelItem, item);
        if (killer.joinable())
            killer.join();
        QCOMPARE(d.records(), before + (written ? 1 : 0));
        QVERIFY(!d.f.fakes.sound->events.contains(LendCue));
        QCOMPARE(journalStates(), QStringList{QStringLiteral("lend %1 unknown").arg(item)});
        const QLabel *notice = d->findChild<QLabel *>(QStringLiteral("journalNotice"));
        QVERIFY(notice && notice->text().contains(NameA) && notice->text().contains(item));

        // The server program goes down and comes back on the same database file and port.
        d.server.stop(signal);
        QVERIFY(!d.server.running());
        if (midStep)
            QVERIFY(killed);
        QVERIFY(d.server.start(port));
        QCOMPARE(d.server.port(), port);
        d.proxy.lift();
        d.f.fakes.sound->events.clear();

        // A write that failed after it was sent may still arrive until the silence limit.
        if (loss != KilledBefore)
            d.f.fakes.clock = d.f.fakes.clock.addSecs(limits.stallSeconds + 1);
        // The rescan: the earlier try is the lend when it was written, else the lend is written now.
        scan(d->txtReaderCode, ReaderA);
        QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("可借"));
        scan(d->txtSelItem, item);
        if (loss == KilledBefore) {
            // Timed out and not there yet: it may still come, so the desk writes nothing until the
            // silence limit has passed since the write and the server still does not show it.
            QCOMPARE(d.records(), before);
            QVERIFY2(d->lbJiechuTishi->text().contains(QStringLiteral("待服务器确认")),
                     qPrintable(d->lbJiechuTishi->text()));
            d.f.fakes.clock = d.f.fakes.clock.addSecs(limits.stallSeconds + 1);
            QTest::keyClick(d->txtSelItem, Qt::Key_Return);
        }
        QCOMPARE(d.records(), before + 1);
        QCOMPARE(recordsOf(d.f, item), 1);
        QCOMPARE(d.f.fakes.sound->events.count(LendCue), 1);
        QCOMPARE(d->txtJiechuJilu->toPlainText().count(QStringLiteral("借出记录：")), 1);
        QCOMPARE(journalStates(),
                 written ? QStringList{QStringLiteral("lend %1 written").arg(item)}
                         : (QStringList{QStringLiteral("lend %1 not written").arg(item),
                                        QStringLiteral("lend %1 written").arg(item)}));
        QVERIFY(!d->statusBar()->isVisible());
    }
};

QTEST_MAIN(ServerRestartTest)
#include "tst_serverrestart.moc"
