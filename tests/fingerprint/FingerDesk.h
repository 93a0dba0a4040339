#pragma once

#include "FakeSystem.h"
#include "SimReader.h"

#include "app/MainWindow.h"
#include "support/FakeSeams.h"
#include "support/ServerFixture.h"
#include "support/TempRunDir.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace desk::test {

struct FingerDeskOptions {
    bool library = true; // the engine library in the run folder's lib/arm_64
    int openResult = 1;
    int linkResult = 1;
    std::optional<TemplateRows> templates; // the local template table; default the demo's twelve
    bool rulesConfigured = true;           // the (temporary) udev rules file exists
    bool root = false;
    std::function<CommandResult(const RecordingRunner::Call &)> answer; // of the recording runner
    bool setupThrows = false;                                           // making the USB set-up fails outright
};

// The fingerprint desk's world: the window tests' run folder, reference server and recording seams,
// the simulated engine library in lib/arm_64 (its controls resolved from that very file), and a USB
// set-up pointed at a temporary rules path with a recording runner. The window is built last, so
// its start-up connects the reader as configured.
class FingerDesk {
public:
    explicit FingerDesk(FingerDeskOptions options = {});
    ~FingerDesk();

    MainWindow *operator->() const { return window_.get(); }
    MainWindow *window() const { return window_.get(); }
    QString address() const;
    SimulatedReader &reader() { return *reader_; }

    void show();
    bool connect();
    bool login(const QString &name = QStringLiteral("admin"));

    // Fires the poll timer's timeout, as 50 ms passing would, up to `times` times while it runs.
    // Returns how often it fired.
    int poll(int times = 1);
    // Lays the finger on the sensor and polls until the desk has handled the capture's template.
    void identify(const QString &finger);

    QString statusText() const;
    QString rulesPath() const;
    // The user id of a demo person, by 编号.
    QString uidOf(const QString &code) const;
    // Reads and writes the local template table without the desk's own code.
    TemplateRows storedTemplates() const;
    void writeTemplates(const TemplateRows &rows) const;
    void executeOnStore(const char *sql) const;

    TempRunDir run;
    ServerFixture server;
    FakeSeams fakes;
    QTemporaryDir system;
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();

private:
    std::unique_ptr<SimulatedReader> reader_;
    std::unique_ptr<MainWindow> window_;
};

// The demo's templates as the server hands them out: user id and the finger named by the 编号.
TemplateRows demoTemplates(const ServerFixture &server);
QByteArray referenceOf(const char *finger);

} // namespace desk::test
