/*
 * Stands in for the desk's dialogs, sound, speech and clock, so a test runs without anyone at the
 * screen. Each call is written to a list the test can read, and answers come from queues the test
 * fills beforehand. seams() bundles these fakes with the test's settings for the window to use.
 */
#include "support/FakeSeams.h"

#include <QPrinter>

namespace desk::test {

void RecordingDialogs::critical(QWidget *, const QString &title, const QString &text) {
    shown.push_back({QStringLiteral("critical"), title, text});
}

bool RecordingDialogs::question(QWidget *, const QString &title, const QString &text) {
    shown.push_back({QStringLiteral("question"), title, text});
    // The box is recorded even when no answer is queued, so a test can still find a question it
    // did not expect.
    if (answers.empty())
        return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

void RecordingDialogs::about(QWidget *, const QString &title, const QString &text) {
    shown.push_back({QStringLiteral("about"), title, text});
}

QString RecordingDialogs::saveFileName(QWidget *, const QString &caption, const QString &proposed, const QString &) {
    shown.push_back({QStringLiteral("save"), caption, proposed});
    lastProposedFileName = proposed;
    if (saveNames.empty())
        return QString();
    const QString name = saveNames.front();
    saveNames.pop_front();
    return name;
}

bool RecordingDialogs::choosePrinter(QWidget *, QPrinter &printer) {
    shown.push_back({QStringLiteral("print"), QString(), printer.docName()});
    if (printFiles.empty())
        return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(printFiles.front());
    printFiles.pop_front();
    return true;
}

void RecordingDialogs::preview(QWidget *, QPrinter &printer, const std::function<void(QPrinter *)> &paint) {
    shown.push_back({QStringLiteral("preview"), QString(), printer.docName()});
    // Without a queued file `paint` is never called, so only the record of the preview remains.
    if (printFiles.empty())
        return;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(printFiles.front());
    printFiles.pop_front();
    paint(&printer);
}

void RecordingSound::playmp3(const QString &path) {
    if (onSound)
        onSound(QStringLiteral("mp3:") + path);
    events << QStringLiteral("mp3:") + path;
}

namespace {

// Holds references into the RecordingSound that made it, so it must not outlive that object. In
// return, an onSound set after init() still takes effect.
class RecordingEngine : public SpeechEngine {
public:
    RecordingEngine(QStringList &events, const std::function<void(const QString &)> &onSound)
        : events_(events), onSound_(onSound) {}
    void say(const QString &text) override { queued_ << text; }
    void runAndWait() override {
        // Nothing counts as spoken until this runs: two say() calls followed by one runAndWait()
        // give two "say:" events, in the order queued.
        for (const QString &text : queued_) {
            if (onSound_)
                onSound_(QStringLiteral("say:") + text);
            events_ << QStringLiteral("say:") + text;
        }
        queued_.clear();
    }

private:
    QStringList &events_;
    const std::function<void(const QString &)> &onSound_;
    QStringList queued_;
};

} // namespace

std::unique_ptr<SpeechEngine> RecordingSound::init(const QString &driver) {
    if (!speechWorks)
        throw SpeechError("no speech engine (" + driver.toStdString() + ")");
    return std::make_unique<RecordingEngine>(events, onSound);
}

// The two clock callbacks read `clock` at every call, so this object must outlive the result.
// Plain values such as serverProbeMs are copied now, and later changes need another call.
DeskSeams FakeSeams::seams() {
    DeskSeams result;
    result.dialogs = dialogs;
    result.audio = sound;
    result.speech = sound;
    result.clock = [this] {
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(clock.toMSecsSinceEpoch()));
    };
    // Time passes for the desk as the test moves its clock.
    result.monotonic = [this] { return clock.toMSecsSinceEpoch(); };
    result.serverLimits = TimeLimits{2000, 5};
    // A few rounds: the stored hash carries its count, and the check is the same.
    result.offlineLoginIterations = 1000;
    result.storePath = storePath;
    result.serverProbeMs = serverProbeMs;
    result.probeLimits = probeLimits;
    result.writeStep = writeStep;
    return result;
}

} // namespace desk::test
