// The time from a reader scan to the verdict on the screen, with sound on: the desk's own cues and
// spoken name (SDL2_mixer and espeak-ng; SDL's dummy driver plays in real time without a sound
// device), against the reference server (small demo, its own process). "On the screen" is what the
// window's backing store holds, which is what the display shows: the verdict label's part of it is
// read at the start of every cue and utterance and once the step is over and the window has painted;
// the figure is the first of these reads that already shows the verdict. A reader who may borrow is
// scanned; the median over the runs is printed. Usage: bench_verdict [runs]
#include "BenchSupport.h"

#include "app/AudioOut.h"
#include "app/ChineseInterface.h"
#include "app/InputLook.h"
#include "app/Speech.h"
#include "app/WindowFit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

// The desk's real sound, looked at the screen before every cue and every utterance.
class WatchedAudio : public desk::AudioOut {
public:
    explicit WatchedAudio(std::shared_ptr<desk::AudioOut> real) : real_(std::move(real)) {}
    void playmp3(const QString &path) override {
        look();
        real_->playmp3(path);
    }
    void playPcm(const short *samples, int count, int rate) override {
        look();
        real_->playPcm(samples, count, rate);
    }
    // What the screen shows of the verdict label now (the window's backing store), and when.
    void look() {
        if (!window)
            return;
        QLabel *label = window->tbReaderKejie;
        const QRect rect(label->mapTo(window, QPoint()), label->size());
        seen.emplace_back(
            clock.nsecsElapsed() / 1e6,
            window->screen()->grabWindow(window->winId()).toImage().copy(rect).convertToFormat(QImage::Format_RGB32));
    }

    MainWindow *window = nullptr;
    QElapsedTimer clock;
    std::vector<std::pair<double, QImage>> seen;

private:
    std::shared_ptr<desk::AudioOut> real_;
};

} // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    QApplication app(argc, argv);
    // As the program starts.
    QApplication::setStyle(QStringLiteral("Fusion"));
    desk::useChineseInterface();
    QApplication::setFont(desk::deskFont());
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;

    bench::ServerProcess server(QStringLiteral("small"));
    if (server.address().isEmpty()) {
        std::fprintf(stderr, "bench_verdict: the reference server did not start\n");
        return 1;
    }
    desk::test::TempRunDir run;
    for (const QString &cue : QDir(QStringLiteral(DESK_RUN_DIR "/lib")).entryList({QStringLiteral("*.mp3")}))
        QFile::copy(QStringLiteral(DESK_RUN_DIR "/lib/") + cue, QStringLiteral("lib/") + cue);
    desk::test::writeStore(run.storePath(), {server.address(), "", "1", "1", "1", "0", "非库摘要"});
    desk::test::FakeSeams fakes;
    desk::DeskSeams seams = fakes.seams();
    auto audio = std::make_shared<WatchedAudio>(desk::makeSdlAudioOut());
    seams.audio = audio;
    seams.speech = desk::makeSystemSpeech(audio);
    MainWindow w(nullptr, seams);
    desk::set_lineedit_focus_style(&w);
    w.show();
    w.btoutwebip->click();
    w.tbCUsername->setText(QStringLiteral("admin"));
    w.tbCPassword->setText(QStringLiteral("demo"));
    w.btCDenglu->click();
    w.tabs->setCurrentIndex(5);
    bench::settle();
    audio->window = &w;

    std::vector<double> onScreen, whole;
    for (int i = 0; i < runs; ++i) {
        w.txtReaderCode->setFocus(Qt::OtherFocusReason);
        w.txtReaderCode->clear();
        QTest::keyClicks(w.txtReaderCode, QStringLiteral("S2023004"));
        bench::settle();
        audio->seen.clear();
        audio->clock.start();
        QTest::keyClick(w.txtReaderCode, Qt::Key_Return);
        const double stepMs = audio->clock.nsecsElapsed() / 1e6;
        if (w.tbReaderKejie->text() != QStringLiteral("可借")) {
            std::fprintf(stderr, "bench_verdict: the reader's verdict is %s\n", qPrintable(w.tbReaderKejie->text()));
            return 1;
        }
        bench::settle();
        audio->look(); // the verdict as the window has painted it once the step is over
        // The first look that already showed it.
        const QImage verdict = audio->seen.back().second;
        for (const auto &[ms, image] : audio->seen)
            if (image == verdict) {
                onScreen.push_back(ms);
                break;
            }
        whole.push_back(stepMs);
        // The next scan starts from the reset panel, so the verdict changes on the screen each time.
        w.btReaderNameClear->click();
        w.tbReaderKejie->setText(QStringLiteral("查询读者"));
        bench::settle();
    }
    std::printf("reader scan to verdict on screen, sound on (%d runs): median %.0f ms (min %.0f, max %.0f); "
                "the whole step with name and cue: median %.0f ms\n",
                runs, bench::median(onScreen), *std::min_element(onScreen.begin(), onScreen.end()),
                *std::max_element(onScreen.begin(), onScreen.end()), bench::median(whole));
    return 0;
}
