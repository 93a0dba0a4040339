/*
 * Installs the udev rules that open the USB readers to the desk user, either directly as root or
 * by one script run through pkexec. auto_setup_permissions() stops at once when the rules file
 * exists; otherwise it writes the file, reloads udev and adds the user to the group, in that
 * order, or hands the same steps to request_root_setup(). Commands go through the runner in
 * `system_`, whose ProcessRunner splits one time limit between waiting and ending the process.
 * Failures inside the steps become exceptions, which each step catches, prints and turns into
 * false.
 */
#include "fingerprint/USBPermissionManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>

#include <algorithm>
#include <iostream>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace desk {

namespace {

void console(const QString &line) {
    // endl flushes, so this line appears before the output of a child process that writes to the
    // same console next.
    std::cout << line.toStdString() << std::endl;
}

// For messages only: the words are joined without quoting, so an argument holding a space can't be
// told from two arguments.
QString commandLine(const QString &program, const QStringList &arguments) {
    return (QStringList{program} + arguments).join(QLatin1Char(' '));
}

// A single-quoted shell word: nothing inside is expanded; a quote is closed, escaped, reopened.
QString shellQuoted(const QString &text) {
    QString quoted = text;
    // Example: it's becomes 'it'\''s', which the shell reads as three adjoining pieces of one
    // word.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

bool effectiveUserIsRoot() {
#ifdef Q_OS_UNIX
    return geteuid() == 0;
#else
    return false;
#endif
}

// The name the desk user logged in with, not the effective user's.
std::optional<QString> loginName() {
#ifdef Q_OS_UNIX
    char name[256] = {};
    // getlogin_r fails when the process has no login terminal or the name doesn't fit the buffer;
    // both cases, like an empty name, end as no value.
    if (getlogin_r(name, sizeof name) == 0 && name[0] != '\0')
        return QString::fromLocal8Bit(name);
#endif
    return std::nullopt;
}

} // namespace

bool ProcessRunner::signalProcess(qint64 pid) {
#ifdef Q_OS_UNIX
    // A process that pkexec has turned into root's refuses the signal (EPERM); one already gone is ended.
    return ::kill(pid_t(pid), SIGTERM) == 0 || errno != EPERM;
#else
    Q_UNUSED(pid)
    return true; // QProcess::kill below ends it
#endif
}

CommandResult ProcessRunner::run(const QString &program, const QStringList &arguments, bool capture,
                                 const LateOutcome &late) {
    // The whole run, ending included, stays within the limit: the last part of it (at most 2 s) is
    // kept for ending the process.
    const int endingMs = std::min(2000, timeLimitMs_ / 2);
    // All waits below are measured on this one clock. With a limit of 30000 ms, endingMs is 2000:
    // the program has until 28000 to finish, until 29000 after the signal and until 30000 after
    // the kill. With a limit of 1000 the marks are 500, 750 and 1000.
    QElapsedTimer clock;
    clock.start();
    CommandResult result;
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(capture ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
    process->start(program, arguments);
    if (!process->waitForStarted(timeLimitMs_ - endingMs)) {
        result.errorText = process->errorString();
        // Not running means the start itself failed, for instance because the program doesn't
        // exist, so there is nothing to end.
        if (process->state() == QProcess::NotRunning)
            return result;
        process->kill(); // still starting at the limit
        process->waitForFinished(endingMs);
        return result;
    }
    result.started = true;
    // Clamped at 0 because QProcess takes a negative timeout as "wait without limit".
    const auto remaining = [&](qint64 until) { return int(std::max<qint64>(0, until - clock.elapsed())); };
    const auto collect = [capture](QProcess &finished, CommandResult &into) {
        into.finished = true;
        // A crashed process has no meaningful exit code; -1 keeps it from passing as success,
        // while `finished` is still true.
        into.exitCode = finished.exitStatus() == QProcess::NormalExit ? finished.exitCode() : -1;
        if (capture) {
            into.standardOutput = QString::fromLocal8Bit(finished.readAllStandardOutput());
            into.standardError = QString::fromLocal8Bit(finished.readAllStandardError());
        }
    };

    // waitForFinished also returns false for a process that has already ended, so the state is
    // checked too; otherwise a quick command could be taken for one that ran over the limit.
    if (process->waitForFinished(remaining(timeLimitMs_ - endingMs)) || process->state() == QProcess::NotRunning) {
        collect(*process, result);
        return result;
    }

    bool stopped = false;
    // When the signal is refused, `stopped` stays false and no time is spent waiting; the process
    // is then treated as out of reach, as is one that outlives the kill.
    if (ender_(process->processId())) {
        stopped = process->waitForFinished(remaining(timeLimitMs_ - endingMs / 2));
        if (!stopped) {
            process->kill();
            stopped = process->waitForFinished(remaining(timeLimitMs_));
        }
    }
    const QString limit = QString::number(timeLimitMs_ / 1000.0);
    if (stopped) {
        // A program that catches SIGTERM and exits by itself counts as a normal exit as well, so
        // its status is reported instead of `ended`.
        if (process->exitStatus() == QProcess::NormalExit) {
            // It ended on its own just as the limit passed: its own status stands.
            collect(*process, result);
            return result;
        }
        result.ended = true;
        result.errorText =
            QStringLiteral("%1 did not finish within %2 s and was ended").arg(commandLine(program, arguments), limit);
        return result;
    }

    // Beyond reach: leave it running and report its outcome when it ends. Destroying a QProcess that
    // still runs would wait for it, so the object lives until then (or is left behind at exit).
    result.outOfReach = true;
    result.errorText = QStringLiteral("%1 was still running after %2 s and may not be ended by the desk; it "
                                      "goes on and is no longer waited for")
                           .arg(commandLine(program, arguments), limit);
    QProcess *orphan = process.release();
    QObject::connect(orphan, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), orphan,
                     [orphan, late, collect] {
                         CommandResult outcome;
                         outcome.started = true;
                         collect(*orphan, outcome);
                         // Deferred, because this runs inside a signal of the very object being
                         // deleted. Its deletion also drops the copy of `late` and whatever that
                         // holds, such as the script file of request_root_setup().
                         orphan->deleteLater();
                         // An exception must not travel out of a slot into Qt's event loop.
                         try {
                             if (late)
                                 late(outcome);
                         } catch (const std::exception &error) {
                             std::cerr << "late command outcome: " << error.what() << std::endl;
                         }
                     });
    return result;
}

QString udevRulesText() {
    static const char *const devices[][2] = {{"0453", "9005"}, {"2009", "7638"}, {"2109", "7638"}, {"0483", "5720"},
                                             {"2012", "2011"}, {"0483", "5721"}, {"2B41", "0301"}, {"2B41", "0101"}};
    // The first rule starts at column 0, the following ones after 12 spaces, and the text ends
    // with 12 spaces and no newline. setup_udev_rules() and the root script both write it exactly
    // so.
    const QString indent(12, QLatin1Char(' '));
    QString text;
    bool first = true;
    for (const auto &device : devices) {
        if (!first)
            text += indent;
        first = false;
        text += QStringLiteral("SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"%1\", ATTRS{idProduct}==\"%2\", "
                               "GROUP=\"users\", MODE=\"0660\", TAG+=\"uaccess\"\n")
                    .arg(QLatin1String(device[0]), QLatin1String(device[1]));
    }
    return text + indent;
}

QString rootSetupScript(const QString &rulesText, const QString &rulesPath, const QString &loginName) {
    // One arg() call fills all four markers in a single pass, so a "%1" inside a value is not
    // replaced again; '%s' has no digit and is left for printf, which writes the text without
    // adding a newline.
    return QStringLiteral("#!/bin/bash\n"
                          "set -e\n"
                          "printf '%s' %1 > %2\n"
                          "udevadm control --reload\n"
                          "udevadm trigger\n"
                          "usermod -a -G users %3\n"
                          "echo %4\n")
        .arg(shellQuoted(rulesText), shellQuoted(rulesPath), shellQuoted(loginName),
             shellQuoted(QStringLiteral("USB权限设置完成")));
}

USBPermissionManager::System USBPermissionManager::realSystem() {
    System system;
    system.rulesPath = QString::fromLatin1(RulesPath);
    system.runner = std::make_shared<ProcessRunner>();
    system.effectiveUserIsRoot = &effectiveUserIsRoot;
    system.loginName = &loginName;
    system.scriptFolder = QDir::tempPath();
    return system;
}

std::unique_ptr<USBPermissionManager> USBPermissionManager::makeReal() {
    return std::make_unique<USBPermissionManager>(realSystem());
}

// Members are initialised in the order of their declaration: the path is copied out of `system`
// before the last initialiser moves it away. Keep `system_` declared after the two public fields.
USBPermissionManager::USBPermissionManager(System system)
    : udev_rules_path(system.rulesPath), udev_rules_content(udevRulesText()), system_(std::move(system)) {}

bool USBPermissionManager::auto_setup_permissions() {
    if (is_udev_rules_configured()) {
        console(QStringLiteral("✅ USB权限规则已配置"));
        return true;
    }
    console(QStringLiteral("🔧 检测到USB权限未设置，开始自动配置..."));
    if (!check_root()) {
        console(QStringLiteral("❌ 需要root权限，正在请求权限..."));
        return request_root_setup();
    }
    // && stops at the first failing step, which has already printed its own reason.
    if (setup_udev_rules() && reload_udev_rules() && add_user_to_users_group()) {
        console(QStringLiteral("🎉 USB权限设置完成！请重新插拔设备或重启电脑"));
        return true;
    }
    return false;
}

// Only the existence of the file counts; its content is not compared with `udev_rules_content`.
bool USBPermissionManager::is_udev_rules_configured() const {
    return QFileInfo::exists(udev_rules_path);
}

bool USBPermissionManager::check_root() const {
    // An unset function counts as not being root, which leads to the pkexec route.
    return system_.effectiveUserIsRoot && system_.effectiveUserIsRoot();
}

bool USBPermissionManager::setup_udev_rules() {
    QFile file(udev_rules_path);
    const QByteArray content = udev_rules_content.toUtf8();
    // write() may only fill QFile's buffer; flush() hands the bytes to the system, so that a full
    // disk is noticed here. The file closes on return, before udev is told to read it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size() ||
        !file.flush()) {
        console(QStringLiteral("❌ 创建规则文件失败:") + file.errorString());
        return false;
    }
    console(QStringLiteral("✅ udev规则文件已创建:") + udev_rules_path);
    return true;
}

