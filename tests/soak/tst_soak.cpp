// A desk's day, compressed: 2,000 lend-and-return cycles through the window against the reference
// server (reader lookup by code, lend by an item scan, return by one scan), sounds going to the
// recording fakes. Every lend must make exactly one record and every return close exactly that one;
// nothing else in the database changes, and the desk's memory stays flat once it has warmed up.
#include "support/DeskFixture.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QFile>
#include <QTextDocument>
#include <QtTest>

#include <malloc.h>

#include <algorithm>
#include <set>

#if defined(__SANITIZE_ADDRESS__)
#define DESK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DESK_UNDER_ASAN 1
#endif
#endif

using desk::test::DeskFixture;

namespace {

constexpr int Cycles = 2000;
constexpr int WarmUp = 200;
// Resident growth allowed from the end of the warm-up to the end of the run. The two logs grow by
// one line per lend and per return as the desk means them to (about 1.5 kB a cycle with their
// layout, some 3 MB over 1,800 cycles), and the server's page cache in this process fills up to
// its 2 MB. Objects kept per cycle (three selection models per grid refill) cost about 27 kB a
// cycle, close to 50 MB over the run.
constexpr double AllowedGrowthMiB = 8.0;

const QString Reader = QStringLiteral("S2023004"); // 陈晨, a student who may borrow
const QString ReaderName = QStringLiteral("陈晨");

double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Every object the window owns, widgets and the grids' models and selection models among them.
int windowObjects(const DeskFixture &f) {
    return int(f.window()->findChildren<QObject *>().size());
}

// Bytes the allocator has handed out and not had back (glibc), in MiB.
double heapInUseMiB() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// As an event loop would between two scans: repaints, and the grids' old models deleted.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void scan(QLineEdit *field, const QString &code) {
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(field, code);
    QTest::keyClick(field, Qt::Key_Return);
}

std::string allRecordsUpTo(const DeskFixture &f, long long lastId) {
    return f.server.queryText(
        "select json_group_array(json_array(id,项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,状态,"
        "借出管理员,借出时间,归还管理员,归还时间)) from jieyue where id <= ?",
        Json::array({lastId}));
}

} // namespace

