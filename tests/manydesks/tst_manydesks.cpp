// Six desks, each on its own connection, journal and thread, lend and take back the same items for
// the same readers against one reference server, through a relay that loses, cuts or garbles a
// share of the write replies and answers a share of the questions after them with silence or the
// empty answers "[]" and null. Items pass from desk to desk: in every round each desk lends one
// item, and the next desk takes it back. One desk is restarted half-way: its connection and
// journal are made anew on the same store file. Each desk does with a scan what the window does
// (settle its journal, the open-record check, the write) and tries a step again while it ends
// without a record, as an operator would. In the end every lend made exactly one record, every
// return closed exactly that record, and each desk's journal agrees with the server.
#include "desk/Lending.h"
#include "desk/ReaderLookup.h"
#include "desk/ReconciledWrite.h"
#include "desk/Returns.h"
#include "desk/WriteJournal.h"
#include "server/QueryText.h"
#include "server/ServerConnection.h"
#include "support/FaultProxy.h"
#include "support/ServerFixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <map>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using desk::test::FaultProxy;
using Fault = FaultProxy::Fault;

namespace {

constexpr int Desks = 6;
constexpr int Rounds = 20;
constexpr int RestartedDesk = 2;
constexpr int MaxTries = 400; // per step (a waiting write is asked again every 25 ms)
const QString Server = QStringLiteral("manydesks");

const QString CodeColumn = QStringLiteral("条码");

QString itemCode(int item) {
    return QStringLiteral("MD%1").arg(item, 8, 10, QLatin1Char('0'));
}

// The item a desk lends in a round, and the reader it lends to: every item and every reader
// passes through every desk.
int itemOf(int desk, int round) {
    return (desk + round) % Desks;
}
int readerOf(int desk, int round) {
    return (desk + 2 * round) % Desks;
}

desk::ReaderFields reader(int index) {
    return {QStringLiteral("MDR%1").arg(index), QStringLiteral("mdr%1").arg(index),
            QStringLiteral("多台读者%1").arg(index), QStringLiteral("测试部")};
}

// Three desks share one operator, three another: one operator at several desks at once.
QString operatorOf(int desk) {
    return desk % 2 == 0 ? QStringLiteral("admin") : QStringLiteral("desk");
}

QDateTime now() {
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
}

// Every desk waits here for the others, so a round's returns come after all its lends.
class Barrier {
public:
    explicit Barrier(int count) : count_(count) {}
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const int generation = generation_;
        if (++waiting_ == count_) {
            waiting_ = 0;
            ++generation_;
            changed_.notify_all();
            return;
        }
        changed_.wait(lock, [&] { return generation != generation_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_;
    int waiting_ = 0;
    int generation_ = 0;
};

struct DeskRun {
    QString storePath;
    int lendTries = 0;
    int returnTries = 0;
    int waits = 0;
    QStringList failures;
};

// One desk: its connection, its journal on its own store file, its operator.
struct Desk {
    int index;
    QString base;
    desk::LocalStore store;
    std::unique_ptr<desk::ServerConnection> connection;
    std::unique_ptr<desk::WriteJournal> journal;

    Desk(int i, QString address, const QString &storePath) : index(i), base(std::move(address)), store(storePath) {
        store.createIfMissing();
    }

    // A start of the desk program: nothing of the last run but the store file.
    bool start() {
        // Short limits, so a silent answer costs a second; a busy machine that is slower than that
        // only makes more writes wait, which the desk settles as ever.
        connection = std::make_unique<desk::ServerConnection>(desk::TimeLimits{5000, 1});
        journal = std::make_unique<desk::WriteJournal>(store, [] { return QDateTime::currentMSecsSinceEpoch(); });
        for (int tries = 0; tries < 50; ++tries) {
            try {
                if (desk::hasRows(connection->selectusersByPassword(base, operatorOf(index), QStringLiteral("demo"))))
                    return true;
            } catch (const std::exception &) {
            }
        }
        return false;
    }
};

enum class Step { Done, Again, Wrong };

// A lend as the window makes it, from the item scan to the write.
Step lendOnce(Desk &d, const QStringList &record, QString &wrong) {
    const desk::ServerConnection::Step step{*d.connection};
    const desk::WriteJournal::Settling settling = d.journal->settle(*d.connection, d.base, Server);
    for (const auto &settled : settling.settled)
        if (settled.written && settled.entry.kind == QStringLiteral("lend") &&
            desk::sameLend(desk::WriteJournal::lendRecord(settled.entry), record))
            return Step::Done;
    if (settling.waiting)
        return Step::Again;
    const desk::Json open = d.connection->select2(
        d.base, desk::openItemRecordsQuery(record[desk::LendIdentifier], record[desk::LendItemCode]));
    desk::requireTable(open, "open records");
    if (desk::hasRows(open)) {
        if (desk::valueText(open.at(1).at(1)) == record[desk::LendReaderCode])
            return Step::Done; // the earlier lend of this scan, settled by another way
        wrong = QStringLiteral("%1 is out to %2").arg(record[desk::LendItemCode], desk::valueText(open.at(1).at(1)));
        return Step::Wrong;
    }
    return d.journal->lend(*d.connection, d.base, Server, record).outcome == desk::WriteOutcome::Written ? Step::Done
                                                                                                          : Step::Again;
}

// A return by one scan of the item.
Step returnOnce(Desk &d, const QString &code, QString &wrong) {
    const desk::ServerConnection::Step step{*d.connection};
    const desk::WriteJournal::Settling settling = d.journal->settle(*d.connection, d.base, Server);
    for (const auto &settled : settling.settled)
        if (settled.written && settled.entry.kind == QStringLiteral("return") && settled.entry.item == code)
            return Step::Done;
    if (settling.waiting)
        return Step::Again;
    const desk::Json open = d.connection->select2(d.base, desk::openRecordsQuery(QStringLiteral("项目速查字段"), code));
    desk::requireTable(open, "open records");
    if (!desk::hasRows(open)) {
        wrong = QStringLiteral("%1 is not out").arg(code);
        return Step::Wrong;
    }
    if (open.size() > 2) {
        wrong = QStringLiteral("%1 is out on %2 open records").arg(code).arg(open.size() - 1);
        return Step::Wrong;
    }
    const desk::ReturnRecord record = desk::returnRecord(open.at(1));
    const QString time = desk::timeText(now());
    return d.journal->giveBack(*d.connection, d.base, Server, desk::returnValues(operatorOf(d.index), time, record.id),
                               desk::returnLogData(time, record), record.readerName)
                       .outcome == desk::WriteOutcome::Written
               ? Step::Done
               : Step::Again;
}

bool tryStep(DeskRun &run, int &tries, const std::function<Step(QString &)> &step, const QString &what) {
    for (int attempt = 0; attempt < MaxTries; ++attempt) {
        ++tries;
        QString wrong;
        try {
            switch (step(wrong)) {
            case Step::Done:
                return true;
            case Step::Wrong:
                run.failures << what + QStringLiteral(": ") + wrong;
                return false;
            case Step::Again:
                ++run.waits;
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
                break;
            }
        } catch (const std::exception &) {
        }
    }
    run.failures << what + QStringLiteral(": no end after %1 tries").arg(MaxTries);
    return false;
}

void runDesk(int index, const QString &base, Barrier &barrier, DeskRun &run) {
    Desk d(index, base, run.storePath);
    const desk::ItemColumns columns{CodeColumn, QStringLiteral("资产编号"), {QStringLiteral("名称")}};
    bool working = d.start();
    if (!working)
        run.failures << QStringLiteral("desk %1 could not log in").arg(index);
    for (int round = 0; round < Rounds; ++round) {
        if (working && index == RestartedDesk && round == Rounds / 2) {
            working = d.start(); // killed and started again: its unsettled writes wait in the store
            if (!working)
                run.failures << QStringLiteral("desk %1 could not log in after its restart").arg(index);
        }
        const QString code = itemCode(itemOf(index, round));
        if (working)
            working = tryStep(
                run, run.lendTries,
                [&](QString &wrong) {
                    const desk::Json items =
                        d.connection->select2(base, desk::itemsByCodeQuery(columns, CodeColumn, code));
                    if (!desk::hasRows(items))
                        return Step::Again;
                    const QStringList record = desk::itemLend(desk::itemFromRow(items.at(1)),
                                                              reader(readerOf(index, round)), operatorOf(index), now());
                    return lendOnce(d, record, wrong);
                },
                QStringLiteral("desk %1 lends %2 in round %3").arg(index).arg(code).arg(round));
        barrier.wait();
        // The next desk takes back what this one lent.
        const QString back = itemCode(itemOf((index + Desks - 1) % Desks, round));
        if (working)
            working = tryStep(
                run, run.returnTries, [&](QString &wrong) { return returnOnce(d, back, wrong); },
                QStringLiteral("desk %1 takes back %2 in round %3").arg(index).arg(back).arg(round));
        barrier.wait();
    }
    // The day ends with nothing waiting: the last writes are settled too.
    if (working)
        tryStep(
            run, run.lendTries,
            [&](QString &) {
                return d.journal->settle(*d.connection, base, Server).waiting ? Step::Again : Step::Done;
            },
            QStringLiteral("desk %1 settles its journal").arg(index));
}

} // namespace

class ManyDesksTest : public QObject {
    Q_OBJECT

private slots:
    void everyScanMakesOneRecordAndTheJournalsAgree() {
        ServerFixture server;
        FaultProxy proxy(server.port());
        server.setRecording(false);
        for (int item = 0; item < Desks; ++item)
            server.execute("insert into item (条码,名称,类别,资产编号,有效) values (?,?,'测试','MD-ZC','1')",
                           Json::array({itemCode(item).toStdString(),
                                        QStringLiteral("多台测试物品%1").arg(item).toStdString()}));
        const std::int64_t lastId = std::stoll(server.queryText("select max(id) from jieyue"));
        const std::string allBefore = "select group_concat(row, ';') from (select id || 状态 || 归还时间 as row from "
                                      "jieyue where id <= ? order by id)";
        const std::string before = server.queryText(allBefore, Json::array({lastId}));

        // A share of the writes fail, and of the questions asked about them. Each armed fault
        // fires once, at about the nth matching request counted from now.
        const std::string lendCheck = "select id from jieyue where 项目速查字段=?";
        const std::string returnCheck = "select id from jieyue where id=? and 状态=?";
        const std::string openCheck = "select id,用户速查字段";
        const Fault writeFaults[] = {Fault::LoseReply, Fault::CloseMidReply, Fault::Status500, Fault::LoseReply,
                                     Fault::NotJson,   Fault::CloseMidReply, Fault::Hang,      Fault::Status500};
        int armed = 0;
        for (int i = 0; i < 16; ++i) {
            const Fault fault = writeFaults[i % 8];
            proxy.arm("/insert2", fault, 2 + 3 * i);
            proxy.arm("/update2", fault, 3 + 3 * i);
            armed += 2;
        }
        const struct {
            Fault fault;
            const char *body;
        } checkFaults[] = {{Fault::Status500, ""}, {Fault::NoRowsAs, "[]"},       {Fault::Hang, ""},
                           {Fault::NoRowsAs, "null"}, {Fault::CloseMidReply, ""}, {Fault::NoRowsAs, "[]"}};
        for (int i = 0; i < 6; ++i) {
            proxy.arm("/select2", checkFaults[i].fault, 1 + 2 * i, lendCheck, checkFaults[i].body);
            proxy.arm("/select2", checkFaults[(i + 3) % 6].fault, 1 + 2 * i, returnCheck, checkFaults[(i + 3) % 6].body);
            armed += 2;
        }
        for (int i = 0; i < 4; ++i) {
            proxy.arm("/select2", i % 2 ? Fault::NoRowsAs : Fault::Hang, 5 + 9 * i, openCheck, "null");
            ++armed;
        }

        QTemporaryDir stores;
        QElapsedTimer clock;
        clock.start();
        Barrier barrier(Desks);
        std::vector<DeskRun> runs(Desks);
        std::vector<std::thread> desks;
        for (int index = 0; index < Desks; ++index) {
            runs[index].storePath = stores.path() + QStringLiteral("/desk%1/lib/dagldb_c.db").arg(index);
            desks.emplace_back(runDesk, index, proxy.address(), std::ref(barrier), std::ref(runs[index]));
        }
        for (std::thread &thread : desks)
            thread.join();
        const qint64 elapsed = clock.elapsed();

        int lendTries = 0, returnTries = 0, waits = 0;
        for (const DeskRun &run : runs) {
            QVERIFY2(run.failures.isEmpty(), qPrintable(run.failures.join(QStringLiteral("; "))));
            lendTries += run.lendTries;
            returnTries += run.returnTries;
            waits += run.waits;
        }

        // Every lend made exactly one record, of its desk's reader and operator, closed by the
        // next desk; in the order of the rounds.
        int checked = 0;
        for (int item = 0; item < Desks; ++item) {
            const Json rows = Json::parse(server.queryText(
                "select json_group_array(json_array(用户速查字段, 借出管理员, 状态, 归还管理员, length(归还时间))) from "
                "(select * from jieyue where 项目速查字段=? order by id)",
                Json::array({itemCode(item).toStdString()})));
            QCOMPARE(int(rows.size()), Rounds);
            for (int round = 0; round < Rounds; ++round) {
                const int lender = (item - round % Desks + Desks) % Desks;
                const Json expected = Json::array({reader(readerOf(lender, round)).quickLookupValue.toStdString(),
                                                   operatorOf(lender).toStdString(), "0",
                                                   operatorOf((lender + 1) % Desks).toStdString(), 19});
                QCOMPARE(QString::fromStdString(rows[round].dump()), QString::fromStdString(expected.dump()));
                ++checked;
            }
        }
        QCOMPARE(server.queryText("select count(*) from jieyue where id > ?", Json::array({lastId})),
                 std::to_string(Desks * Rounds));
        QCOMPARE(server.queryText(allBefore, Json::array({lastId})), before);

        // Each desk's journal agrees with the server: nothing open, and every write it holds as
        // written is there, every one it holds as not written is not. Two tries of one lend in the
        // same second ask the same question, so they are counted together: as many rows as
        // written entries.
        int entries = 0, writtenLends = 0, writtenReturns = 0, notWritten = 0;
        desk::ServerConnection asker;
        const QString direct = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
        for (const DeskRun &run : runs) {
            const desk::LocalStore store(run.storePath);
            QVERIFY(store.journalOpen().empty());
            std::map<std::string, std::pair<int, desk::QueryRequest>> written;
            for (const desk::JournalEntry &entry : store.journal()) {
                ++entries;
                const bool isLend = entry.kind == QStringLiteral("lend");
                const desk::QueryRequest check =
                    isLend ? desk::lendCheckQuery(desk::WriteJournal::lendRecord(entry))
                           : desk::returnCheckQuery(desk::WriteJournal::returnValues(entry));
                const bool isWritten = entry.state == desk::JournalWritten;
                QVERIFY(isWritten || entry.state == desk::JournalNotWritten);
                auto &slot = written.emplace(check.selStr + check.selParams.dump(), std::make_pair(0, check)).first->second;
                slot.first += isWritten;
                if (isWritten)
                    ++(isLend ? writtenLends : writtenReturns);
                else
                    ++notWritten;
            }
            for (const auto &[key, slot] : written) {
                const desk::Json rows = asker.select2(direct, slot.second);
                QCOMPARE(int(rows.size()) - 1, slot.first);
            }
        }
        QCOMPARE(writtenLends, Desks * Rounds);
        QCOMPARE(writtenReturns, Desks * Rounds);

        qInfo("%d desks, %d rounds each, desk %d restarted: %d of %d armed faults fired; %d lend and %d return "
              "tries (%d waits) for %d lends and returns; %d journal entries, %d of them not written; %d records "
              "checked; %lld ms",
              Desks, Rounds, RestartedDesk, proxy.fired(), armed, lendTries, returnTries, waits, Desks * Rounds,
              entries, notWritten, checked, elapsed);
        QVERIFY(proxy.fired() >= armed * 3 / 4);
    }
};

QTEST_GUILESS_MAIN(ManyDesksTest)
#include "tst_manydesks.moc"