void USBPermissionManager::runChecked(const QString &program, const QStringList &arguments) {
    if (!system_.runner)
        throw std::runtime_error("no command runner");
    const CommandResult result = system_.runner->run(program, arguments, false);
    // A command out of reach has `finished` false as well, so it is a failure here; no late
    // outcome is asked for.
    if (!result.started || !result.finished)
        throw std::runtime_error(result.errorText.toStdString());
    if (result.exitCode != 0)
        throw std::runtime_error(QStringLiteral("%1 exited with status %2")
                                     .arg(commandLine(program, arguments))
                                     .arg(result.exitCode)
                                     .toStdString());
}

bool USBPermissionManager::reload_udev_rules() {
    try {
        // The reload must come first: trigger replays the device events, and readers already
        // plugged in get the new rights only if udev knows the new rules by then.
        runChecked(QStringLiteral("udevadm"), {QStringLiteral("control"), QStringLiteral("--reload")});
        runChecked(QStringLiteral("udevadm"), {QStringLiteral("trigger")});
    } catch (const std::exception &error) {
        console(QStringLiteral("❌ 重新加载udev规则失败:") + QString::fromStdString(error.what()));
        return false;
    }
    console(QStringLiteral("✅ udev规则已重新加载"));
    return true;
}

bool USBPermissionManager::add_user_to_users_group() {
    try {
        const std::optional<QString> name = system_.loginName ? system_.loginName() : std::nullopt;
        if (!name)
            throw std::runtime_error("cannot determine the login name");
        // Without -a, usermod -G would replace the user's supplementary groups instead of adding
        // one.
        runChecked(QStringLiteral("usermod"),
                   {QStringLiteral("-a"), QStringLiteral("-G"), QStringLiteral("users"), *name});
        console(QStringLiteral("✅ 用户%1已添加到users组").arg(*name));
        return true;
    } catch (const std::exception &error) {
        console(QStringLiteral("❌ 添加用户到组失败:") + QString::fromStdString(error.what()));
        return false;
    }
}

