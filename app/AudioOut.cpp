#include "app/AudioOut.h"

#include "app/OnDemandLibrary.h"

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

// Every SDL and SDL_mixer call the player makes. SDL_mixer brings SDL and the decoders with it,
// so the whole sound stack is loaded at the first cue, not at start.
#define DESK_SDL_CALLS(X)                                                                                              \
    X(SDL_WasInit)                                                                                                     \
    X(SDL_SetHint)                                                                                                     \
    X(SDL_InitSubSystem)                                                                                               \
    X(SDL_Delay)                                                                                                       \
    X(SDL_BuildAudioCVT)                                                                                               \
    X(SDL_ConvertAudio)                                                                                                \
    X(Mix_Init)                                                                                                        \
    X(Mix_QuerySpec)                                                                                                   \
    X(Mix_OpenAudio)                                                                                                   \
    X(Mix_LoadMUS)                                                                                                     \
    X(Mix_PlayMusic)                                                                                                   \
    X(Mix_PlayingMusic)                                                                                                \
    X(Mix_FreeMusic)                                                                                                   \
    X(Mix_QuickLoad_RAW)                                                                                               \
    X(Mix_PlayChannelTimed)                                                                                            \
    X(Mix_Playing)                                                                                                     \
    X(Mix_FreeChunk)

DESK_CALL_TABLE(SdlCalls, DESK_SDL_CALLS)

// The bound calls, or nullptr while the sound library cannot be loaded (the desk stays silent).
// Cues play on the GUI thread only.
const SdlCalls *sdl() {
    static OnDemandLibrary library{"libSDL2_mixer-2.0.so.0", "libSDL2_mixer.so"};
    static SdlCalls calls;
    static bool bound = false;
    if (!bound)
        bound = bindCalls(calls, library);
    return bound ? &calls : nullptr;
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
        const SdlCalls *calls = sdl();
        if (!calls || !openMixer(*calls))
            return;
        const SdlCalls &s = *calls;
        s.Mix_Init(MIX_INIT_MP3);
        Mix_Music *music = s.Mix_LoadMUS(filePath(path).constData());
        if (!music)
            return;
        if (s.Mix_PlayMusic(music, 1) == 0) {
            while (s.Mix_PlayingMusic())
                s.SDL_Delay(kMusicPollMs);
        }
        s.Mix_FreeMusic(music);
    }

    void playPcm(const short *samples, int count, int sampleRate) override {
        const SdlCalls *calls = sdl();
        if (!samples || count <= 0 || sampleRate <= 0 || !calls || !openMixer(*calls))
            return;
        const SdlCalls &s = *calls;
        int freq = 0;
        Uint16 format = 0;
        int channels = 0;
        if (!s.Mix_QuerySpec(&freq, &format, &channels))
            return;

        // Bring the samples into the mixer's own format, so the chunk can be played as it is.
        // (SDL_AudioCVT keeps the whole length; an SDL_AudioStream drops the last buffer at flush.)
        SDL_AudioCVT cvt;
        if (s.SDL_BuildAudioCVT(&cvt, AUDIO_S16SYS, 1, sampleRate, format, Uint8(channels), freq) < 0)
            return;
        cvt.len = count * int(sizeof(short));
        std::vector<Uint8> converted(size_t(cvt.len) * size_t(cvt.len_mult));
        memcpy(converted.data(), samples, size_t(cvt.len));
        cvt.buf = converted.data();
        if (cvt.needed && s.SDL_ConvertAudio(&cvt) != 0)
            return;
        converted.resize(size_t(cvt.needed ? cvt.len_cvt : cvt.len));
        if (converted.empty())
            return;

        // The chunk borrows the buffer; it is freed before the buffer goes.
        Mix_Chunk *chunk = s.Mix_QuickLoad_RAW(converted.data(), Uint32(converted.size()));
        if (!chunk)
            return;
        const int channel = s.Mix_PlayChannelTimed(-1, chunk, 0, -1);
        if (channel >= 0) {
            while (s.Mix_Playing(channel))
                s.SDL_Delay(kPcmPollMs);
        }
        s.Mix_FreeChunk(chunk);
    }

private:
    // Opens the mixer unless it is already open: opening it again with another format would close
    // and reopen the device. Without a sound device this fails at once, every time.
    static bool openMixer(const SdlCalls &s) {
        if (!s.SDL_WasInit(SDL_INIT_AUDIO)) {
            // SDL would otherwise catch SIGINT and SIGTERM and turn them into quit events that
            // nobody reads: a desk that has played one cue would ignore kill, a logout and a
            // shutdown. Left alone, they end the desk as they end any Qt program; every store
            // write is its own transaction, so nothing is left half-written.
            s.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
            if (s.SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
                return false;
        }
#ifdef __linux__
        quietAlsa();
#endif
        if (s.Mix_QuerySpec(nullptr, nullptr, nullptr))
            return true;
        return s.Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, 2, 1024) == 0;
    }
};

} // namespace

std::shared_ptr<AudioOut> makeSdlAudioOut() {
    return std::make_shared<SdlAudioOut>();
}

} // namespace desk
