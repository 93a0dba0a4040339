#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace desk {

// What became of one command.
struct CommandResult {
    bool started = false;  // false: the program could not be started
    bool finished = false; // false: the time limit passed (see `ended` and `outOfReach`)
    int exitCode = -1;     // -1 also for a crash
    QString standardOutput;
    QString standardError;
    QString errorText; // why it did not start or finish
    // The time limit passed and the desk ended the process.
    bool ended = false;
    // The time limit passed while the process ran where the desk may not end it (as root, once
    // pkexec's prompt was authorised): it goes on, no longer waited for, and its outcome comes later.
    bool outOfReach = false;
};

// The outcome of a process that was out of reach at the time limit, once it has ended (delivered
// by the event loop).
using LateOutcome = std::function<void(const CommandResult &)>;

// Starts commands directly, each word one argument, never through a shell.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // capture: the output comes back in the result; else it goes to the program's console.
    // late: receives the outcome of a process that the result reports out of reach.
    virtual CommandResult run(const QString &program, const QStringList &arguments, bool capture,
                              const LateOutcome &late = {}) = 0;
};

// QProcess: waits up to the time limit, then ends the process. A process it may no longer end is
// left to finish on its own: the window never waits past the limit.
class ProcessRunner : public CommandRunner {
public:
    // Asks a process to end; false when the desk may not signal it.
    using Ender = std::function<bool(qint64 pid)>;
    static bool signalProcess(qint64 pid);

    explicit ProcessRunner(int timeLimitMs = 30000, Ender ender = &ProcessRunner::signalProcess)
        : timeLimitMs_(timeLimitMs), ender_(std::move(ender)) {}
    CommandResult run(const QString &program, const QStringList &arguments, bool capture,
                      const LateOutcome &late = {}) override;

private:
    int timeLimitMs_;
    Ender ender_;
};

// The udev rules that let the users of group "users" (and the user at the seat) open the
// supported readers, and nobody else: the package ships the same text as its rules file.
QString udevRulesText();

// The script that pkexec runs as root: writes `rulesText` unchanged to `rulesPath`, reloads udev,
// adds `loginName` to group "users". It stops at the first failing command, so its exit status
// tells whether all of it worked. Every value is single-quoted: nothing in it is expanded.
QString rootSetupScript(const QString &rulesText, const QString &rulesPath, const QString &loginName);

// Makes sure a udev rules file grants access to the USB fingerprint reader (Linux). As root it
// writes the file, reloads udev and adds the desk user to group "users"; otherwise it does the
// same through pkexec. It reports on standard output only and never throws. The time limit ends an
// unanswered authorisation prompt; a script already authorised runs on as root beyond the desk's
// reach, and its outcome is reported when it ends (the result is then true: nothing has failed).
class USBPermissionManager {
public:
    // Everything it touches outside itself, so that it can be pointed elsewhere.
    struct System {
        QString rulesPath;
        std::shared_ptr<CommandRunner> runner;
        std::function<bool()> effectiveUserIsRoot;
        std::function<std::optional<QString>()> loginName; // no value: cannot be determined
        QString scriptFolder;                              // where the private pkexec script is made
    };
    static constexpr const char *RulesPath = "/etc/udev/rules.d/90-myusb.rules";
    // The machine itself: the real rules path, commands, user ids and temporary folder.
    static System realSystem();
    static std::unique_ptr<USBPermissionManager> makeReal();

    explicit USBPermissionManager(System system);

    bool auto_setup_permissions();
    bool is_udev_rules_configured() const;
    bool check_root() const;
    bool setup_udev_rules();
    bool reload_udev_rules();
    bool add_user_to_users_group();
    bool request_root_setup();

    QString udev_rules_path;
    QString udev_rules_content;

private:
    // Runs one command; throws std::runtime_error unless it finished with status 0.
    void runChecked(const QString &program, const QStringList &arguments);

    System system_;
};

} // namespace desk
