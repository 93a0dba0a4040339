#pragma once

#include <QString>

#include <memory>
#include <stdexcept>

namespace desk {

class AudioOut;

class SpeechError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One text-to-speech engine: queue texts, then run until all queued text has been spoken.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;
    virtual void say(const QString &text) = 0;
    virtual void runAndWait() = 0; // blocks until spoken; throws SpeechError
};

// Hands out engines. An empty driver name means the platform's default driver; "sapi5" asks for
// the Windows speech service. Throws SpeechError when no engine can be made with that driver.
class SpeechFacility {
public:
    virtual ~SpeechFacility() = default;
    virtual std::unique_ptr<SpeechEngine> init(const QString &driver = QString()) = 0;
};

// The production facility: espeak-ng with the Mandarin voice, synthesised to PCM and played
// through the given audio output (on Windows the system voice service stands behind it).
std::shared_ptr<SpeechFacility> makeSystemSpeech(std::shared_ptr<AudioOut> audio);

} // namespace desk