class SoakTest : public QObject {
    Q_OBJECT

private slots:
    void lendAndReturnCycles() {
        DeskFixture f;
        f.show();
        QVERIFY(f.connectAndLogin(QStringLiteral("admin")));
        f.server.setRecording(false);
        auto &sounds = f.fakes.sound->events;

        // Valid items on no open loan, each the only one with its code, lent in turn.
        const Json free = Json::parse(f.server.queryText(
            "select json_group_array(条码) from (select 条码 from item where 有效='1' and 条码 not in "
            "(select 项目速查字段 from jieyue where 状态='1') group by 条码 having count(*)=1 order by 条码 limit 5)"));
        QCOMPARE(int(free.size()), 5);
        QStringList items;
        for (const Json &code : free)
            items << QString::fromStdString(code.get<std::string>());

        const long long lastId = std::stoll(f.server.queryText("select max(id) from jieyue"));
        const int recordsBefore = std::stoi(f.server.queryText("select count(*) from jieyue"));
        const std::string oldRecords = allRecordsUpTo(f, lastId);
        const QStringList cycleSounds = {QStringLiteral("say:") + ReaderName, QStringLiteral("mp3:lib/kejie.mp3"),
                                         QStringLiteral("mp3:lib/jiechu.mp3"), QStringLiteral("mp3:lib/guihuan.mp3")};

        std::vector<long long> lentIds;
        double residentAfterWarmUp = 0, heapAfterWarmUp = 0;
        int objectsAfterWarmUp = 0;
        QElapsedTimer clock;
        clock.start();
        qint64 measuredFrom = 0;
        for (int cycle = 0; cycle < Cycles; ++cycle) {
            const QString item = items[cycle % items.size()];
            sounds.clear();

            f->tabs->setCurrentIndex(5);
            scan(f->txtReaderCode, Reader);
            QCOMPARE(f->tbReaderKejie->text(), QStringLiteral("可借"));
            scan(f->txtSelItem, item);
            QCOMPARE(f->lbJiechuTishi->text(), QStringLiteral("项目首条已借出。"));
            // The grid shows the newest record: the one just written.
            const QAbstractItemModel *newest = f->dataGridSelItem_2->model();
            QVERIFY(newest && newest->rowCount() == 1);
            const long long lent = newest->index(0, 0).data().toLongLong();
            QVERIFY2(lent > (lentIds.empty() ? lastId : lentIds.back()), qPrintable(QString::number(lent)));
            lentIds.push_back(lent);

            f->tabs->setCurrentIndex(6);
            scan(f->txtItemSCZDgh, item);
            QCOMPARE(f->lbguihuanTishi->text(), QStringLiteral("仅1条未还项目，已归还。"));
            QCOMPARE(f->tbJiluId->text().toLongLong(), lent);
            QCOMPARE(sounds, cycleSounds);
            settle();

            if (cycle + 1 == WarmUp) {
                residentAfterWarmUp = residentMiB();
                heapAfterWarmUp = heapInUseMiB();
                objectsAfterWarmUp = windowObjects(f);
                measuredFrom = clock.elapsed();
            }
        }
        const qint64 elapsed = clock.elapsed();
        const double residentAtEnd = residentMiB();
        const double heapAtEnd = heapInUseMiB();
        const int objectsAtEnd = windowObjects(f);
        const double measuredSeconds = (elapsed - measuredFrom) / 1000.0;

        qInfo("soak: %d cycles in %.1f s, %.2f ms per cycle (%.2f ms after the warm-up)", Cycles, elapsed / 1000.0,
              double(elapsed) / Cycles, measuredSeconds * 1000.0 / (Cycles - WarmUp));
        qInfo("soak: resident %.1f MiB after %d cycles, %.1f MiB after %d (%+.2f MiB)", residentAfterWarmUp, WarmUp,
              residentAtEnd, Cycles, residentAtEnd - residentAfterWarmUp);
        qInfo("soak: heap in use %.1f MiB after %d cycles, %.1f MiB after %d (%+.2f MiB)", heapAfterWarmUp, WarmUp,
              heapAtEnd, Cycles, heapAtEnd - heapAfterWarmUp);
        qInfo("soak: the window owns %d objects after %d cycles, %d after %d", objectsAfterWarmUp, WarmUp, objectsAtEnd,
              Cycles);

        // Exactly one record per lend, each closed by its return; the older records untouched.
        QCOMPARE(std::stoi(f.server.queryText("select count(*) from jieyue")), recordsBefore + Cycles);
        QCOMPARE(allRecordsUpTo(f, lastId), oldRecords);
        const std::set<long long> distinct(lentIds.begin(), lentIds.end());
        QCOMPARE(int(distinct.size()), Cycles);
        QCOMPARE(
            f.server.queryText("select group_concat(id) from (select id from jieyue where id > ? order by id)",
                               Json::array({lastId})),
            f.server.queryText("select group_concat(value) from json_each(?)", Json::array({Json(lentIds).dump()})));
        const std::string newer = "from jieyue where id > ? and ";
        QCOMPARE(f.server.queryText("select count(*) " + newer +
                                        "状态='0' and 归还管理员='admin' and 归还时间<>'' and "
                                        "借出管理员='admin' and 姓名='陈晨'",
                                    Json::array({lastId})),
                 std::to_string(Cycles));
        QCOMPARE(f.server.queryText("select count(*) from jieyue where 状态='1' and 姓名='陈晨'"), std::string("0"));
        QCOMPARE(f->txtJiechuJilu->document()->blockCount(), Cycles);
        QCOMPARE(f->txtGuihuanJilu->document()->blockCount(), Cycles);
        QVERIFY(f.fakes.dialogs->shown.empty());

        // Each cycle refills the grids; whatever a refill makes must go with the next one.
        QCOMPARE(objectsAtEnd, objectsAfterWarmUp);
#ifndef DESK_UNDER_ASAN
        QVERIFY2(residentAtEnd - residentAfterWarmUp < AllowedGrowthMiB,
                 qPrintable(QStringLiteral("resident memory grew by %1 MiB").arg(residentAtEnd - residentAfterWarmUp)));
#endif
    }
};

QTEST_MAIN(SoakTest)
#include "tst_soak.moc"
