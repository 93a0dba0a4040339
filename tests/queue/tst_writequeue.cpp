// The write queue's promises, one case per way they were broken: the offline view, the claim, the
// order of an upload, conflicts that belong together, a moved server, a reader without a
// quick-lookup value, and the window in which a write may still arrive.
#include "QueueDesk.h"

#include <QtTest>

using namespace desk;
using namespace desk::test;

class WriteQueueTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString storePath() const { return dir.filePath(QStringLiteral("desk.db")); }
    qint64 wall = QDateTime(QDate(2026, 12, 18), QTime(9, 0)).toMSecsSinceEpoch();
    qint64 mono = 1000;
    void pass(qint64 ms) {
        wall += ms;
        mono += ms;
    }

    Snapshot snapshot(WriteTransport &transport) const {
        Snapshot s;
        s.server = ServerKey;
        s.takenMs = wall;
        s.limitCount = 3;
        s.readers = snapshotReaders(transport.select(snapshotReadersQuery()), QStringLiteral("编号"));
        s.loans = snapshotLoans(transport.select(snapshotLoansQuery()));
        return s;
    }
    static int openRecords(TableServer &server, const QString &code) {
        return server.count("select count(*) from jieyue where 状态='1' and 项目速查字段=?",
                            Json::array({code.toStdString()}));
    }

