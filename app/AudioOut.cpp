#include "app/AudioOut.h"

#include <QFile>

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstring>
#include <vector>

#ifdef __linux__
#include <dlfcn.h>
#endif

namespace desk {

namespace {

// How often the end of a cue is looked for, and of a spoken text (shorter, so the cue that
// follows a name starts without a noticeable gap).
constexpr Uint32 kMusicPollMs = 100;
constexpr Uint32 kPcmPollMs = 20;

QByteArray filePath(const QString &path) {
#ifdef _WIN32
    return path.toUtf8(); // SDL takes UTF-8 paths on Windows
#else
    return QFile::encodeName(path);
#endif
}

#ifdef __linux__
void quietAlsaMessage(const char *, int, const char *, int, const char *, ...) {}

// libasound writes every failed device open to standard error; without a sound device that would
// be a handful of lines at each cue. Cues fail silently, so its messages are switched off.
void quietAlsa() {
    static bool done = false;
    if (done)
        return;
    void *alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD); // only if SDL has loaded it
    if (!alsa)
        return;
    using Handler = void (*)(const char *, int, const char *, int, const char *, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) {
        set(quietAlsaMessage);
        done = true;
    }
    dlclose(alsa);
}
#endif

class SdlAudioOut : public AudioOut {
public:
    void playmp3(const QString &path) override {
        if (!openMixer())
            return;
        Mix_Init(MIX_INIT_MP3);
        Mix_Music *music = Mix_LoadMUS(filePath(path).constData());
        if (!music)
            return;
        if (Mix_PlayMusic(music, 1) == 0) {
            while (Mix_PlayingMusic())
                SDL_Delay(kMusicPollMs);
        }
        Mix_FreeMusic(music);
    }

    void playPcm(const short *samples, int count, int sampleRate) override {
        if (!samples || count <= 0 || sampleRate <= 0 || !openMixer())
            return;
        int freq = 0;
        Uint16 format = 0;
        int channels = 0;
        if (!Mix_QuerySpec(&freq, &format, &channels))
            return;

        // Bring the samples into the mixer's own format, so the chunk can be played as it is.
        // (SDL_AudioCVT keeps the whole length; an SDL_AudioStream drops the last buffer at flush.)
        SDL_AudioCVT cvt;
        if (SDL_BuildAudioCVT(&cvt, AUDIO_S16SYS, 1, sampleRate, format, Uint8(channels), freq) < 0)
            return;
        cvt.len = count * int(sizeof(short));
        std::vector<Uint8> converted(size_t(cvt.len) * size_t(cvt.len_mult));
        memcpy(converted.data(), samples, size_t(cvt.len));
        cvt.buf = converted.data();
        if (cvt.needed && SDL_ConvertAudio(&cvt) != 0)
            return;
        converted.resize(size_t(cvt.needed ? cvt.len_cvt : cvt.len));
        if (converted.empty())
            return;

        // The chunk borrows the buffer; it is freed before the buffer goes.
        Mix_Chunk *chunk = Mix_QuickLoad_RAW(converted.data(), Uint32(converted.size()));
        if (!chunk)
            return;
        const int channel = Mix_PlayChannel(-1, chunk, 0);
        if (channel >= 0) {
            while (Mix_Playing(channel))
                SDL_Delay(kPcmPollMs);
        }
        Mix_FreeChunk(chunk);
    }

private:
    // Opens the mixer unless it is already open: opening it again with another format would close
    // and reopen the device. Without a sound device this fails at once, every time.
    static bool openMixer() {
        if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
#ifdef __linux__
        quietAlsa();
#endif
        if (Mix_QuerySpec(nullptr, nullptr, nullptr))
            return true;
        return Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, 2, 1024) == 0;
    }
};

} // namespace

std::shared_ptr<AudioOut> makeSdlAudioOut() {
    return std::make_shared<SdlAudioOut>();
}

} // namespace desk
