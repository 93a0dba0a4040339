// Start-up of the desk to its window shown, with no fingerprint reader attached: the program is
// started as a new process each time (as from the launcher), builds the window exactly as
// app/main.cpp does with the production seams, and reports the moment of the window's first paint.
// The figure runs from just before the process is started to that paint. Usage: bench_startup [runs]
#include "BenchSupport.h"

#include "app/Console.h"
#include "app/InputLook.h"
#include "app/MainWindow.h"
#include "app/WindowFit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>

namespace {

double monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Prints the time of the first paint of the window it watches and ends the program.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            std::printf("painted %.3f\n", monotonicMs());
            std::fflush(stdout);
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool seen_ = false;
};

// The reader connection's USB set-up may write to /etc when run as root, as a benchmark may be:
// it is left out here (desk staff run the desk unprivileged, where it changes nothing).
template <typename Seams> auto withoutUsbSetUp(Seams &seams, int) -> decltype(seams.usbPermissions = nullptr, void()) {
    seams.usbPermissions = nullptr;
}
template <typename Seams> void withoutUsbSetUp(Seams &, long) {}

// Copies the run folder's lib/ (cues and the fingerprint engine) into the current folder.
void copyLib(const QDir &from, const QDir &to) {
    to.mkpath(QStringLiteral("."));
    for (const QFileInfo &entry : from.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry.isDir())
            copyLib(QDir(entry.filePath()), QDir(to.filePath(entry.fileName())));
        else
            QFile::copy(entry.filePath(), to.filePath(entry.fileName()));
    }
}

int startOnce(int argc, char **argv) {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(desk::deskFont());
    FirstPaint watcher;
    desk::DeskSeams seams = desk::DeskSeams::production();
    withoutUsbSetUp(seams, 0);
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(nullptr, std::move(seams));
    window->setWindowIcon(QIcon(QStringLiteral("jyxt.ico")));
    desk::hideConsole();
    desk::set_lineedit_focus_style(window.get());
    window->installEventFilter(&watcher);
    window->show();
    const int status = app.exec();
    window.reset();
    return status;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::string(argv[1]) == "--once")
        return startOnce(argc, argv);

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // The desk starts in a run folder of its own laid out as the build's (lib/ with the cues and the
    // engine library); the first start, not counted, makes the local store there.
    QTemporaryDir runFolder;
    copyLib(QDir(QStringLiteral(DESK_RUN_DIR "/lib")), QDir(runFolder.filePath(QStringLiteral("lib"))));
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    std::vector<double> times;
    for (int i = 0; i < runs + 1; ++i) {
        QProcess desk;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("SDL_AUDIODRIVER", "dummy");
        desk.setProcessEnvironment(environment);
        desk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        desk.setWorkingDirectory(runFolder.path());
        const double started = monotonicMs();
        desk.start(self, {"--once"});
        if (!desk.waitForFinished(30000)) {
            std::cerr << "bench_startup: the desk did not start\n";
            return 1;
        }
        const QString output = QString::fromLocal8Bit(desk.readAllStandardOutput());
        const int at = output.indexOf("painted ");
        if (at < 0) {
            std::cerr << "bench_startup: the window was never painted\n" << output.toStdString();
            return 1;
        }
        const double painted = output.mid(at + 8).section('\n', 0, 0).toDouble();
        if (i > 0) // the first start warms the file cache
            times.push_back((painted - started) / 1e3);
    }
    std::printf("start-up to the window shown (no reader attached): median %.3f s over %d starts, min %.3f s, "
                "max %.3f s   goal <= 0.65 s\n",
                bench::median(times), runs, *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()));
    return 0;
}
