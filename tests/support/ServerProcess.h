#pragma once

// The reference server program as a child process, stopped and started by a test. The test target
// defines DESKSERVER_PROGRAM, the program's path.
#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QThread>

#include <signal.h>

#include <memory>
#include <string>

namespace desk::test {

// The deskserver program as a child process over the fixture's database file and photo folder
// (the fixture's own in-process server stays idle on a port of its own).
class ServerProcess {
public:
    ServerProcess(const std::string &database, const std::string &staticDir)
        : database_(QString::fromStdString(database)), staticDir_(QString::fromStdString(staticDir)) {}
    ~ServerProcess() { stop(SIGKILL); }

    int port() const { return port_; }
    qint64 pid() const { return pid_; }

    // Starts the program on the port (0: a free one) and waits until it listens.
    bool start(int port = 0) {
        // A port just left by a killed server may take a moment to be free again.
        for (int attempt = 0; attempt < 20; ++attempt) {
            process_ = std::make_unique<QProcess>();
            process_->setProcessChannelMode(QProcess::SeparateChannels);
            process_->start(QStringLiteral(DESKSERVER_PROGRAM),
                            {QStringLiteral("--db"), database_, QStringLiteral("--static"), staticDir_,
                             QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port)});
            if (!process_->waitForStarted(10000))
                return false;
            QByteArray out;
            const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
            while (process_->state() == QProcess::Running) {
                process_->waitForReadyRead(200);
                out += process_->readAllStandardOutput();
                const auto match = listening.match(QString::fromUtf8(out));
                if (match.hasMatch()) {
                    port_ = match.captured(1).toInt();
                    pid_ = process_->processId();
                    return true;
                }
            }
            process_->waitForFinished(1000);
            qWarning("deskserver did not start: %s", process_->readAllStandardError().constData());
            QThread::msleep(250);
        }
        return false;
    }

    // Stops the program with the signal and waits until it is gone.
    void stop(int signal) {
        if (!process_ || process_->state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process_->processId()), signal);
        process_->waitForFinished(10000);
    }

    bool running() const { return process_ && process_->state() == QProcess::Running; }

private:
    QString database_;
    QString staticDir_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
    qint64 pid_ = 0;
};

} // namespace desk::test