private slots:
    // A lend made online after the snapshot is out in the offline view, and counts for the reader:
    // a return taken offline then finds it, and the upload closes it.
    void onlineWritesSinceSnapshotCountOffline() {
        TableServer server;
        QueueTransport transport(server);
        QueueDesk desk(storePath(), wall, mono);
        const Reader reader = readers(server).front();
        const QString item = itemCodes(server, 1).front();
        const Snapshot taken = snapshot(transport);
        const int before = desk.queue.ledger(taken).openCount({reader.code, reader.login, reader.name});
        pass(10000);
        QCOMPARE(desk.lend(transport, item, reader).outcome, WriteOutcome::Written);

        // The server dies; the reader brings the item back.
        const OfflineLedger &ledger = desk.queue.ledger(taken);
        QCOMPARE(int(ledger.openLoansOf(item).size()), 1);
        QCOMPARE(ledger.openLoansOf(item).front().loan.login, reader.login);
        QCOMPARE(ledger.openCount({reader.code, reader.login, reader.name}), before + 1);
        pass(1000);
        desk.offline(QStringLiteral("return"), item, reader);
        QVERIFY(desk.queue.ledger(taken).openLoansOf(item).empty());

        const WriteQueue::Upload done = desk.queue.upload(transport, ServerKey, vocabulary());
        QCOMPARE(done.written, 1);
        QCOMPARE(openRecords(server, item), 0);
    }

    // A return taken offline by item code alone (the offline view knew no loan of it) closes the
    // item's one open record at upload; with none open it is a conflict, never a silent success.
    void returnByItemCodeClosesOrConflicts() {
        TableServer server;
        QueueTransport transport(server);
        QueueDesk desk(storePath(), wall, mono);
        QueueDesk other(dir.filePath(QStringLiteral("other.db")), wall, mono, QStringLiteral("另一台"));
        const Reader reader = readers(server).at(1);
        const QStringList items = itemCodes(server, 2);
        QCOMPARE(other.lend(transport, items[0], reader).outcome, WriteOutcome::Written);
        pass(1000);
        const qint64 closes = desk.offline(QStringLiteral("return"), items[0], std::nullopt);
        const qint64 nothing = desk.offline(QStringLiteral("return"), items[1], std::nullopt);

        const WriteQueue::Upload done = desk.queue.upload(transport, ServerKey, vocabulary());
        QCOMPARE(done.written, 1);
        QCOMPARE(done.conflicts, 1);
        QCOMPARE(desk.state(closes), JournalWritten);
        QCOMPARE(desk.state(nothing), JournalConflict);
        QCOMPARE(openRecords(server, items[0]), 0);
        QCOMPARE(server.text("select 归还管理员 from jieyue where 项目速查字段=? order by id desc",
                             Json::array({items[0].toStdString()})),
                 desk.operatorName.toStdString());
    }

    // Two desk processes on one store upload at once: every scan reaches the server once.
    void twoProcessesOnOneStoreSendEachScanOnce() {
        TableServer server;
        QueueTransport transport(server);
        QueueDesk first(storePath(), wall, mono);
        QueueDesk second(storePath(), wall, mono);
        const std::vector<Reader> all = readers(server);
        const QStringList items = itemCodes(server, 8);
        for (int i = 0; i < items.size(); ++i) {
            first.offline(QStringLiteral("lend"), items[i], all.at(std::size_t(i) % all.size()));
            pass(1000);
        }
        // The second process uploads while the first one's upload is under way, at each of its requests.
        QueueTransport other(server);
        int interleaved = 0;
        transport.meanwhile = [&] {
            if (interleaved++ % 3 == 0)
                second.queue.upload(other, ServerKey, vocabulary());
        };
        first.queue.upload(transport, ServerKey, vocabulary());
        transport.meanwhile = nullptr;
        first.queue.upload(transport, ServerKey, vocabulary());
        for (const QString &item : items)
            QCOMPARE(openRecords(server, item), 1);
        for (const JournalEntry &entry : first.store.journal())
            QCOMPARE(entry.state, JournalWritten);
    }

    // The claim itself, as two processes on one store meet it: an entry goes from pending to in
    // flight once, and never past an earlier entry of its server that waits or is open.
    void anEntryIsClaimedOnceAndInOrder() {
        const LocalStore store(storePath());
        QVERIFY(store.createIfMissing());
        auto add = [&](const QString &server, const QString &state) {
            JournalEntry entry;
            entry.kind = QStringLiteral("lend");
            entry.server = server;
            entry.item = QStringLiteral("B%1").arg(store.journal().size());
            entry.values = QStringLiteral("{}");
            entry.state = state;
            return store.journalAdd(entry);
        };
        const QString other = QStringLiteral("http://10.0.0.2:30303");
        const qint64 first = add(ServerKey, JournalPending);
        const qint64 second = add(ServerKey, JournalPending);
        const qint64 elsewhere = add(other, JournalPending);
        QVERIFY(!store.journalClaim(second, JournalPending, wall, QStringLiteral("{}"))); // behind the first
        QVERIFY(store.journalClaim(elsewhere, JournalPending, wall, QStringLiteral("{}"))); // another server
        QVERIFY(store.journalClaim(first, JournalPending, wall, QStringLiteral("{}")));
        QVERIFY(!store.journalClaim(first, JournalPending, wall, QStringLiteral("{}"))); // taken already
        QVERIFY(!store.journalClaim(second, JournalPending, wall, QStringLiteral("{}"))); // the first is open
        QVERIFY(store.journalMarkIf(first, JournalInFlight, JournalWritten, wall, QString()));
        QVERIFY(!store.journalMarkIf(first, JournalInFlight, JournalWritten, wall, QString())); // settled once
        QVERIFY(store.journalClaim(second, JournalPending, wall, QStringLiteral("{}")));
    }

    // A lend and then the return of the same item, captured offline: while the lend's write is not
    // known, the return is not sent; once the lend is settled written, the return closes it.
    void uploadWaitsWhileAnEarlierEntryIsUnknown() {
        TableServer server;
        QueueTransport transport(server);
        QueueDesk desk(storePath(), wall, mono);
        const Reader reader = readers(server).front();
        const QString item = itemCodes(server, 1).front();
        const qint64 lend = desk.offline(QStringLiteral("lend"), item, reader);
        pass(60000);
        const qint64 back = desk.offline(QStringLiteral("return"), item, reader);
        bool silent = true;
        transport.plan = [&](bool write, const QueryRequest &) {
            return write && std::exchange(silent, false) ? Fault::Silent : Fault::None;
        };
        WriteQueue::Upload done = desk.queue.upload(transport, ServerKey, vocabulary());
        QCOMPARE(desk.state(lend), JournalUnknown);
        QCOMPARE(desk.state(back), JournalPending);
        QCOMPARE(done.waiting, 2);
        pass(5000);
        done = desk.queue.upload(transport, ServerKey, vocabulary());
        QCOMPARE(desk.state(back), JournalPending);
        QVERIFY(done.stoppedAt && done.stoppedAt->id == lend);
        // An online lend cannot slip in ahead either.
        QVERIFY(desk.lend(transport, itemCodes(server, 1).front(), reader).blocked);

        transport.deliverHeld([] { return true; }); // the silent write arrives
        pass(5000);
        done = desk.queue.upload(transport, ServerKey, vocabulary());
        QCOMPARE(desk.state(lend), JournalWritten);
        QCOMPARE(desk.state(back), JournalWritten);
        QCOMPARE(done.conflicts, 0);
        QCOMPARE(openRecords(server, item), 0);
        // The lend settled later is reported once.
        QCOMPARE(int(desk.queue.journal().takeSettled().size()), 1);
        QVERIFY(desk.queue.journal().takeSettled().empty());
    }

    // A conflicted lend written anyway puts its item's later conflicted return back in the queue,
    // and the upload closes the record the lend opened.
    void writingALendAnywayRequeuesItsReturn() {
        TableServer server;
        QueueTransport transport(server);
        QueueDesk desk(storePath(), wall, mono);
        const Reader reader = readers(server).front();
        const QString unknownItem = QStringLiteral("未登记-1");
        const qint64 lend = desk.offline(QStringLiteral("lend"), unknownItem, reader);
        pass(60000);
        const qint64 back = desk.offline(QStringLiteral("return"), unknownItem, reader);
        const WriteQueue::Upload done = desk.queue.upload(transport, ServerKey, vocabulary());
        QCOMPARE(done.conflicts, 2);

        // The operator writes the lend as a non-library item, as the conflict list does.
        const std::optional<OfflineScan> scan = offlineScan(desk.store.journalOffline().front());
        QStringList record =
            nonLibraryLend(unknownItem, QStringLiteral("离线借出（项目未登记）"),
                           {reader.code, reader.login, reader.name, reader.department}, desk.operatorName,
                           QDateTime::fromString(scan->time, "yyyy-MM-dd HH:mm:ss"));
        Json values = Json::parse(desk.store.journalOffline().front().values.toStdString());
        values["record"] = Json::array();
        for (const QString &value : record)
            values["record"].push_back(value.toStdString());
        JournalEntry entry = desk.store.journalOffline().front();
        entry.values = QString::fromStdString(values.dump());
        QCOMPARE(desk.queue.journal().sendRecorded(transport, entry).outcome, WriteOutcome::Written);
        QCOMPARE(desk.queue.requeueReturnsAfter(entry), 1);
        QCOMPARE(desk.state(back), JournalPending);
        QCOMPARE(desk.queue.upload(transport, ServerKey, vocabulary()).written, 1);
        QCOMPARE(desk.state(lend), JournalWritten);
        QCOMPARE(openRecords(server, unknownItem), 0);
    }

    // Scans kept for the server at its old address are named with their count and address, and go
    // to the server as it is reached now once the operator says so.
    void scansOfAMovedServerAreNamedAndSent() {
        TableServer server;
        QueueTransport transport(server);
        QueueDesk desk(storePath(), wall, mono);
        const Reader reader = readers(server).front();
        const QString item = itemCodes(server, 1).front();
        const QString old = QStringLiteral("http://192.168.1.10:30303");
        desk.offline(QStringLiteral("lend"), item, reader, old);
        QCOMPARE(desk.queue.upload(transport, ServerKey, vocabulary()).written, 0);
        const std::vector<WriteQueue::Elsewhere> elsewhere = desk.queue.waitingElsewhere(ServerKey);
        QCOMPARE(int(elsewhere.size()), 1);
        QCOMPARE(elsewhere.front().count, 1);
        QCOMPARE(elsewhere.front().address, old);
        QCOMPARE(desk.queue.adoptWaiting(old, ServerKey, ServerKey), 1);
        QVERIFY(desk.queue.waitingElsewhere(ServerKey).empty());
        QCOMPARE(desk.queue.upload(transport, ServerKey, vocabulary()).written, 1);
        QCOMPARE(openRecords(server, item), 1);
    }

    // The reader is checked by id, so one without a quick-lookup value is written; an entry whose
    // checks the server keeps refusing becomes a conflict with the server's answer, and the scans
    // behind it go on.
    void oneEntryThatKeepsFailingBecomesAConflict() {
        TableServer server;
        QueueTransport transport(server);
        QueueDesk desk(storePath(), wall, mono);
        Reader noCode = readers(server).front();
        server.execute("update users set 编号='' where id=?", Json::array({noCode.id.toStdString()}));
        noCode.code.clear();
        const QStringList items = itemCodes(server, 3);
        const qint64 plain = desk.offline(QStringLiteral("lend"), items[0], noCode);
        pass(1000);
        const qint64 failing = desk.offline(QStringLiteral("lend"), items[1], readers(server).at(1));
        pass(1000);
        const qint64 after = desk.offline(QStringLiteral("lend"), items[2], readers(server).at(2));
        transport.plan = [&](bool, const QueryRequest &request) {
            return request.selParams.dump().find(items[1].toStdString()) != std::string::npos ? Fault::GatewayDown
                                                                                              : Fault::None;
        };
        for (int attempt = 1; attempt < WriteQueue::FailuresToConflict; ++attempt) {
            desk.queue.upload(transport, ServerKey, vocabulary());
            QCOMPARE(desk.state(failing), JournalPending);
            QCOMPARE(desk.state(after), JournalPending);
        }
        QCOMPARE(desk.state(plain), JournalWritten);
        desk.queue.upload(transport, ServerKey, vocabulary());
        QCOMPARE(desk.state(failing), JournalConflict);
        QCOMPARE(desk.state(after), JournalWritten);
        QVERIFY(desk.store.journalOffline().at(1).note.contains(QStringLiteral("502")));
    }

    // A write that failed after it was sent, for any reason, may still arrive for the server's time
    // limit, measured on the monotonic clock: a wall clock step does not end it. Settled later as
    // not written, it is reported once.
    void aFailedWriteMayStillArriveWhateverTheWallClockDoes() {
        TableServer server;
        QueueTransport transport(server);
        QueueDesk desk(storePath(), wall, mono);
        const Reader reader = readers(server).front();
        const QString item = itemCodes(server, 1).front();
        transport.plan = [](bool write, const QueryRequest &) { return write ? Fault::GatewayDown : Fault::None; };
        QCOMPARE(desk.lend(transport, item, reader).outcome, WriteOutcome::Unknown);
        transport.plan = nullptr;
        wall += 3600 * 1000; // the clock is set an hour ahead
        QVERIFY(desk.queue.journal().settle(transport, ServerKey).waiting);
        QVERIFY(desk.queue.journal().takeSettled().empty());
        mono += transport.late;
        QVERIFY(!desk.queue.journal().settle(transport, ServerKey).waiting);
        const std::vector<WriteJournal::Settled> settled = desk.queue.journal().takeSettled();
        QCOMPARE(int(settled.size()), 1);
        QVERIFY(!settled.front().written);
        QVERIFY(desk.queue.journal().takeSettled().empty());
    }

    void cleanup() {
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(dir.filePath(name));
    }
};

QTEST_GUILESS_MAIN(WriteQueueTest)
#include "tst_writequeue.moc"
