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

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <memory>

namespace {

template <typename Step> void measure(const char *name, Step step, const char *goal) {
    bench::measure(name, 40, step, goal);
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SDL_AUDIODRIVER", "dummy");
    QApplication app(argc, argv);

    const std::unique_ptr<bench::ServerProcess> server = bench::largeDemo("bench_overdue");
    if (!server)
        return 1;
    bench::LoggedInDesk desk;
    if (!desk.open(server->address())) {
        std::cerr << "bench_overdue: could not log in\n";
        return 1;
    }
    MainWindow &w = *desk.window;
    desk::test::FakeSeams &fakes = desk.fakes;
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
