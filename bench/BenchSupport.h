#pragma once

// Shared pieces of the benchmark programs: the reference server as a process of its own (so the
// figures are the desk's alone), a desk logged in to it, a timed step with its memory and processor
// time, medians, and a counting relay that tells how many requests and TCP connections the desk used.
#include "app/MainWindow.h"
#include "support/FakeSeams.h"
#include "support/TempRunDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

// Resident and peak resident memory of this process in MiB, from /proc/self/status.
inline std::pair<double, double> memoryMiB() {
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
inline void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs what is pending and deletes what was released.
inline void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Also hands freed memory back to the system, so that the resident size before a step is honest
// (not before timed steps that are repeated: the memory would have to be faulted in again).
inline void settleAndTrim() {
    settle();
    malloc_trim(0);
}

// The process's own processor time in seconds (all threads), which other load hardly moves.
inline double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The reference server with demo data ("small" or "large") on an ephemeral loopback port.
class ServerProcess {
public:
    explicit ServerProcess(const QString &size) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QString::fromUtf8(DESKSERVER_PATH),
                       {"--db", dir_.filePath("demo.db"), "--static", dir_.filePath("static"), "--listen",
                        "127.0.0.1:0", "--demo", "--demo-size", size});
        while (address_.isEmpty() && process_.waitForReadyRead(180000)) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine());
                const auto match = QRegularExpression("listening on (http://\\S+)").match(line);
                if (match.hasMatch())
                    address_ = match.captured(1);
            }
        }
    }
    ~ServerProcess() {
        process_.terminate();
        process_.waitForFinished(10000);
    }
    // "http://127.0.0.1:PORT", empty when the server did not start.
    QString address() const { return address_; }
    // The server's database file (benchmarks may add rows beside it).
    QString databasePath() const { return dir_.filePath("demo.db"); }
    int port() const { return address_.section(':', -1).toInt(); }

private:
    QTemporaryDir dir_;
    QProcess process_;
    QString address_;
};

// The large demo (2,000 readers, 10,000 items, 100,000 lending records) served by its own process;
// prints how long making it took. Null, with a message naming `program`, when it did not start.
std::unique_ptr<ServerProcess> largeDemo(const char *program);

// The desk window on a run folder of its own, its cues, speech and dialogs on recording fakes,
// connected to the server at `address` and logged in as the demo's administrator.
struct LoggedInDesk {
    desk::test::TempRunDir run;
    desk::test::FakeSeams fakes;
    std::unique_ptr<MainWindow> window;

    // False when the login failed.
    bool open(const QString &address);
};

struct Measured {
    double seconds = 0;
    double addedMiB = 0;   // resident after minus before
    double peakMiB = 0;    // peak minus before
    double cpuSeconds = 0; // the desk's own processor time (all threads), which other load hardly moves
};

// Times one step: the step (which returns the text to show beside the figure), a repaint of
// `painted` when given, and the events left pending; then prints the figures on one line, the name
// padded to `width`.
template <typename Step>
Measured measure(const char *name, int width, Step step, const char *goal, QWidget *painted = nullptr) {
    settleAndTrim();
    resetPeak();
    const double before = memoryMiB().first;
    const double cpuBefore = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    const QString result = step();
    if (painted)
        painted->repaint();
    QCoreApplication::processEvents();
    Measured figures;
    figures.seconds = timer.nsecsElapsed() / 1e9;
    figures.cpuSeconds = cpuSeconds() - cpuBefore;
    settleAndTrim();
    const auto [after, peak] = memoryMiB();
    figures.addedMiB = after - before;
    figures.peakMiB = peak - before;
    std::printf("%-*s %7.3f s (desk cpu %.3f s)   memory +%.0f MiB (peak +%.0f MiB)   %s   %s\n", width, name,
                figures.seconds, figures.cpuSeconds, figures.addedMiB, figures.peakMiB, qPrintable(result), goal);
    std::fflush(stdout);
    return figures;
}

// One HTTP request as the desk sent it: the bytes, verbatim, and whether it opened a new TCP
// connection (the desk sends each write on a fresh one).
struct CapturedRequest {
    std::string method, target;               // "POST", "/select2"
    std::vector<std::string> headers;         // "Name: value", as sent (Host and Content-Length too)
    std::string body;
    bool freshConnection = false;
};

// A TCP relay on loopback in front of the server that counts connections and HTTP requests, and
// keeps the requests the desk sent since the last reset.
class CountingRelay {
public:
    explicit CountingRelay(int targetPort);
    ~CountingRelay();
    int port() const { return port_; }
    int connections() const { return connections_; }
    int requests() const { return requests_; }
    void reset() {
        connections_ = 0;
        requests_ = 0;
        std::lock_guard<std::mutex> guard(lock_);
        sent_.clear();
        opened_.clear();
    }
    // The requests sent since the last reset, in the order they were sent (the desk sends one
    // at a time and waits for its reply).
    std::vector<CapturedRequest> captured() const;

private:
    void serve();
    void pump(int from, int to, bool countRequests, int connection);

    int targetPort_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<int> requests_{0};
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> pumps_;
    mutable std::mutex lock_;
    std::vector<std::pair<int, std::string>> sent_; // (connection, bytes) as they came from the desk
    std::vector<int> opened_;                        // connections accepted since the last reset
};

} // namespace bench