bool USBPermissionManager::request_root_setup() {
    try {
        const std::optional<QString> name = system_.loginName ? system_.loginName() : std::nullopt;
        if (!name)
            throw std::runtime_error("cannot determine the login name");
        if (!system_.runner)
            throw std::runtime_error("no command runner");

        // Made exclusively with owner-only rights; removed when the last holder of `script` lets go,
        // whatever happened: at once, or once a script that runs on beyond the limit has ended.
        auto script = std::make_shared<QTemporaryFile>(
            QDir(system_.scriptFolder).filePath(QStringLiteral("usb-setup-XXXXXX.sh")));
        const QByteArray text = rootSetupScript(udev_rules_content, udev_rules_path, *name).toUtf8();
        if (!script->open() || script->write(text) != text.size() || !script->flush() ||
            !script->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            throw std::runtime_error(script->errorString().toStdString());
        // A file still open for writing cannot be executed.
        script->close();

        // Judges both an outcome within the limit and a late one. A dismissed prompt arrives here
        // too, as a nonzero status of pkexec itself.
        const auto report = [](const CommandResult &result) {
            if (result.exitCode == 0) {
                console(QStringLiteral("✅ 自动设置成功"));
                return true;
            }
            console(QStringLiteral("❌ 自动设置失败:") + result.standardError);
            return false;
        };
        // Output is captured because `report` prints the standard error. The callback holds
        // `script` without using it, so the file outlives this method while the root script still
        // runs.
        const CommandResult result = system_.runner->run(QStringLiteral("pkexec"), {script->fileName()}, true,
                                                         [report, script](const CommandResult &late) { report(late); });
        // Must be tested before `finished`, which is also false in this case and would turn a
        // running script into a failure.
        if (result.outOfReach) {
            // Authorised: the script runs as root and cannot be ended. Nothing has failed yet, and
            // its own outcome follows on the console when it ends.
            console(QStringLiteral("⏳ 已获授权，设置脚本仍在运行，结束后报告结果"));
            return true;
        }
        // Covers a pkexec that couldn't start and a prompt left unanswered until the limit ended
        // it.
        if (!result.started || !result.finished)
            throw std::runtime_error(result.errorText.toStdString());
        return report(result);
    } catch (const std::exception &error) {
        console(QStringLiteral("❌ 请求权限失败:") + QString::fromStdString(error.what()));
        return false;
    }
}

} // namespace desk
