#include "app/Speech.h"

#include "app/AudioOut.h"
#include "app/OnDemandLibrary.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace desk {

namespace {

constexpr char kVoice[] = "cmn"; // Mandarin

// Every espeak-ng call the engine makes.
#define DESK_ESPEAK_CALLS(X)                                                                                           \
    X(espeak_ng_InitializePath)                                                                                        \
    X(espeak_ng_Initialize)                                                                                            \
    X(espeak_ng_ClearErrorContext)                                                                                     \
    X(espeak_ng_InitializeOutput)                                                                                      \
    X(espeak_ng_GetStatusCodeMessage)                                                                                  \
    X(espeak_SetSynthCallback)                                                                                         \
    X(espeak_ng_SetVoiceByName)                                                                                        \
    X(espeak_ng_GetSampleRate)                                                                                         \
    X(espeak_ng_Synthesize)

DESK_CALL_TABLE(EspeakCalls, DESK_ESPEAK_CALLS)

// espeak-ng keeps one engine per process; every call into it goes under this lock.
std::mutex espeakLock;
const EspeakCalls *espeak = nullptr; // set once the library is loaded
bool espeakReady = false;
int espeakRate = 0;
std::vector<short> *espeakSink = nullptr; // where the synth callback puts the samples
bool espeakSinkFull = false;              // the callback could not keep the samples

std::string statusText(espeak_ng_STATUS status) {
    char text[512] = {};
    espeak->espeak_ng_GetStatusCodeMessage(status, text, sizeof text);
    return text;
}

// espeak-ng's synth callback. Nothing may leave it as an exception (it returns into C): a
// failure to keep the samples stops the synthesis (return 1) and is reported after it.
int collectSamples(short *samples, int count, espeak_EVENT *) noexcept {
    if (espeakSink && samples && count > 0) {
        try {
            espeakSink->insert(espeakSink->end(), samples, samples + count);
        } catch (...) {
            espeakSinkFull = true;
            return 1;
        }
    }
    return 0; // go on synthesising
}

// Brings espeak-ng up once per process with the Mandarin voice, synthesising into memory.
// A step that failed is tried again at the next call. Caller holds espeakLock.
void startEspeak() {
    static OnDemandLibrary library{"libespeak-ng.so.1", "libespeak-ng.so"};
    static EspeakCalls calls;
    static bool started = false;
    if (espeakReady)
        return;
    if (!espeak) {
        if (!bindCalls(calls, library))
            throw SpeechError("espeak-ng could not be loaded: " + library.error());
        espeak = &calls;
    }
    if (!started) {
        espeak->espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        espeak_ng_STATUS status = espeak->espeak_ng_Initialize(&context);
        espeak->espeak_ng_ClearErrorContext(&context);
        if (status == ENS_OK)
            status = espeak->espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
        if (status != ENS_OK)
            throw SpeechError("espeak-ng could not start: " + statusText(status));
        espeak->espeak_SetSynthCallback(collectSamples);
        started = true;
    }
    const espeak_ng_STATUS status = espeak->espeak_ng_SetVoiceByName(kVoice);
    if (status != ENS_OK)
        throw SpeechError(std::string("espeak-ng voice \"") + kVoice + "\" not available: " + statusText(status));
    espeakRate = espeak->espeak_ng_GetSampleRate();
    espeakReady = true;
}

std::vector<short> synthesise(const QString &text, int &sampleRate) {
    std::vector<short> samples;
    const QByteArray utf8 = text.toUtf8();
    std::lock_guard<std::mutex> guard(espeakLock);
    startEspeak();
    espeakSink = &samples;
    espeakSinkFull = false;
    const espeak_ng_STATUS status = espeak->espeak_ng_Synthesize(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                                                         espeakCHARS_UTF8, nullptr, nullptr);
    espeakSink = nullptr;
    if (espeakSinkFull)
        throw SpeechError("no memory for the spoken text");
    if (status != ENS_OK)
        throw SpeechError("espeak-ng could not speak the text: " + statusText(status));
    sampleRate = espeakRate;
    return samples;
}

class EspeakEngine : public SpeechEngine {
public:
    explicit EspeakEngine(std::shared_ptr<AudioOut> audio) : audio_(std::move(audio)) {}

    void say(const QString &text) override { queue_.push_back(text); }

    void runAndWait() override {
        const std::vector<QString> texts = std::exchange(queue_, {});
        for (const QString &text : texts) {
            if (text.trimmed().isEmpty())
                continue;
            int rate = 0;
            const std::vector<short> samples = synthesise(text, rate);
            if (audio_ && !samples.empty())
                audio_->playPcm(samples.data(), int(samples.size()), rate);
        }
    }

private:
    std::shared_ptr<AudioOut> audio_;
    std::vector<QString> queue_;
};

class SystemSpeech : public SpeechFacility {
public:
    // espeak-ng is brought up on a thread of its own while the window is being built (loading the
    // library and its two dozen dependencies, starting it, reading the Mandarin voice took a
    // sixth of the start). init() takes the same lock and so waits for it: it then finds the
    // engine up, or fails and reports exactly as if it had tried alone, since a failed step is
    // tried again.
    explicit SystemSpeech(std::shared_ptr<AudioOut> audio) : audio_(std::move(audio)) {
        try {
            warmUp_ = std::async(std::launch::async, [] {
                std::lock_guard<std::mutex> guard(espeakLock);
                try {
                    startEspeak();
                } catch (const std::exception &) {
                    // init() tries again and reports.
                }
            });
        } catch (const std::system_error &) {
            // No thread to spare: init() does all the work itself.
        }
    }

    std::unique_ptr<SpeechEngine> init(const QString &driver) override {
        if (driver.isEmpty() || driver == QLatin1String("espeak")) {
            {
                std::lock_guard<std::mutex> guard(espeakLock);
                startEspeak();
            }
            return std::make_unique<EspeakEngine>(audio_);
        }
        if (driver == QLatin1String("sapi5"))
            throw SpeechError("sapi5 driver not available");
        throw SpeechError("unknown speech driver: " + driver.toStdString());
    }

private:
    std::shared_ptr<AudioOut> audio_;
    std::future<void> warmUp_; // waited for when the facility goes
};

} // namespace

std::shared_ptr<SpeechFacility> makeSystemSpeech(std::shared_ptr<AudioOut> audio) {
    return std::make_shared<SystemSpeech>(std::move(audio));
}

} // namespace desk
