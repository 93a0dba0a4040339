// The offline desk steps without a window: what a sequence of scans comes to against a snapshot and
// a real store file, where the window tests do not look (namesakes, items out to someone else,
// repeated scans, items the snapshot does not know).
#include "desk/Lending.h"
#include "desk/OfflineDesk.h"
#include "store/LocalStore.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace desk;

namespace {

// Drives OfflineDesk with a hand-written snapshot and a fixed clock, and compares outcomes,
// operator messages and journal entries with literal values. The tests that record scans open a
// LocalStore file, put an OfflineBook on it and an OfflineDesk on the book, in that order, since
// each is built from the one before. The snapshot is const throughout, so a repeated scan can only
// be answered differently because of what the earlier steps left behind. Now also appears as text
// in expected messages, so changing it means changing those strings.
const QDateTime Now(QDate(2026, 12, 18), QTime(9, 0));

// ITEM-A has one open loan and ITEM-B has two, held by namesakes. ITEM-C and ITEM-Z must stay
// absent, because the tests use them as items without a known loan. Ids ("1") and codes ("S1")
// differ, so a mix-up of the two shows.
Snapshot demoSnapshot() {
    Snapshot snapshot;
    snapshot.server = QStringLiteral("http://school:30303");
    // 08:00 on the day of Now; the journal test sets its clock back relative to this time.
    snapshot.takenMs = Now.addSecs(-3600).toMSecsSinceEpoch();
    snapshot.limitCount = 3;
    snapshot.readers = {
        {"1", "S1", "s1", "张三", "高一(1)班", "学生"},
        {"2", "S2", "s2", "李四", "高一(1)班", "学生"},
        {"3", "S3", "s3", "张三", "高二(3)班", "学生"}, // a namesake of reader 1
    };
    snapshot.loans = {
        {"ITEM-A", "S1", "s1", "张三", "2026-12-17 09:00:00"},
        {"ITEM-B", "S1", "s1", "张三", "2026-12-17 10:00:00"},
        {"ITEM-B", "S3", "s3", "张三", "2026-12-17 11:00:00"},
    };
    return snapshot;
}

// An id the snapshot lacks gives an empty Reader rather than a failure, so a mistyped id in a step
// shows up only in the answer.
OfflineDesk::Reader panelReader(const Snapshot &snapshot, const QString &id) {
    const std::optional<SnapshotReader> r = OfflineDesk::readerById(snapshot, id);
    if (!r)
        return {};
    return {r->id, r->code, r->login, r->name, r->department};
}

QString outcomeName(OfflineDesk::Lend::Outcome outcome) {
    switch (outcome) {
    case OfflineDesk::Lend::Outcome::AlreadyOut:
        return QStringLiteral("AlreadyOut");
    case OfflineDesk::Lend::Outcome::NotRecorded:
        return QStringLiteral("NotRecorded");
    case OfflineDesk::Lend::Outcome::Recorded:
        return QStringLiteral("Recorded");
    }
    return QString();
}

// Overloaded on the enum type, so the step loop builds lend and return answers the same way. A
// value outside the cases gives an empty name, which then fails the comparison.
QString outcomeName(OfflineDesk::Return::Outcome outcome) {
    switch (outcome) {
    case OfflineDesk::Return::Outcome::NotByCode:
        return QStringLiteral("NotByCode");
    case OfflineDesk::Return::Outcome::AlreadyBack:
        return QStringLiteral("AlreadyBack");
    case OfflineDesk::Return::Outcome::Choose:
        return QStringLiteral("Choose");
    case OfflineDesk::Return::Outcome::NoReader:
        return QStringLiteral("NoReader");
    case OfflineDesk::Return::Outcome::Recorded:
        return QStringLiteral("Recorded");
    case OfflineDesk::Return::Outcome::NotRecorded:
        return QStringLiteral("NotRecorded");
    }
    return QString();
}

} // namespace

