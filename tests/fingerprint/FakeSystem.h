#pragma once

#include "fingerprint/USBPermissionManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace desk::test {

// Records every command instead of running it; `answer` decides what each one did (default: all
// succeed). For pkexec it keeps the script's text and rights as they were when pkexec would run it.
class RecordingRunner : public CommandRunner {
public:
    struct Call {
        QString program;
        QStringList arguments;
        bool capture = false;
        QString script;
        QFile::Permissions scriptPermissions;

        QString line() const { return (QStringList{program} + arguments).join(QLatin1Char(' ')); }
    };

    CommandResult run(const QString &program, const QStringList &arguments, bool capture,
                      const LateOutcome &late = {}) override {
        Call call{program, arguments, capture, {}, {}};
        if (program == QLatin1String("pkexec") && arguments.size() == 1) {
            QFile file(arguments.first());
            if (file.open(QIODevice::ReadOnly))
                call.script = QString::fromUtf8(file.readAll());
            call.scriptPermissions = file.permissions();
        }
        calls.push_back(call);
        const CommandResult result = answer ? answer(call) : succeeded();
        // Kept only while its process would still run, as the real runner keeps it.
        this->late = result.outOfReach ? late : LateOutcome();
        return result;
    }

    static CommandResult succeeded(int exitCode = 0, const QString &standardError = QString()) {
        CommandResult result;
        result.started = result.finished = true;
        result.exitCode = exitCode;
        result.standardError = standardError;
        return result;
    }

    QStringList lines() const {
        QStringList result;
        for (const Call &call : calls)
            result << call.line();
        return result;
    }

    std::vector<Call> calls;
    std::function<CommandResult(const Call &)> answer;
    LateOutcome late; // of the last call: what an out-of-reach answer's process reports when it ends
};

// Runs a pkexec script as pkexec would, but without root: bash with a PATH that holds nothing but
// stand-ins for udevadm and usermod, which log their arguments (and fail when told to).
class ScriptSandbox {
public:
    ScriptSandbox() {
        if (!dir_.isValid() || !QDir(dir_.path()).mkdir(QStringLiteral("bin")))
            throw std::runtime_error("cannot make the script sandbox");
        for (const char *name : {"udevadm", "usermod"}) {
            QFile stub(bin() + QLatin1Char('/') + QLatin1String(name));
            stub.open(QIODevice::WriteOnly);
            stub.write(QStringLiteral("#!/bin/sh\n"
                                      "echo \"%1 $*\" >> '%2'\n"
                                      "if [ -e '%3/fail-%1' ]; then echo \"%1 failed\" >&2; exit 1; fi\n")
                           .arg(QLatin1String(name), logPath(), dir_.path())
                           .toUtf8());
            stub.close();
            stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    void fail(const QString &command) {
        QFile marker(dir_.path() + QStringLiteral("/fail-") + command);
        marker.open(QIODevice::WriteOnly);
    }

    // The answer of "pkexec <script>": the script's own exit status and output.
    CommandResult run(const RecordingRunner::Call &call) const {
        // Refuses anything that could reach the machine's own udev rules.
        if (call.script.contains(QLatin1String("/etc/")))
            throw std::runtime_error("the script names /etc");
        QProcess bash;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), bin());
        bash.setProcessEnvironment(environment);
        bash.start(QStringLiteral("/bin/bash"), {call.arguments.first()});
        CommandResult result;
        result.started = bash.waitForStarted(10000);
        result.finished = result.started && bash.waitForFinished(10000);
        if (!result.finished) {
            bash.kill();
            bash.waitForFinished(1000);
            return result;
        }
        result.exitCode = bash.exitCode();
        result.standardOutput = QString::fromUtf8(bash.readAllStandardOutput());
        result.standardError = QString::fromUtf8(bash.readAllStandardError());
        return result;
    }

    QStringList log() const {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString bin() const { return dir_.path() + QStringLiteral("/bin"); }
    QString logPath() const { return dir_.path() + QStringLiteral("/commands.log"); }

    QTemporaryDir dir_;
};

// Catches what is written to standard output while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~ConsoleCapture() { std::cout.rdbuf(previous_); }
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    QStringList lines() const {
        return QString::fromStdString(buffer_.str()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    std::stringstream buffer_;
    std::streambuf *previous_;
};

// True when `wanted` appear in `lines` in this order (other lines may come between).
inline bool inOrder(const QStringList &lines, const QStringList &wanted) {
    int next = 0;
    for (const QString &line : lines)
        if (next < wanted.size() && line == wanted[next])
            ++next;
    return next == wanted.size();
}

} // namespace desk::test
