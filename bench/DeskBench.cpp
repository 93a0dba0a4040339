// The desk's answer to a scan against the reference server on loopback (small demo, its own
// process): a full lending cycle (reader lookup by code, then an item code that the first-row
// option lends at once) and a return by one scan of the item code. Cues and speech go to recording
// fakes, so no sound is made. A second pass through a counting relay tells how many requests and
// TCP connections one cycle and one return use, and keeps the requests they sent: a bare libcurl
// client then replays exactly those requests against the same server, cycle and return in turn,
// which is the floor the desk's figures are compared with. Usage: bench_desk [cycles]
#include "BenchSupport.h"

#include "app/MainWindow.h"
#include "server/ServerConnection.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTextDocument>

#include <curl/curl.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <strings.h>

namespace {

// A scanner types codes key by key and ends them with Return.
void scan(QLineEdit *field, const QString &code) {
    field->setFocus(Qt::OtherFocusReason);
    field->clear();
    QTest::keyClicks(field, code);
    QTest::keyClick(field, Qt::Key_Return);
}

using Desk = bench::LoggedInDesk;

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

// The desk's requests sent again by libcurl alone: the same methods, targets, headers and bodies,
// one kept connection, and a fresh one where the desk opened one (its writes). The only change is
// the record id of a return, taken from the reply to its first request as the desk does.
class BareReplay {
public:
    BareReplay(std::string base, std::vector<bench::CapturedRequest> cycle, std::vector<bench::CapturedRequest> back)
        : base_(std::move(base)), cycle_(std::move(cycle)), back_(std::move(back)) {
        curl_ = curl_easy_init();
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_MAXCONNECTS, 1L);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &BareReplay::append);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply_);
        // The return's update and its record query name the record closed; the replay names the
        // one its own lend made.
        for (bench::CapturedRequest &request : back_) {
            if (request.target == "/update2") {
                updateBody_ = desk::Json::parse(request.body);
                capturedId_ = updateBody_["selParams"][3];
            }
        }
    }
    ~BareReplay() { curl_easy_cleanup(curl_); }

    bool valid() const { return !cycle_.empty() && !back_.empty() && !capturedId_.is_null(); }

    void cycle() {
        for (const bench::CapturedRequest &request : cycle_)
            send(request, request.body);
    }
    void giveBack() {
        desk::Json id;
        for (const bench::CapturedRequest &request : back_) {
            if (id.is_null()) {
                send(request, request.body);
                const desk::Json table = desk::Json::parse(reply_);
                if (!desk::hasRows(table))
                    throw std::runtime_error("the replayed return found no open record");
                id = table[1][0];
                continue;
            }
            desk::Json body = desk::Json::parse(request.body);
            desk::Json &params = body["selParams"];
            for (desk::Json &param : params)
                if (param == capturedId_)
                    param = id;
            send(request, body.dump());
        }
    }

private:
    static size_t append(char *data, size_t size, size_t count, void *target) {
        static_cast<std::string *>(target)->append(data, size * count);
        return size * count;
    }

    void send(const bench::CapturedRequest &request, const std::string &body) {
        curl_slist *headers = nullptr;
        for (const std::string &header : request.headers)
            if (strncasecmp(header.c_str(), "Host:", 5) != 0 && strncasecmp(header.c_str(), "Content-Length:", 15) != 0)
                headers = curl_slist_append(headers, header.c_str());
        headers = curl_slist_append(headers, "Expect:");
        reply_.clear();
        curl_easy_setopt(curl_, CURLOPT_URL, (base_ + request.target).c_str());
        curl_easy_setopt(curl_, CURLOPT_FRESH_CONNECT, request.freshConnection ? 1L : 0L);
        if (request.method == "POST") {
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(curl_, CURLOPT_COPYPOSTFIELDS, body.c_str());
        } else {
            curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
        const CURLcode result = curl_easy_perform(curl_);
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(headers);
        if (result != CURLE_OK || status != 200)
            throw std::runtime_error("replayed " + request.target + ": " + curl_easy_strerror(result) + ", status " +
                                     std::to_string(status));
    }

    std::string base_;
    std::vector<bench::CapturedRequest> cycle_, back_;
    CURL *curl_ = nullptr;
    std::string reply_;
    desk::Json updateBody_, capturedId_;
};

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
    const double deskCycle = bench::median(figures.cycles), deskReturn = bench::median(figures.returns);
    std::printf(
        "desk cycle (reader %s, first-row lend of %s): median %.2f ms (desk cpu %.2f ms) over %d cycles (%d lent)"
        "   goal <= 2 x the bare replay below\n",
        Reader, qPrintable(item), deskCycle, bench::median(figures.cycleCpu), cycles, figures.lent);
    std::printf("return by one scan: median %.2f ms (desk cpu %.2f ms) over %d returns (%d returned)   goal <= 3 ms\n",
                deskReturn, bench::median(figures.returnCpu), cycles, figures.returned);

    // The same steps through the counting relay: requests and connections of one cycle and one return.
    bench::CountingRelay relay(server.port());
    Desk counted;
    if (!counted.open(QStringLiteral("http://127.0.0.1:%1").arg(relay.port()))) {
        std::cerr << "bench_desk: could not log in through the relay\n";
        return 1;
    }
    MainWindow &c = *counted.window;
    QElapsedTimer timer;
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
    const std::vector<bench::CapturedRequest> cycleRequests = relay.captured();
    relay.reset();
    c.tabs->setCurrentIndex(6);
    bench::settle();
    scan(c.txtItemSCZDgh, item);
    bench::settle();
    std::printf("one return: %d requests, %d new TCP connections\n", relay.requests(), relay.connections());
    const std::vector<bench::CapturedRequest> returnRequests = relay.captured();
    for (const auto *requests : {&cycleRequests, &returnRequests})
        for (const bench::CapturedRequest &request : *requests)
            std::printf("    %s %s%s\n", request.method.c_str(), request.target.c_str(),
                        request.freshConnection ? " (new connection)" : "");
    std::fflush(stdout);

    // The same requests from a bare client, straight to the server: cycle and return in turn.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    BareReplay replay(server.address().toStdString(), cycleRequests, returnRequests);
    if (!replay.valid()) {
        std::cerr << "bench_desk: the requests of a cycle and a return were not captured\n";
        return 1;
    }
    std::vector<double> replayCycles, replayReturns;
    try {
        for (int i = 0; i < cycles + 10; ++i) {
            timer.start();
            replay.cycle();
            const double cycleMs = timer.nsecsElapsed() / 1e6;
            timer.start();
            replay.giveBack();
            const double returnMs = timer.nsecsElapsed() / 1e6;
            if (i >= 10) { // the first ten warm up like the desk's
                replayCycles.push_back(cycleMs);
                replayReturns.push_back(returnMs);
            }
        }
    } catch (const std::exception &error) {
        std::cerr << "bench_desk: " << error.what() << "\n";
        return 1;
    }
    const double bareCycle = bench::median(replayCycles), bareReturn = bench::median(replayReturns);
    std::printf("bare replay of the same requests: cycle median %.2f ms, return median %.2f ms over %d of each\n",
                bareCycle, bareReturn, cycles);
    std::printf("desk / bare replay: cycle %.2f x (goal <= 2), return %.2f x\n", deskCycle / bareCycle,
                deskReturn / bareReturn);
    std::fflush(stdout);
    counted.window.reset();
    desk.window.reset();
    return 0;
}
