#include "app/Speech.h"

#include "app/AudioOut.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace desk {

namespace {

constexpr char kVoice[] = "cmn"; // Mandarin

// espeak-ng keeps one engine per process; every call into it goes under this lock.
std::mutex espeakLock;
bool espeakReady = false;
int espeakRate = 0;
std::vector<short> *espeakSink = nullptr; // where the synth callback puts the samples

std::string statusText(espeak_ng_STATUS status) {
    char text[512] = {};
    espeak_ng_GetStatusCodeMessage(status, text, sizeof text);
    return text;
}

int collectSamples(short *samples, int count, espeak_EVENT *) {
    if (espeakSink && samples && count > 0)
        espeakSink->insert(espeakSink->end(), samples, samples + count);
    return 0; // go on synthesising
}

// Brings espeak-ng up once per process with the Mandarin voice, synthesising into memory.
// A step that failed is tried again at the next call. Caller holds espeakLock.
void startEspeak() {
    static bool started = false;
    if (espeakReady)
        return;
    if (!started) {
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        espeak_ng_STATUS status = espeak_ng_Initialize(&context);
        espeak_ng_ClearErrorContext(&context);
        if (status == ENS_OK)
            status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
        if (status != ENS_OK)
            throw SpeechError("espeak-ng could not start: " + statusText(status));
        espeak_SetSynthCallback(collectSamples);
        started = true;
    }
    const espeak_ng_STATUS status = espeak_ng_SetVoiceByName(kVoice);
    if (status != ENS_OK)
        throw SpeechError(std::string("espeak-ng voice \"") + kVoice + "\" not available: " + statusText(status));
    espeakRate = espeak_ng_GetSampleRate();
    espeakReady = true;
}

std::vector<short> synthesise(const QString &text, int &sampleRate) {
    std::vector<short> samples;
    const QByteArray utf8 = text.toUtf8();
    std::lock_guard<std::mutex> guard(espeakLock);
    startEspeak();
    espeakSink = &samples;
    const espeak_ng_STATUS status = espeak_ng_Synthesize(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                                                         espeakCHARS_UTF8, nullptr, nullptr);
    espeakSink = nullptr;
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
    explicit SystemSpeech(std::shared_ptr<AudioOut> audio) : audio_(std::move(audio)) {}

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
};

} // namespace

std::shared_ptr<SpeechFacility> makeSystemSpeech(std::shared_ptr<AudioOut> audio) {
    return std::make_shared<SystemSpeech>(std::move(audio));
}

} // namespace desk
