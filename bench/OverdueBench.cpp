// The overdue tab on the large demo (2,000 readers in 36 classes, 100,000 lending records) in the
// real window: the overdue list from the button to both grids shown, and the per-class export
// (workbook built and saved). Then the same pieces stressed: every one of the 100,000 records
// taken as overdue, decoded and sorted, and written as a workbook with a sheet per class. The
// reference server runs as its own process, so the figures are the desk's (plus its requests).
// Usage: bench_overdue
#include "BenchSupport.h"

#include "app/MainWindow.h"
#include "records/ClassWorkbook.h"
#include "records/OverdueList.h"
#include "server/ServerConnection.h"
#include "support/FakeSeams.h"
#include "support/TempRunDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <memory>

namespace {

template <typename Step> void measure(const char *name, Step step, const char *goal) {
    bench::settleAndTrim();
    bench::resetPeak();
    const double before = bench::memoryMiB().first;
    const double cpuBefore = bench::cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    const QString result = step();
    QCoreApplication::processEvents();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double cpu = bench::cpuSeconds() - cpuBefore;
    bench::settleAndTrim();
    const auto [after, peak] = bench::memoryMiB();
    std::printf("%-40s %7.3f s (desk cpu %.3f s)   memory +%.0f MiB (peak +%.0f MiB)   %s   %s\n", name, seconds, cpu,
                after - before, peak - before, qPrintable(result), goal);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SDL_AUDIODRIVER", "dummy");
    QApplication app(argc, argv);

    QElapsedTimer timer;
    timer.start();
    bench::ServerProcess server("large");
    if (server.address().isEmpty()) {
        std::cerr << "bench_overdue: the server did not start\n";
        return 1;
    }
    std::printf("large demo made and served in %.1f s\n", timer.nsecsElapsed() / 1e9);

    desk::test::TempRunDir run;
    desk::test::writeStore(run.storePath(), {server.address(), "", "1", "1", "1", "0", "非库摘要"});
    desk::test::FakeSeams fakes;
    auto window = std::make_unique<MainWindow>(nullptr, fakes.seams());
    MainWindow &w = *window;
    w.show();
    w.btoutwebip->click();
    w.tbCUsername->setText("admin");
    w.tbCPassword->setText("demo");
    w.btCDenglu->click();
    if (w.lbDenglu->text().isEmpty()) {
        std::cerr << "bench_overdue: could not log in\n";
        return 1;
    }
    w.tabs->setCurrentIndex(8);
    bench::settle();

    // Warm once, then the figure.
    w.btOverdueList->click();
    measure(
        "overdue list (button to grids shown)",
        [&] {
            w.btOverdueList->click();
            w.dataGridOverdue->viewport()->repaint();
            return QStringLiteral("%1 rows, %2 classes")
                .arg(w.dataGridOverdue->model()->rowCount())
                .arg(w.dataGridOverdueClasses->model()->rowCount());
        },
        "goal <= 0.5 s");

    QTemporaryDir out;
    const QString target = out.filePath("overdue.xlsx");
    measure(
        "per-class export (button to file saved)",
        [&] {
            fakes.dialogs->answers = {true};
            fakes.dialogs->saveNames = {target};
            w.btOverdueExport->click();
            return QStringLiteral("%1 KB").arg(QFileInfo(target).size() / 1024);
        },
        "goal <= 0.5 s");

    // Stressed: all 100,000 records as if every one were overdue.
    desk::Json table;
    measure(
        "  stress: fetch 100,000 records",
        [&] {
            table = w.sessn->select2(
                w.ipport, desk::query("select id,部门,姓名,用户速查字段,项目标识,项目摘要,借出时间 from jieyue",
                                      desk::Json::array()));
            return QStringLiteral("%1 rows").arg(table.size() - 1);
        },
        "");
    std::vector<desk::OverdueRecord> records;
    measure(
        "  stress: decode and sort 100,000",
        [&] {
            records = desk::overdueRecords(table, QDate::currentDate());
            return QStringLiteral("%1 classes").arg(desk::overdueClasses(records).size());
        },
        "goal <= 0.5 s");
    table = desk::Json();
    const QString stressed = out.filePath("all.xlsx");
    measure(
        "  stress: per-class workbook, 100,000",
        [&] {
            desk::classWorkbook(records).saveAs(stressed);
            return QStringLiteral("%1 KB").arg(QFileInfo(stressed).size() / 1024);
        },
        "goal <= 2.0 s");
    return 0;
}
