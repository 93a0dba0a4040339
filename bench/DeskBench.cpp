// The desk's answer to a scan against the reference server on loopback (small demo, its own
// process): a full lending cycle (reader lookup by code, then an item code that the first-row
// option lends at once) and a return by one scan of the item code. Cues and speech go to recording
// fakes, so no sound is made. A second pass through a counting relay tells how many requests and
// TCP connections one cycle and one return use. Usage: bench_desk [cycles]
#include "BenchSupport.h"

#include "app/MainWindow.h"
#include "server/ServerConnection.h"
#include "support/FakeSeams.h"
#include "support/TempRunDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTextDocument>

#include <cstdio>
#include <iostream>
#include <memory>

namespace {

// A scanner types codes key by key and ends them with Return.
void scan(QLineEdit *field, const QString &code) {
    field->setFocus(Qt::OtherFocusReason);
    field->clear();
    QTest::keyClicks(field, code);
    QTest::keyClick(field, Qt::Key_Return);
}

struct Desk {
    desk::test::TempRunDir run;
    desk::test::FakeSeams fakes;
    std::unique_ptr<MainWindow> window;

    bool open(const QString &address) {
        desk::test::writeStore(run.storePath(), {address, "", "1", "1", "1", "0", "非库摘要"});
        window = std::make_unique<MainWindow>(nullptr, fakes.seams());
        MainWindow &w = *window;
        w.show();
        w.btoutwebip->click();
        w.tbCUsername->setText("admin");
        w.tbCPassword->setText("demo");
        w.btCDenglu->click();
        bench::settle();
        return !w.lbDenglu->text().isEmpty();
    }
};

constexpr const char *Reader = "S2023004";

struct Figures {
    std::vector<double> cycles, returns;       // wall time, ms
    std::vector<double> cycleCpu, returnCpu;   // the desk's own processor time, ms
    int lent = 0, returned = 0;
};

// One lend and one return of the item, timed apart; the keystrokes are part of each figure.
Figures run(MainWindow &w, const QString &item, int cycles) {
    Figures figures;
    QElapsedTimer timer;
    for (int i = 0; i < cycles; ++i) {
        w.tabs->setCurrentIndex(5);
        bench::settle();
        double cpu = bench::cpuSeconds() * 1e3;
        timer.start();
        scan(w.txtReaderCode, Reader);
        scan(w.txtSelItem, item);
        figures.cycles.push_back(timer.nsecsElapsed() / 1e6);
        figures.cycleCpu.push_back(bench::cpuSeconds() * 1e3 - cpu);
        figures.lent += w.lbJiechuTishi->text() == QStringLiteral("项目首条已借出。");

        w.tabs->setCurrentIndex(6);
        bench::settle();
        const int logged = w.txtGuihuanJilu->document()->blockCount();
        cpu = bench::cpuSeconds() * 1e3;
        timer.start();
        scan(w.txtItemSCZDgh, item);
        figures.returns.push_back(timer.nsecsElapsed() / 1e6);
        figures.returnCpu.push_back(bench::cpuSeconds() * 1e3 - cpu);
        figures.returned += w.txtGuihuanJilu->document()->blockCount() > logged;
    }
    return figures;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SDL_AUDIODRIVER", "dummy");
    QApplication app(argc, argv);
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    bench::ServerProcess server("small");
    if (server.address().isEmpty()) {
        std::cerr << "bench_desk: the server did not start\n";
        return 1;
    }
    Desk desk;
    if (!desk.open(server.address())) {
        std::cerr << "bench_desk: could not log in\n";
        return 1;
    }
    MainWindow &w = *desk.window;
    // An item that is valid, on no open loan and the only one with its code.
    const desk::Json found = w.sessn->select2(
        w.ipport, desk::query("select 条码 from item where 有效='1' and 条码 not in (select 项目速查字段 from jieyue "
                              "where 状态='1') group by 条码 having count(*)=1 order by 条码 limit 1",
                              desk::Json::array()));
    if (!desk::hasRows(found)) {
        std::cerr << "bench_desk: no free item in the demo\n";
        return 1;
    }
    const QString item = QString::fromStdString(found[1][0].get<std::string>());

    run(w, item, 10); // warm-up
    const Figures figures = run(w, item, cycles);
    std::printf(
        "desk cycle (reader %s, first-row lend of %s): median %.2f ms (desk cpu %.2f ms) over %d cycles (%d lent)"
        "   goal <= 10 ms\n",
        Reader, qPrintable(item), bench::median(figures.cycles), bench::median(figures.cycleCpu), cycles, figures.lent);
    std::printf("return by one scan: median %.2f ms (desk cpu %.2f ms) over %d returns (%d returned)   goal <= 5 ms\n",
                bench::median(figures.returns), bench::median(figures.returnCpu), cycles, figures.returned);

    // The same steps through the counting relay: requests and connections of one cycle and one return.
    bench::CountingRelay relay(server.port());
    Desk counted;
    if (!counted.open(QStringLiteral("http://127.0.0.1:%1").arg(relay.port()))) {
        std::cerr << "bench_desk: could not log in through the relay\n";
        return 1;
    }
    MainWindow &c = *counted.window;
    run(c, item, 1);
    const int cycleConnections0 = relay.connections();
    relay.reset();
    c.tabs->setCurrentIndex(5);
    bench::settle();
    scan(c.txtReaderCode, Reader);
    scan(c.txtSelItem, item);
    bench::settle();
    std::printf("one desk cycle: %d requests, %d new TCP connections (%d opened while connecting and logging in)\n",
                relay.requests(), relay.connections(), cycleConnections0);
    relay.reset();
    c.tabs->setCurrentIndex(6);
    bench::settle();
    scan(c.txtItemSCZDgh, item);
    bench::settle();
    std::printf("one return: %d requests, %d new TCP connections\n", relay.requests(), relay.connections());
    std::fflush(stdout);
    counted.window.reset();
    desk.window.reset();
    return 0;
}
