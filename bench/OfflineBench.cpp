// Working offline against the reference server on loopback (large demo, its own process, with
// 3,000 more readers so that 5,000 readers and 100,000 records are kept): the snapshot's refresh
// time and size, an offline desk cycle (reader scan judged from the snapshot, item scan journaled),
// and the upload of the scans once the server is used again. Cues and speech go to recording fakes.
// Usage: bench_offline [scans]
#include "BenchSupport.h"

#include "app/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <sqlite3.h>

#include <cstdio>
#include <memory>

namespace {

void scan(QLineEdit *field, const QString &code) {
    field->setFocus(Qt::OtherFocusReason);
    // Text left from the previous scan would otherwise run into the new code.
    field->clear();
    QTest::keyClicks(field, code);
    QTest::keyClick(field, Qt::Key_Return);
}

// Runs one statement on the server's file; the first column of the first row as text.
QString sql(const QString &path, const char *statement) {
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    // The server process has the same file open, so a lock it holds is waited for, up to 10
    // seconds, instead of failing at once.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt *stmt = nullptr;
    QString result;
    // An INSERT is carried out by this single step, which then reports no row, so the result is
    // empty. A statement that fails also gives an empty string. The text is copied here because
    // sqlite3_finalize frees SQLite's own buffer.
    if (sqlite3_prepare_v2(db, statement, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

} // namespace

// Prepares the database directly in the server's file, picks one reader and the items, then drives
// the window through refresh, offline scans and upload in that order. The picks come before the
// first scan because each item has to be free when its turn comes.
int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const int scans = argc > 1 ? std::atoi(argv[1]) : 1000;

    bench::ServerProcess server(QStringLiteral("large"));
    if (server.address().isEmpty())
        return 1;
    const QString db = server.databasePath();
    // The first statement copies up to 2,000 readers under an X prefix; the second tops up with Y
    // copies until 5,000 are valid, so the order matters. With 4,000 valid after the first, the
    // second may add 1,000. max(0, ...) is needed because SQLite reads a negative LIMIT as no
    // limit. Names are copied unchanged; only the code and user name get the prefix.
    for (const char *copy : {"INSERT INTO users (姓名,编号,部门,用户名,性别,类别,查阅次数,有效,图片,序号,权限) SELECT 姓名, "
                             "'X'||编号, 部门, 'x'||用户名, 性别, 类别, 查阅次数, '1', 图片, 序号, 1 FROM users "
                             "WHERE 权限=1 AND 编号 NOT LIKE 'X%' LIMIT 2000",
                             "INSERT INTO users (姓名,编号,部门,用户名,性别,类别,查阅次数,有效,图片,序号,权限) SELECT 姓名, "
                             "'Y'||编号, 部门, 'y'||用户名, 性别, 类别, 查阅次数, '1', 图片, 序号, 1 FROM users "
                             "WHERE 权限=1 AND 编号 NOT LIKE 'X%' LIMIT max(0, 5000 - (SELECT count(*) FROM users "
                             "WHERE 有效='1'))"})
        sql(db, copy);
    // Counted after the copies, so the printed figures describe the data that the snapshot is made
    // from.
    const QString readers = sql(db, "SELECT count(*) FROM users WHERE 有效='1'");
    const QString open = sql(db, "SELECT count(*) FROM jieyue WHERE 状态='1'");
    const QString records = sql(db, "SELECT count(*) FROM jieyue");
    // Loans are matched by name, so the chosen reader has no open loan under that name. The same
    // reader is used for every cycle.
    const QString teacher = sql(db, "SELECT 编号 FROM users u WHERE 类别='教师' AND 有效='1' AND 权限=1 AND NOT EXISTS "
                                    "(SELECT 1 FROM jieyue WHERE 状态='1' AND 姓名=u.姓名) ORDER BY id LIMIT 1");
    // Takes at most `scans` codes that belong to exactly one valid item and are on no open loan,
    // joined by spaces into the single value sql() can return. Each code is scanned once, so no
    // cycle meets an item lent by an earlier one. SkipEmptyParts makes an empty result an empty
    // list rather than one blank code.
    const QStringList items =
        sql(db, QStringLiteral("SELECT group_concat(条码, ' ') FROM (SELECT 条码 FROM item i WHERE 有效='1' AND "
                               "NOT EXISTS (SELECT 1 FROM jieyue WHERE 状态='1' AND 项目速查字段=i.条码) GROUP BY 条码 "
                               "HAVING count(*)=1 ORDER BY min(id) LIMIT %1)")
                    .arg(scans)
                    .toUtf8()
                    .constData())
            .split(QLatin1Char(' '), Qt::SkipEmptyParts);

    bench::LoggedInDesk desk;
    if (!desk.open(server.address()))
        return 1;
    MainWindow &w = *desk.window;
    desk::test::FakeSeams &fakes = desk.fakes;
    const desk::test::TempRunDir &run = desk.run;

    std::vector<double> refresh;
    QElapsedTimer timer;
    for (int i = 0; i < 5; ++i) {
        timer.start();
        // A failed refresh ends the run, so the median is always over five successful ones.
        if (!w.refreshSnapshot())
            return 1;
        refresh.push_back(timer.nsecsElapsed() / 1e6);
    }
    // Measured before going offline, so the journaled scans are not part of the size.
    const qint64 storeBytes = QFileInfo(run.storePath()).size();
    std::printf("snapshot: %s valid readers, %s open of %s records; refresh median %.0f ms (min %.0f, max %.0f); "
                "store file %.1f MiB\n",
                qPrintable(readers), qPrintable(open), qPrintable(records), bench::median(refresh),
                *std::min_element(refresh.begin(), refresh.end()), *std::max_element(refresh.begin(), refresh.end()),
                double(storeBytes) / (1024 * 1024));

    w.tabs->setCurrentIndex(5);
    w.btOffline->click();
    // The click alone doesn't prove the switch; without this check the scans could be timed in
    // online mode.
    if (!w.offline)
        return 1;
    std::vector<double> cycles;
    int lent = 0;
    for (const QString &item : items) {
        // Pending events of the previous cycle are handled before the timer starts, so they don't
        // count towards this one.
        bench::settle();
        timer.start();
        scan(w.txtReaderCode, teacher);
        scan(w.txtSelItem, item);
        cycles.push_back(timer.nsecsElapsed() / 1e6);
        // The comparison adds 1 only when the label shows the exact offline-lent message, so lent
        // may be lower than the number of cycles.
        lent += w.lbJiechuTishi->text() == QStringLiteral("项目已离线借出，待上传。");
    }
    std::printf("offline desk cycle (reader scan + item scan, journaled before the cue): median %.1f ms over %d "
                "(first %.1f ms, last %.1f ms); %d lent\n",
                bench::median(cycles), int(cycles.size()), cycles.front(), cycles.back(), lent);

    // Queues the answer for the confirmation before the click that asks for it.
    fakes.dialogs->answers = {true};
    const double cpu = bench::cpuSeconds();
    timer.start();
    w.btOffline->click(); // back online: confirm once, upload in capture order
    // Taken straight after click() returns, so the figure covers the work done within that call.
    const double uploadMs = timer.nsecsElapsed() / 1e6;
    const double uploadCpu = (bench::cpuSeconds() - cpu) * 1e3;
    // max(1, lent) avoids dividing by zero when nothing was lent; 1,000 entries in 12,000 ms print
    // as 12.0 s and 12.0 ms each. The line ends with the text of the last dialog shown, if there
    // was one.
    std::printf("upload of %d entries: %.1f s (%.1f ms each; the desk's own processor time %.0f ms); %s\n", lent,
                uploadMs / 1000, uploadMs / std::max(1, lent), uploadCpu,
                fakes.dialogs->shown.empty() ? "" : qPrintable(fakes.dialogs->shown.back().text));
    return 0;
}