// The temporary directory belongs to the test object and is shared by its tests, so each store
// needs a file name of its own.
class OfflineStepsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // Each step: "lend ITEM READER-ID", "back ITEM" (by the item's code), "identifier ITEM",
    // "narrow code VALUE" or "narrow name VALUE". Each answer: outcome, "|", the message shown last.
    void scans_come_to_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("answers");
        // Entries in the journal after the last step, not the number of steps: refused and
        // repeated scans add none.
        QTest::addColumn<int>("journaled");

        QTest::newRow("lend: out to another reader")
            << QStringList{"lend ITEM-A 2"}
            << QStringList{"AlreadyOut|[ITEM-A]已于2026-12-17 09:00:00借给张三，尚未归还，离线时不能借出。"} << 0;
        // Reader 3 has the holder's name but another code. The answer must match the one for a
        // stranger; matching by name would give the text of the next row instead.
        QTest::newRow("lend: out to a namesake of the reader")
            << QStringList{"lend ITEM-A 3"}
            << QStringList{"AlreadyOut|[ITEM-A]已于2026-12-17 09:00:00借给张三，尚未归还，离线时不能借出。"} << 0;
        QTest::newRow("lend: out to this very reader")
            << QStringList{"lend ITEM-A 1"}
            << QStringList{"AlreadyOut|[ITEM-A]已于2026-12-17 09:00:00借给张三，未还，不再重复借出。"} << 0;
        // The time in the second answer is Now, taken from the first step's lend, as the snapshot
        // has no loan of ITEM-C.
        QTest::newRow("lend: the scan repeated")
            << QStringList{"lend ITEM-C 2", "lend ITEM-C 2"}
            << QStringList{"Recorded|项目已离线借出，待上传。",
                           "AlreadyOut|[ITEM-C]已于2026-12-18 09:00:00借给李四，未还，不再重复借出。"}
            << 1;
        QTest::newRow("return: one loan, the scan repeated")
            << QStringList{"back ITEM-A", "back ITEM-A"}
            << QStringList{"Recorded|仅1条未还项目，已归还。（离线，待上传）",
                           "AlreadyBack|没查到[项目速查字段][ITEM-A]未还记录。"}
            << 1;
        // Both holders' names contain 张, so the name leaves two readers. S9 matches neither, yet
        // the choice stays open and S3 can still be picked. That leaves S1's loan alone, so the
        // last scan needs no choice: two entries in all.
        QTest::newRow("return: namesakes narrowed by name, then by code")
            << QStringList{"back ITEM-B", "narrow name 张", "narrow code S9", "narrow code S3", "back ITEM-B"}
            << QStringList{"Choose|此项目查到2条未还记录。", "Choose|此项目查到2名读者的未还记录。",
                           "NoReader|此项目没查到读者[用户速查字段][S9]的未还记录。",
                           "Recorded|1条未还项目+读者，已归还。（离线，待上传）",
                           "Recorded|仅1条未还项目，已归还。（离线，待上传）"}
            << 2;
        QTest::newRow("return: only by the item's code")
            << QStringList{"identifier ITEM-A"} << QStringList{"NotByCode|离线工作时只能按项目速查字段归还。"} << 0;
        QTest::newRow("return: an item the snapshot does not know, the scan repeated")
            << QStringList{"back ITEM-Z", "back ITEM-Z"}
            << QStringList{"Recorded|离线数据中无此项目的未还记录，已记下，服务器恢复后核对",
                           "AlreadyBack|没查到[项目速查字段][ITEM-Z]未还记录。"}
            << 1;
        // The journaled return must not block a later lend of the same item, and both entries are
        // kept.
        QTest::newRow("return: an item the snapshot does not know, then lent")
            << QStringList{"back ITEM-Z", "lend ITEM-Z 2"}
            << QStringList{"Recorded|离线数据中无此项目的未还记录，已记下，服务器恢复后核对",
                           "Recorded|项目已离线借出，待上传。"}
            << 2;
    }
    void scans_come_to() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, answers);
        QFETCH(int, journaled);
        // One store per row, named after its tag, so entries journaled by one row cannot change
        // the answers of the next.
        const QString path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".db");
        LocalStore store(path);
        store.createIfMissing();
        OfflineBook book(store);
        OfflineDesk desk(book);
        const Snapshot snapshot = demoSnapshot();
        const OfflineDesk::Clock clock{Now, 0, 0};

        QStringList got;
        for (const QString &step : steps) {
            // Words are split at single spaces, so no item, id or value in a step may contain one.
            const QStringList words = step.split(' ');
            const QString address = QStringLiteral("http://10.0.0.5:30303");
            if (words[0] == QStringLiteral("lend")) {
                const OfflineDesk::Lend lent =
                    desk.lend(snapshot, address, words[1], panelReader(snapshot, words[2]), "陈静", clock);
                got << outcomeName(lent.outcome) + '|' + lent.message;
                continue;
            }
            OfflineDesk::Return back;
            // "narrow" works on the choice left open by an earlier "back", which is why one desk
            // serves the whole row. Any first word other than "lend", "narrow" or "back" is taken
            // as a return by 项目标识.
            if (words[0] == QStringLiteral("narrow"))
                back = desk.narrow(snapshot, address, words[1] == "code" ? "用户速查字段" : "姓名", words[2], "陈静",
                                   clock);
            else
                back = desk.takeBack(snapshot, address, words[0] == "back" ? "项目速查字段" : "项目标识", words[1],
                                     "陈静", clock);
            // A step that leaves message empty is judged by its foundMessage.
            got << outcomeName(back.outcome) + '|' + (back.message.isEmpty() ? back.foundMessage : back.message);
        }
        QCOMPARE(got, answers);
        QCOMPARE(int(store.journalOffline().size()), journaled);
    }

    // What a lend and a return by code leave in the journal for the upload: the reader by id, the
    // operator, the snapshot's server and the address it was reached at, and a clock set back
    // before the snapshot (no answer from the server in this run).
    void the_journal_holds_what_the_upload_needs() {
        LocalStore store(dir.filePath(QStringLiteral("journal.db")));
        store.createIfMissing();
        OfflineBook book(store);
        OfflineDesk desk(book);
        const Snapshot snapshot = demoSnapshot();
        // 07:50, ten minutes before the snapshot was taken at 08:00.
        const QDateTime setBack = QDateTime::fromMSecsSinceEpoch(snapshot.takenMs).addSecs(-600);

        const OfflineDesk::Lend lent =
            desk.lend(snapshot, "http://10.0.0.5:30303", "ITEM-C", panelReader(snapshot, "3"), "陈静", {setBack, 0, 0});
        QCOMPARE(lent.record.value(LendItemCode), QStringLiteral("ITEM-C"));
        QCOMPARE(lent.record.value(LendReaderCode), QStringLiteral("S3"));
        QCOMPARE(lent.record.value(LendTime), setBack.toString("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(lent.record.value(LendIdentifier), QString());
        const OfflineDesk::Return back =
            desk.takeBack(snapshot, "http://10.0.0.5:30303", "项目速查字段", "ITEM-Z", "陈静", {Now, 0, 0});
        QCOMPARE(back.logLine, QStringLiteral("归还：[2026-12-18 09:00:00]ITEM-Z,,"));

        const std::vector<JournalEntry> entries = store.journalOffline();
        QCOMPARE(int(entries.size()), 2);
        // The entries are expected in the order they were recorded: the lend first, then the
        // return.
        QCOMPARE(entries[0].id, lent.entryId);
        QCOMPARE(entries[1].id, back.entryId);
        for (const JournalEntry &entry : entries) {
            // The snapshot's server name and the address differ on purpose, so swapping the two
            // fields would fail here.
            QCOMPARE(entry.server, snapshot.server);
            QCOMPARE(entry.address, QStringLiteral("http://10.0.0.5:30303"));
            QCOMPARE(entry.operatorName, QStringLiteral("陈静"));
            QCOMPARE(entry.state, JournalPending);
        }
        const std::optional<OfflineScan> lend = offlineScan(entries[0]);
        QVERIFY(lend);
        // The name alone would fit reader 1 as well; only the id tells which 张三 borrowed.
        QCOMPARE(lend->readerId, QStringLiteral("3"));
        QCOMPARE(lend->name, QStringLiteral("张三"));
        QVERIFY(lend->clockJumped);
        const std::optional<OfflineScan> byCode = offlineScan(entries[1]);
        QVERIFY(byCode && byItemOnly(*byCode));
        // This return was stamped 09:00, after the snapshot, so the flag is set per entry and not
        // for the whole journal.
        QVERIFY(!byCode->clockJumped);
    }

    // Unknown and empty ids must give no reader, and a reader's code must not be accepted in place
    // of the id.
    void a_template_user_is_found_by_id_only() {
        const Snapshot snapshot = demoSnapshot();
        QCOMPARE(OfflineDesk::readerById(snapshot, "3")->code, QStringLiteral("S3"));
        QVERIFY(!OfflineDesk::readerById(snapshot, "9"));
        QVERIFY(!OfflineDesk::readerById(snapshot, QString()));
        QVERIFY(!OfflineDesk::readerById(snapshot, "S3")); // a code is no id
    }
};

// No application object is created, which is enough here as nothing shows a window or runs an
// event loop.
QTEST_APPLESS_MAIN(OfflineStepsTest)
#include "tst_offlinesteps.moc"
