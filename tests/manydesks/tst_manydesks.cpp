// Six desks, each on its own connection and thread, lend and return their own readers' items in a
// loop against one reference server, through a relay that loses, cuts or garbles a share of
// the write replies and of the questions asked after them. Each desk does what the window does
// with a scan (the item lookup, the lend, the return lookup, the return) and tries a step again
// while it ends without a record, as an operator would. In the end every lend made exactly one
// record, every return closed exactly that record, and the lending table holds nothing else.
#include "desk/Lending.h"
#include "desk/ReconciledWrite.h"
#include "desk/Returns.h"
#include "server/QueryText.h"
#include "server/ServerConnection.h"
#include "support/FaultProxy.h"
#include "support/ServerFixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

using desk::test::FaultProxy;
using Fault = FaultProxy::Fault;

namespace {

constexpr int Desks = 6;
constexpr int Cycles = 25;
constexpr int MaxTries = 25; // per step; a step that needs more is a fault of the desk

const QString CodeColumn = QStringLiteral("条码");

QString itemCode(int desk, int cycle) {
    return QStringLiteral("MD%1%2").arg(desk).arg(cycle, 7, 10, QLatin1Char('0'));
}

desk::ReaderFields reader(int desk) {
    return {QStringLiteral("MDR%1").arg(desk), QStringLiteral("mdr%1").arg(desk),
            QStringLiteral("多台读者%1").arg(desk), QStringLiteral("测试部")};
}

// Three desks share one operator, three another: one operator at several desks at once.
QString operatorOf(int desk) {
    return desk % 2 == 0 ? QStringLiteral("admin") : QStringLiteral("desk");
}

QDateTime now() {
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
}

struct DeskRun {
    int lendTries = 0;
    int returnTries = 0;
    int unsettledLeft = 0;
    QStringList failures;
};

// One desk's day: every cycle one lend and its return, each tried again until it is done.
void runDesk(int desk, const QString &base, DeskRun &run) {
    // The desk's own limits: a busy machine (six logins hashing at once) is never taken for a fault.
    desk::ServerConnection server;
    desk::LendWriter writer;
    const desk::ItemColumns columns{CodeColumn, QStringLiteral("资产编号"), {QStringLiteral("名称")}};
    const QString operatorName = operatorOf(desk);
    auto fail = [&run](const QString &what) { run.failures << what; };
    try {
        // The login may meet a refused connection too: the desk's operator logs in again.
        bool loggedIn = false;
        for (int tries = 0; !loggedIn && tries < MaxTries; ++tries) {
            try {
                loggedIn = desk::hasRows(server.selectusersByPassword(base, operatorName, QStringLiteral("demo")));
            } catch (const std::exception &) {
            }
        }
        if (!loggedIn)
            return fail(QStringLiteral("desk %1 could not log in").arg(desk));

        for (int cycle = 0; cycle < Cycles; ++cycle) {
            const QString code = itemCode(desk, cycle);
            bool lent = false;
            for (int tries = 0; !lent && tries < MaxTries; ++tries) {
                ++run.lendTries;
                try {
                    const desk::Json items = server.select2(base, desk::itemsByCodeQuery(columns, CodeColumn, code));
                    if (!desk::hasRows(items))
                        continue;
                    const QStringList record =
                        desk::itemLend(desk::itemFromRow(items.at(1)), reader(desk), operatorName, now());
                    lent = writer.lend(server, base, record).outcome == desk::WriteOutcome::Written;
                } catch (const std::exception &) {
                }
            }
            if (!lent)
                return fail(QStringLiteral("desk %1 could not lend %2").arg(desk).arg(code));

            bool returned = false;
            for (int tries = 0; !returned && tries < MaxTries; ++tries) {
                ++run.returnTries;
                try {
                    const desk::Json open =
                        server.select2(base, desk::openRecordsQuery(QStringLiteral("项目速查字段"), code));
                    if (!open.is_array())
                        continue;
                    if (open.size() == 1) { // an earlier try closed it after all
                        returned = true;
                        break;
                    }
                    if (open.size() > 2)
                        return fail(QStringLiteral("%1 is out on %2 open records").arg(code).arg(open.size() - 1));
                    const desk::ReturnRecord record = desk::returnRecord(open.at(1));
                    const desk::Json values = desk::returnValues(operatorName, desk::timeText(now()), record.id);
                    returned = desk::writeReturn(server, base, values) == desk::WriteOutcome::Written;
                } catch (const std::exception &) {
                }
            }
            if (!returned)
                return fail(QStringLiteral("desk %1 could not return %2").arg(desk).arg(code));
        }
        run.unsettledLeft = writer.unsettled();
    } catch (const std::exception &error) {
        fail(QStringLiteral("desk %1: %2").arg(desk).arg(QString::fromUtf8(error.what())));
    }
}

} // namespace

