#pragma once

#include "app/DeskSeams.h"

#include <QDateTime>
#include <QStringList>

#include <deque>
#include <memory>

namespace desk::test {

// Records every box and answers questions and save dialogs from queues.
class RecordingDialogs : public Dialogs {
public:
    struct Shown {
        QString kind; // "critical", "question", "about", "save"
        QString title;
        QString text;
    };

    void critical(QWidget *, const QString &title, const QString &text) override;
    bool question(QWidget *, const QString &title, const QString &text) override;
    void about(QWidget *, const QString &title, const QString &text) override;
    QString saveFileName(QWidget *, const QString &caption, const QString &proposed, const QString &filter) override;
    // Prints to the next queued PDF file instead of a printer; cancelled when none is queued.
    bool choosePrinter(QWidget *, QPrinter &printer) override;
    // Draws the preview once into the next queued PDF file (nothing when none is queued).
    void preview(QWidget *, QPrinter &printer, const std::function<void(QPrinter *)> &paint) override;

    std::vector<Shown> shown;
    std::deque<bool> answers;      // question answers; No when empty
    std::deque<QString> saveNames; // save dialog answers; cancelled when empty
    QString lastProposedFileName;
    std::deque<QString> printFiles; // print and preview answers: the PDF file to print to
};

// Records what sounded, in order: "mp3:<path>" for cues, "say:<text>" for speech.
class RecordingSound : public AudioOut, public SpeechFacility {
public:
    void playmp3(const QString &path) override;
    void playPcm(const short *, int, int) override {}
    std::unique_ptr<SpeechEngine> init(const QString &driver) override;

    QStringList events;
    // Called as each cue or utterance starts, before it is recorded (a test looks at the screen then).
    std::function<void(const QString &event)> onSound;
    bool speechWorks = true; // false: every init throws, as on a machine without a speech engine
};

struct FakeSeams {
    std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
    std::shared_ptr<RecordingSound> sound = std::make_shared<RecordingSound>();
    // Whole seconds, as the desk writes times; tests may set it.
    QDateTime clock = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    // The desk's store; empty: the run folder's (the working directory's).
    QString storePath;
    // The offline desk's check whether the server answers again: off unless a test turns it on,
    // so that no box of it comes between another test's steps.
    int serverProbeMs = 0;
    TimeLimits probeLimits{2000, 3};
    std::function<void(WriteJournal::Step, const JournalEntry &)> writeStep;

    DeskSeams seams();
};

} // namespace desk::test
