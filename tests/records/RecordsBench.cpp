// The records tab on the large demo (2,000 readers, 10,000 items, 100,000 lending records): how long
// the "无字段" query, the two rankings and the xlsx export of the full query take in the real window,
// and how much memory the desk holds. The reference server runs as its own process, so the figures
// are the desk's alone. Usage: records_bench [--check] (--check reads the exported workbook back
// with openpyxl and counts its rows).
#include "app/ResultGrid.h"
#include "records/XlsxReadBack.h"
#include "server/ServerConnection.h"
#include "support/FakeSeams.h"
#include "support/TempRunDir.h"

#include "app/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Resident and peak resident memory of this process in MiB, from /proc/self/status.
std::pair<double, double> memoryMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    double rss = 0, peak = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            rss = std::stod(line.substr(6)) / 1024;
        else if (line.rfind("VmHWM:", 0) == 0)
            peak = std::stod(line.substr(6)) / 1024;
    }
    return {rss, peak};
}

// Lets the peak start again from the current resident size.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

template <typename Step> void measure(const char *name, Step step) {
    settle();
    resetPeak();
    const double before = memoryMiB().first;
    QElapsedTimer timer;
    timer.start();
    const QString result = step();
    const double seconds = timer.nsecsElapsed() / 1e9;
    settle();
    const auto [after, peak] = memoryMiB();
    std::printf("%-28s %7.2f s   rss %6.0f -> %6.0f MiB, peak %6.0f MiB   %s\n", name, seconds, before, after, peak,
                qPrintable(result));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SDL_AUDIODRIVER", "dummy");
    QApplication app(argc, argv);
    const bool check = app.arguments().contains("--check");

    QTemporaryDir serverDir;
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    server.start(QString::fromUtf8(DESKSERVER_PATH),
                 {"--db", serverDir.filePath("demo.db"), "--static", serverDir.filePath("static"), "--listen",
                  "127.0.0.1:0", "--demo", "--demo-size", "large"});
    QString address;
    while (address.isEmpty() && server.waitForReadyRead(120000)) {
        while (server.canReadLine()) {
            const QString line = QString::fromUtf8(server.readLine());
            const auto match = QRegularExpression("listening on (http://\\S+)").match(line);
            if (match.hasMatch())
                address = match.captured(1);
        }
    }
    if (address.isEmpty()) {
        std::cerr << "records_bench: the server did not start\n";
        return 1;
    }
    std::printf("large demo made and served in %.1f s at %s\n", timer.nsecsElapsed() / 1e9, qPrintable(address));

    desk::test::TempRunDir run;
    desk::test::writeStore(run.storePath(), {address, "", "1", "1", "1", "0", "非库摘要"});
    desk::test::FakeSeams fakes;
    auto window = std::make_unique<MainWindow>(nullptr, fakes.seams());
    MainWindow &w = *window;
    w.show();
    w.btoutwebip->click();
    w.tbCUsername->setText("admin");
    w.tbCPassword->setText("demo");
    w.btCDenglu->click();
    if (w.lbDenglu->text().isEmpty()) {
        std::cerr << "records_bench: could not log in\n";
        return 1;
    }
    w.tabs->setCurrentIndex(7);
    settle();
    std::printf("desk logged in: rss %.0f MiB\n", memoryMiB().first);

    // The query's two halves: the request with its decoding, then the grid.
    desk::Json table;
    measure("  fetch (/select2)", [&] {
        table = w.sessn->select2(w.ipport, desk::query("select * from jieyue", desk::Json::array()));
        return QStringLiteral("%1 rows").arg(table.size() - 1);
    });
    measure("  grid fill", [&] {
        desk::showResultTable(w.dataGridJilu, table, &w);
        return QStringLiteral("%1 rows").arg(w.dataGridJilu->model()->rowCount());
    });
    table = desk::Json();
    desk::clearGrid(w.dataGridJilu);
    measure("query 无字段", [&] {
        w.btNoZDSel->click();
        return w.lbJiluTishi->text();
    });
    measure("item ranking (全部)", [&] {
        w.btReduJl->click();
        return w.lbJiluTishi->text();
    });
    measure("reader ranking (全部)", [&] {
        w.btReduJl_2->click();
        return w.lbJiluTishi->text();
    });
    measure("query 无字段 again", [&] {
        w.btNoZDSel->click();
        return w.lbJiluTishi->text();
    });

    QTemporaryDir out;
    const QString target = out.filePath("records.xlsx");
    fakes.dialogs->answers.push_back(true);
    fakes.dialogs->saveNames.push_back(target);
    measure("export of the query", [&] {
        w.btDaochuJl->click();
        return fakes.dialogs->shown.back().text +
               QStringLiteral(" (%1 MB)").arg(QFileInfo(target).size() / 1e6, 0, 'f', 1);
    });

    if (check) {
        timer.restart();
        const auto rows = desk::test::readXlsx(target, true)["count"].get<int>();
        std::printf("openpyxl read %d rows (header included) in %.1f s\n", rows, timer.nsecsElapsed() / 1e9);
    }
    window.reset();
    server.terminate();
    server.waitForFinished(10000);
    return 0;
}