class ManyDesksTest : public QObject {
    Q_OBJECT

private slots:
    void noRecordIsLostOrDoubled() {
        ServerFixture server;
        FaultProxy proxy(server.port());
        server.setRecording(false);
        for (int desk = 0; desk < Desks; ++desk)
            for (int cycle = 0; cycle < Cycles; ++cycle)
                server.execute("insert into item (条码,名称,类别,资产编号,有效) values (?,?,'测试','MD-ZC','1')",
                               Json::array({itemCode(desk, cycle).toStdString(),
                                            QStringLiteral("多台测试物品%1-%2").arg(desk).arg(cycle).toStdString()}));
        const std::int64_t lastId = std::stoll(server.queryText("select max(id) from jieyue"));
        const std::string allBefore = "select group_concat(row, ';') from (select id || 状态 || 归还时间 as row from "
                                      "jieyue where id <= ? order by id)";
        const std::string before = server.queryText(allBefore, Json::array({lastId}));

        // A share of the writes and of the questions after them fail. Each armed fault fires once,
        // at about the nth matching request counted from now.
        const std::string lendCheck = "select id from jieyue where 项目速查字段=?";
        const std::string returnCheck = "select id from jieyue where id=? and 状态=?";
        const Fault writeFaults[] = {Fault::LoseReply, Fault::CloseMidReply, Fault::Status500, Fault::LoseReply,
                                     Fault::NotJson,   Fault::CloseMidReply, Fault::LoseReply, Fault::Status500};
        int armed = 0;
        for (int i = 0; i < 24; ++i) {
            const Fault fault = writeFaults[i % 8];
            proxy.arm("/insert2", fault, 2 + 3 * i);
            proxy.arm("/update2", fault, 3 + 3 * i);
            armed += 2;
        }
        for (int i = 0; i < 6; ++i) {
            proxy.arm("/select2", i % 2 ? Fault::Status500 : Fault::CloseMidReply, 1 + 2 * i, lendCheck);
            proxy.arm("/select2", i % 2 ? Fault::CloseMidReply : Fault::Status500, 1 + 2 * i, returnCheck);
            armed += 2;
        }

        QElapsedTimer clock;
        clock.start();
        std::vector<DeskRun> runs(Desks);
        std::vector<std::thread> desks;
        for (int desk = 0; desk < Desks; ++desk)
            desks.emplace_back(runDesk, desk, proxy.address(), std::ref(runs[desk]));
        for (std::thread &thread : desks)
            thread.join();
        const qint64 elapsed = clock.elapsed();

        int lendTries = 0, returnTries = 0;
        for (const DeskRun &run : runs) {
            QVERIFY2(run.failures.isEmpty(), qPrintable(run.failures.join(QStringLiteral("; "))));
            QCOMPARE(run.unsettledLeft, 0);
            lendTries += run.lendTries;
            returnTries += run.returnTries;
        }

        // Every lend made exactly one record, of its desk's reader and operator, closed by its return.
        int checked = 0;
        for (int desk = 0; desk < Desks; ++desk) {
            for (int cycle = 0; cycle < Cycles; ++cycle) {
                const std::string code = itemCode(desk, cycle).toStdString();
                const std::string op = operatorOf(desk).toStdString();
                QCOMPARE(server.queryText("select count(*) from jieyue where 项目速查字段=?", Json::array({code})),
                         std::string("1"));
                QCOMPARE(
                    server.queryText("select 用户速查字段 || ' ' || 借出管理员 || ' ' || 状态 || ' ' || 归还管理员 "
                                     "|| ' ' || length(归还时间) from jieyue where 项目速查字段=?",
                                     Json::array({code})),
                    reader(desk).quickLookupValue.toStdString() + " " + op + " 0 " + op + " 19");
                ++checked;
            }
        }
        // Nothing else: no other new record, and the records from before untouched.
        QCOMPARE(server.queryText("select count(*) from jieyue where id > ?", Json::array({lastId})),
                 std::to_string(Desks * Cycles));
        QCOMPARE(server.queryText(allBefore, Json::array({lastId})), before);

        qInfo("%d desks, %d cycles each: %d of %d armed faults fired, %d lend and %d return tries for %d lends "
              "and returns, %d records checked, %lld ms",
              Desks, Cycles, proxy.fired(), armed, lendTries, returnTries, Desks * Cycles, checked, elapsed);
        QVERIFY(proxy.fired() >= armed * 3 / 4);
    }
};

QTEST_GUILESS_MAIN(ManyDesksTest)
#include "tst_manydesks.moc"
