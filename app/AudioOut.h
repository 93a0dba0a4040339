#pragma once

#include <QString>

#include <memory>

namespace desk {

// Plays the desk's short sound cues. playmp3 blocks until the cue has ended and never reports a
// failure: a missing file or sound device leaves the desk silent and its flow unchanged.
class AudioOut {
public:
    virtual ~AudioOut() = default;
    virtual void playmp3(const QString &path) = 0;
    // Plays 16-bit mono PCM to its end (used for speech), blocking. Never fails visibly.
    virtual void playPcm(const short *samples, int count, int sampleRate) = 0;
};

// The production player on SDL2_mixer: the mixer is opened at every call (a no-op once it runs),
// and the end of playback is polled every 100 ms.
std::shared_ptr<AudioOut> makeSdlAudioOut();

} // namespace desk
