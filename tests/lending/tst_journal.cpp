// The write journal on its own: the state each kind of reply leaves an entry in, settling later
// (also in a new journal on the same file, as after a restart), and the file after the desk was
// killed at each state.
#include "desk/Lending.h"
#include "desk/WriteJournal.h"
#include "store/LocalStore.h"
#include "support/FaultProxy.h"
#include "support/ServerFixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using desk::test::FaultProxy;
using Fault = FaultProxy::Fault;
using desk::JournalEntry;
using desk::WriteOutcome;

Q_DECLARE_METATYPE(WriteOutcome)

namespace {

const char *LendCheck = "select id from jieyue where 项目速查字段=?";

QStringList lend(const QString &item, const QString &time) {
    return {QStringLiteral("ZC-J"), item,     QStringLiteral("日志测试"), QStringLiteral("S2023004"),
            QStringLiteral("s2023004"), QStringLiteral("陈晨"), QStringLiteral("高一(1)班"), QStringLiteral("1"),
            QStringLiteral("admin"), time, QString(), QString()};
}

struct World {
    QTemporaryDir dir;
    ServerFixture server;
    FaultProxy proxy{server.port()};
    desk::LocalStore store{dir.path() + QStringLiteral("/lib/dagldb_c.db")};
    qint64 clock = 1'725'000'000'000;
    // Time passes for the journal as the test moves its clock.
    desk::WriteJournal journal{store, [this] { return clock; }, [this] { return clock; }};
    desk::ServerConnection connection{desk::TimeLimits{2000, 1}};

    World() {
        store.createIfMissing();
        connection.selectusersByPassword(proxy.address(), QStringLiteral("admin"), QStringLiteral("demo"));
    }
    int records(const QString &item) const {
        return std::stoi(
            server.queryText("select count(*) from jieyue where 项目速查字段=?", Json::array({item.toStdString()})));
    }
};

} // namespace

class JournalTest : public QObject {
    Q_OBJECT

private slots:
    void eachReplyLeavesItsState_data() {
        QTest::addColumn<int>("fault");      // -1: none
        QTest::addColumn<int>("checkFault"); // -1: none
        QTest::addColumn<WriteOutcome>("outcome");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("records");
        const int none = -1;
        QTest::newRow("clear reply") << none << none << WriteOutcome::Written << desk::JournalWritten << 1;
        QTest::newRow("no server at the address: never sent")
            << int(Fault::Refuse) << none << WriteOutcome::NotWritten << desk::JournalNotWritten << 0;
        QTest::newRow("reply lost, the server shows it")
            << int(Fault::LoseReply) << none << WriteOutcome::Written << desk::JournalWritten << 1;
        // An error status came after the request was sent: the write may still arrive.
        QTest::newRow("error status, the server shows none yet")
            << int(Fault::Status500) << none << WriteOutcome::Unknown << desk::JournalUnknown << 0;
        QTest::newRow("reply lost, the question fails")
            << int(Fault::LoseReply) << int(Fault::Status500) << WriteOutcome::Unknown << desk::JournalUnknown << 1;
        QTest::newRow("silent, the server shows none yet")
            << int(Fault::Hang) << none << WriteOutcome::Unknown << desk::JournalUnknown << 0;
    }
    void eachReplyLeavesItsState() {
        QFETCH(int, fault);
        QFETCH(int, checkFault);
        QFETCH(WriteOutcome, outcome);
        QFETCH(QString, state);
        QFETCH(int, records);
        World w;
        // Nothing listens at port 9 of loopback: the connection is refused before anything is sent.
        const QString base = fault == int(Fault::Refuse) ? QStringLiteral("http://127.0.0.1:9") : w.proxy.address();
        if (fault >= 0 && fault != int(Fault::Refuse))
            w.proxy.arm("/insert2", Fault(fault));
        if (checkFault >= 0)
            w.proxy.arm("/select2", Fault(checkFault), 1, LendCheck);
        const QString item = QStringLiteral("JN0000001");
        const desk::WriteJournal::Result result =
            w.journal.lend(w.connection, base, QStringLiteral("srv"), lend(item, "2024-09-02 10:00:00"));
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(w.records(item), records);
        const std::vector<JournalEntry> entries = w.store.journal();
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries[0].state, state);
        QCOMPARE(entries[0].server, QStringLiteral("srv"));
        QCOMPARE(entries[0].item, item);
        QCOMPARE(entries[0].reader, QStringLiteral("陈晨"));
        QCOMPARE(desk::WriteJournal::lendRecord(entries[0]), lend(item, "2024-09-02 10:00:00"));
        QCOMPARE(entries[0].settledMs != 0, outcome != WriteOutcome::Unknown);
        QCOMPARE(w.store.journalOpen(QStringLiteral("srv")).size(), std::size_t(outcome == WriteOutcome::Unknown));
        w.proxy.lift();
        if (outcome != WriteOutcome::Unknown)
            return;

