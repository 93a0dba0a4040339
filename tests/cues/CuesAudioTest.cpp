// The real cue player and speech engine, heard through SDL's disk driver: every sample the mixer
// produces lands in a raw file, so a test can tell what was played and how much of it.

#include "app/AudioOut.h"
#include "app/Speech.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <SDL.h>
#include <SDL_mixer.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace desk;

namespace {

constexpr double kTolerance = 0.05; // seconds; a few mixer buffers

struct Recording {
    std::vector<qint16> samples; // interleaved, mixer format
    int freq = 0;
    int channels = 0;
};

// Seconds from the first to the last audible frame.
double audibleSeconds(const qint16 *samples, size_t count, int channels, int freq) {
    if (channels <= 0 || freq <= 0)
        return 0;
    const size_t frames = count / size_t(channels);
    long first = -1;
    long last = -1;
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            if (std::abs(samples[f * size_t(channels) + size_t(c)]) > 300) {
                if (first < 0)
                    first = long(f);
                last = long(f);
            }
        }
    }
    return first < 0 ? 0.0 : double(last - first + 1) / freq;
}

double audibleSeconds(const Recording &r) {
    return audibleSeconds(r.samples.data(), r.samples.size(), r.channels, r.freq);
}

// Redirects standard output, and standard error if asked, into a file while alive.
class CapturedOutput {
public:
    CapturedOutput(const QString &path, bool withErrors) : path_(path), withErrors_(withErrors) {
        std::fflush(stdout);
        std::fflush(stderr);
        const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        savedOut_ = ::dup(1);
        ::dup2(file, 1);
        if (withErrors_) {
            savedErr_ = ::dup(2);
            ::dup2(file, 2);
        }
        ::close(file);
    }
    QByteArray finish() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedOut_, 1);
        ::close(savedOut_);
        if (withErrors_) {
            ::dup2(savedErr_, 2);
            ::close(savedErr_);
        }
        QFile file(path_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<capture lost>");
    }

private:
    QString path_;
    bool withErrors_;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

// Records what the engine hands over, and passes it on to a real player if there is one.
class RecordingAudio : public AudioOut {
public:
    explicit RecordingAudio(std::shared_ptr<AudioOut> next = nullptr) : next_(std::move(next)) {}
    void playmp3(const QString &path) override {
        if (next_)
            next_->playmp3(path);
    }
    void playPcm(const short *samples, int count, int sampleRate) override {
        pcm.emplace_back(samples, samples + count);
        rates.push_back(sampleRate);
        if (next_)
            next_->playPcm(samples, count, sampleRate);
    }
    std::vector<std::vector<short>> pcm;
    std::vector<int> rates;

private:
    std::shared_ptr<AudioOut> next_;
};

QString cuePath(const QString &name) {
    return QStringLiteral(DESK_CUE_DIR "/") + name + QStringLiteral(".mp3");
}

} // namespace

class CuesAudioTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    int files_ = 0;
    QString diskFile_;

    // Each case records into a file of its own; the disk driver opens it when the mixer opens.
    void newDiskFile() {
        diskFile_ = dir_.filePath(QStringLiteral("out%1.raw").arg(++files_));
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(diskFile_));
    }

    static void closeMixer() {
        while (Mix_QuerySpec(nullptr, nullptr, nullptr))
            Mix_CloseAudio();
    }

    // Closes the mixer, which ends the disk file, and reads what was played.
    Recording stopRecording() {
        Recording r;
        Uint16 format = 0;
        const bool open = Mix_QuerySpec(&r.freq, &format, &r.channels) != 0;
        closeMixer();
        if (!open || format != AUDIO_S16SYS) {
            qWarning("mixer %s, format %x", open ? "open" : "closed", format);
            return Recording{};
        }
        QFile file(diskFile_);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            r.samples.resize(size_t(bytes.size()) / sizeof(qint16));
            if (!r.samples.empty()) // memcpy from an empty array's null pointer is undefined
                memcpy(r.samples.data(), bytes.constData(), r.samples.size() * sizeof(qint16));
        }
        return r;
    }

    struct Cue {
        double audible = 0; // seconds from the first to the last audible sample
        double total = 0;   // seconds
    };
    QHash<QString, Cue> cues_;

    // Each cue decoded on its own, before any test plays it.
    void decodeCues() {
        QCOMPARE(Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, 2, 1024), 0);
        int freq = 0;
        int channels = 0;
        Mix_QuerySpec(&freq, nullptr, &channels);
        for (const char *name : {"kejie", "bunengjie", "jiechu", "meichadao", "qingxuanze", "guihuan"}) {
            Mix_Chunk *chunk = Mix_LoadWAV(QFile::encodeName(cuePath(QString::fromLatin1(name))).constData());
            QVERIFY2(chunk, SDL_GetError());
            const auto *samples = reinterpret_cast<const qint16 *>(chunk->abuf);
            const size_t count = chunk->alen / sizeof(qint16);
            Cue &cue = cues_[QString::fromLatin1(name)];
            cue.audible = audibleSeconds(samples, count, channels, freq);
            cue.total = double(count) / channels / freq;
            Mix_FreeChunk(chunk);
            // Short spoken words: something to hear, and quick to play.
            QVERIFY2(cue.audible > 0.4 && cue.total < 1.5, name);
        }
        closeMixer();
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // Before the first SDL call: the disk driver writes what the mixer plays, at real-time pace.
        qputenv("SDL_AUDIODRIVER", "disk");
        newDiskFile();
        QCOMPARE(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
        decodeCues();
    }

    void init() { newDiskFile(); }
    void cleanup() { closeMixer(); }

    void cuesPlayToTheirEnd_data() {
        QTest::addColumn<QStringList>("cues");
        for (const char *name : {"kejie", "bunengjie", "jiechu", "meichadao", "qingxuanze", "guihuan"})
            QTest::newRow(name) << QStringList{QString::fromLatin1(name)};
        // The second call finds the mixer open and must not reopen it (that would restart the file).
        QTest::newRow("name then lend, one mixer") << QStringList{"kejie", "jiechu"};
    }
    void cuesPlayToTheirEnd() {
        QFETCH(QStringList, cues);
        auto audio = makeSdlAudioOut();
        for (const QString &cue : cues)
            audio->playmp3(cuePath(cue));

        const Recording played = stopRecording();
        double expectedAudible = 0;
        double expectedTotal = 0;
        for (const QString &cue : cues) {
            expectedAudible += cues_.value(cue).audible;
            expectedTotal += cues_.value(cue).total;
        }
        QVERIFY(played.freq > 0);
        QVERIFY(double(played.samples.size()) / played.channels / played.freq >= expectedTotal);
        const double heard = audibleSeconds(played);
        QVERIFY2(heard >= expectedAudible - kTolerance,
                 qPrintable(QStringLiteral("heard %1 s of %2 s").arg(heard).arg(expectedAudible)));
        if (cues.size() == 1)
            QVERIFY2(heard <= expectedAudible + kTolerance, qPrintable(QString::number(heard)));
    }

    void brokenCueReturnsSilently_data() {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("not a sound") << QByteArray("this is not a sound\n").repeated(50) << true;
    }
    void brokenCueReturnsSilently() {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        const QString path = dir_.filePath(QStringLiteral("broken%1.mp3").arg(files_));
        if (exists) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        auto audio = makeSdlAudioOut();
        // Standard error is left alone: the MP3 decoder library notes what it could not read there.
        CapturedOutput output(dir_.filePath(QStringLiteral("broken.txt")), false);
        audio->playmp3(path);
        QCOMPARE(output.finish(), QByteArray());

        const Recording played = stopRecording();
        QCOMPARE(audibleSeconds(played), 0.0);
        // Far less than the shortest cue: it gave up instead of waiting for a sound.
        QVERIFY(double(played.samples.size()) / qMax(1, played.channels) / qMax(1, played.freq) < 0.5);
    }

    void nameIsSpokenInMandarin() {
        auto recorder = std::make_shared<RecordingAudio>(makeSdlAudioOut());
        auto speech = makeSystemSpeech(recorder);
        // Standard error is left alone: SDL's disk driver announces itself there.
        CapturedOutput output(dir_.filePath(QStringLiteral("speech.txt")), false);
        auto engine = speech->init();
        engine->say(QStringLiteral("张小明"));
        engine->runAndWait();
        const QByteArray printed = output.finish();
        QCOMPARE(printed, QByteArray());

        QCOMPARE(recorder->pcm.size(), size_t(1));
        const std::vector<short> &pcm = recorder->pcm.front();
        const int rate = recorder->rates.front();
        QCOMPARE(rate, 22050);
        const double spoken = audibleSeconds(pcm.data(), pcm.size(), 1, rate);
        // Three Mandarin syllables; a voice that spells out "Chinese letter" takes twice as long.
        QVERIFY2(spoken > 0.5 && spoken < 1.6, qPrintable(QString::number(spoken)));

        const Recording played = stopRecording();
        QVERIFY(double(played.samples.size()) / played.channels / played.freq >= double(pcm.size()) / rate);
        const double heard = audibleSeconds(played);
        QVERIFY2(qAbs(heard - spoken) < kTolerance, qPrintable(QStringLiteral("%1 vs %2").arg(heard).arg(spoken)));
    }

    void everyQueuedTextIsSpokenOnce() {
        auto recorder = std::make_shared<RecordingAudio>();
        auto engine = makeSystemSpeech(recorder)->init();
        engine->say(QStringLiteral("张三"));
        engine->say(QStringLiteral("请先查询可借读者。"));
        engine->runAndWait();
        QCOMPARE(recorder->pcm.size(), size_t(2));
        QVERIFY(recorder->pcm[1].size() > recorder->pcm[0].size());
        engine->runAndWait();
        QCOMPARE(recorder->pcm.size(), size_t(2));
    }

    void sapi5IsWindowsOnly() {
        auto speech = makeSystemSpeech(std::make_shared<RecordingAudio>());
        try {
            speech->init(QStringLiteral("sapi5"));
            QFAIL("sapi5 gave an engine");
        } catch (const SpeechError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("sapi5 driver not available"));
        }
    }

    // Last: switches SDL to a sound device that does not exist.
    void noSoundDeviceIsSilent() {
        closeMixer();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        qputenv("SDL_AUDIODRIVER", "alsa");
        qputenv("AUDIODEV", "desk_no_such_device");
        auto audio = makeSdlAudioOut();
        CapturedOutput output(dir_.filePath(QStringLiteral("nodevice.txt")), true);
        audio->playmp3(cuePath(QStringLiteral("kejie")));
        audio->playmp3(cuePath(QStringLiteral("kejie")));
        const short click[4] = {0, 8000, -8000, 0};
        audio->playPcm(click, 4, 22050);
        const QByteArray printed = output.finish();
        const bool mixerOpen = Mix_QuerySpec(nullptr, nullptr, nullptr) != 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        qunsetenv("AUDIODEV");
        qputenv("SDL_AUDIODRIVER", "disk");
        QCOMPARE(printed, QByteArray());
        QVERIFY(!mixerOpen);
    }
};

QTEST_GUILESS_MAIN(CuesAudioTest)
#include "CuesAudioTest.moc"