        // Settled by a journal made anew on the same file (a restart): only for its own server,
        // and a silent write only once the silence limit has passed.
        desk::WriteJournal again(w.store, [&w] { return w.clock; }, [&w] { return w.clock; });
        QVERIFY(again.settle(w.connection, w.proxy.address(), QStringLiteral("other")).settled.empty());
        desk::WriteJournal::Settling settling = again.settle(w.connection, w.proxy.address(), QStringLiteral("srv"));
        if (records == 0) {
            QVERIFY(settling.waiting && settling.settled.empty()); // it may still arrive
            w.clock += 1000;
            settling = again.settle(w.connection, w.proxy.address(), QStringLiteral("srv"));
        }
        QVERIFY(!settling.waiting);
        QCOMPARE(settling.settled.size(), std::size_t(1));
        QCOMPARE(settling.settled[0].written, records == 1);
        QCOMPARE(w.store.journal()[0].state, records == 1 ? desk::JournalWritten : desk::JournalNotWritten);
        QVERIFY(w.store.journalOpen().empty());
    }

    // The desk killed (SIGKILL) right after each state was recorded, and while a write was on
    // its way: the file is whole, holds the entry in the last recorded state, and an entry left in
    // flight is settled like an unknown one.
    void theFileAfterAKillAtEachState_data() {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("state");
        QTest::newRow("after pending") << 0 << desk::JournalPending;
        QTest::newRow("after in flight") << 1 << desk::JournalInFlight;
        QTest::newRow("after unknown") << 2 << desk::JournalUnknown;
        QTest::newRow("after written") << 3 << desk::JournalWritten;
        QTest::newRow("while the write is on its way") << 4 << desk::JournalInFlight;
    }
    void theFileAfterAKillAtEachState() {
        QFETCH(int, stage);
        QFETCH(QString, state);
        World w;
        const QString item = QStringLiteral("JK000000%1").arg(stage);
        const QStringList record = lend(item, "2024-09-02 11:00:00");
        if (stage == 4)
            w.proxy.arm("/insert2", Fault::Hang);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (stage == 4) { // killed by the parent while it waits for the reply
                desk::ServerConnection connection{desk::TimeLimits{2000, 60}};
                connection.selectusersByPassword(w.proxy.address(), QStringLiteral("admin"), QStringLiteral("demo"));
                desk::WriteJournal journal(w.store, [&w] { return w.clock; }, [&w] { return w.clock; });
                journal.lend(connection, w.proxy.address(), QStringLiteral("srv"), record);
                _exit(3);
            }
            JournalEntry entry;
            entry.kind = QStringLiteral("lend");
            entry.server = QStringLiteral("srv");
            entry.item = item;
            entry.state = desk::JournalPending;
            entry.values = QStringLiteral("{\"record\":[]}");
            const qint64 id = w.store.journalAdd(entry);
            if (stage >= 1)
                w.store.journalMark(id, desk::JournalInFlight, w.clock, 0, 0, QString());
            if (stage >= 2)
                w.store.journalMark(id, desk::JournalUnknown, 0, 0, 0, QStringLiteral("no reply"));
            if (stage >= 3)
                w.store.journalMark(id, desk::JournalWritten, 0, 0, w.clock, QStringLiteral("asked"));
            raise(SIGKILL);
            _exit(2);
        }
        if (stage == 4) {
            QTRY_VERIFY_WITH_TIMEOUT(w.proxy.fired() == 1, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!w.store.journal().empty(), 5000);
            kill(child, SIGKILL);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        const std::vector<JournalEntry> entries = w.store.journal();
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries[0].state, state);
        const bool open = state == desk::JournalInFlight || state == desk::JournalUnknown;
        QCOMPARE(w.store.journalOpen(QStringLiteral("srv")).size(), std::size_t(open));
        if (stage != 4)
            return;
        // The write never reached the server: once the silence limit since sending has passed,
        // the next journal settles it as not written.
        w.proxy.lift();
        desk::WriteJournal again(w.store, [&w] { return w.clock; }, [&w] { return w.clock; });
        QVERIFY(again.settle(w.connection, w.proxy.address(), QStringLiteral("srv")).waiting);
        w.clock += 2000;
        const desk::WriteJournal::Settling settling = again.settle(w.connection, w.proxy.address(), QStringLiteral("srv"));
        QVERIFY(!settling.waiting);
        QCOMPARE(settling.settled.size(), std::size_t(1));
        QVERIFY(!settling.settled[0].written);
        QCOMPARE(w.records(item), 0);
    }
};

QTEST_GUILESS_MAIN(JournalTest)
#include "tst_journal.moc"
