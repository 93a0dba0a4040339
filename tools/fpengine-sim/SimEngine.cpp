// The simulated reader behind the engine interface. One reader per process, as with the real
// library; every call may come from any thread, so the state sits behind one lock.
#define FPENGINE_BUILDING
#include "fpengine.h"

#include "FingerImage.h"
#include "FingerModel.h"
#include "Inbox.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Counted in calls of GetWorkMsg(), not in time.
constexpr int DefaultTimeoutPolls = 200;

// CaptureTemplate() moves to Waiting from any phase. GetWorkMsg() goes on to Captured when a
// finger arrives, and back to Idle after a timeout or once the messages are used up.
enum class Phase { Idle, Waiting, Captured };

// Everything the simulated reader remembers, with its starting values, so that fpsim_reset() can
// restore it all by assigning a fresh one.
struct Reader {
    int openResult = 1;
    int linkResult = 1;
    int timeoutPolls = DefaultTimeoutPolls;
    bool opened = false;
    bool linked = false;

    Phase phase = Phase::Idle;
    std::deque<int> messages;
    int waitedPolls = 0;
    std::string placedFinger;

    // Says whether `capture` may be handed out. `image` has no such flag: it is white until the
    // first finger and then keeps the latest one.
    bool haveCapture = false;
    fingermodel::CaptureTemplate capture{};
    std::vector<std::uint8_t> image = fpsim::blankImage();
    // Serves as the seed of the next capture, so the same finger laid on twice gives different
    // noise.
    std::uint32_t captures = 0;

    std::deque<int> scores;
    std::map<std::string, int> calls;
};

std::mutex lock;

// Callers must hold `lock` for as long as they use the reference.
Reader &reader() {
    static Reader state;
    return state;
}

bool ready(const Reader &r) {
    return r.opened && r.linked;
}

// A finger laid on by a test comes first; else one left by the fpsim command.
std::string nextFinger(Reader &r) {
    // The exchange empties the field, so a placed finger serves one capture only.
    if (!r.placedFinger.empty())
        return std::exchange(r.placedFinger, std::string());
    return fpsim::takeFromInbox();
}

} // namespace

extern "C" {

FPENGINE_API int FPENGINE_CALL OpenDevice(int, int, int) {
    std::lock_guard<std::mutex> guard(lock);
    Reader &r = reader();
    ++r.calls["OpenDevice"];
    // Opening again also drops the link, so LinkDevice() has to follow each OpenDevice().
    r.opened = r.openResult == 1;
    r.linked = false;
    return r.openResult;
}

FPENGINE_API int FPENGINE_CALL LinkDevice(int) {
    std::lock_guard<std::mutex> guard(lock);
    Reader &r = reader();
    ++r.calls["LinkDevice"];
    if (!r.opened)
        return 0;
    r.linked = r.linkResult == 1;
    return r.linkResult;
}

FPENGINE_API int FPENGINE_CALL CaptureTemplate(void) {
    std::lock_guard<std::mutex> guard(lock);
    Reader &r = reader();
    ++r.calls["CaptureTemplate"];
    if (!ready(r))
        return 0;
    // A new capture drops whatever the last one still had to say.
    r.phase = Phase::Waiting;
    r.messages = {FPM_PLACE};
    r.waitedPolls = 0;
    r.haveCapture = false;
    return 1;
}

// One message per call, queued ones first. With a finger waiting, the calls after
// CaptureTemplate() give FPM_PLACE, FPM_NEWIMAGE, FPM_GENCHAR and then -1.
FPENGINE_API int FPENGINE_CALL GetWorkMsg(void) {
    std::lock_guard<std::mutex> guard(lock);
    Reader &r = reader();
    ++r.calls["GetWorkMsg"];
    if (!ready(r))
        return -1;
    if (!r.messages.empty()) {
        const int message = r.messages.front();
        r.messages.pop_front();
        return message;
    }
    if (r.phase == Phase::Waiting) {
        const std::string finger = nextFinger(r);
        if (!finger.empty()) {
            // Template and image share one seed, so both change together from capture to capture.
            const std::uint32_t seed = r.captures++;
            r.capture = fingermodel::captureTemplate(finger, seed);
            r.image = fpsim::fingerImage(finger, seed);
            r.haveCapture = true;
            r.phase = Phase::Captured;
            r.messages.push_back(FPM_GENCHAR);
            return FPM_NEWIMAGE;
        }
        // With a limit of 3 and no finger the caller sees FPM_PLACE, FPM_CAPTURE, FPM_CAPTURE,
        // FPM_TIMEOUT; the poll that fetches FPM_PLACE does not count.
        if (++r.waitedPolls >= r.timeoutPolls) {
            r.phase = Phase::Idle;
            return FPM_TIMEOUT;
        }
        return FPM_CAPTURE;
    }
    r.phase = Phase::Idle;
    return -1;
}

FPENGINE_API int FPENGINE_CALL GetRetMsg(void) {
    std::lock_guard<std::mutex> guard(lock);
    Reader &r = reader();
    ++r.calls["GetRetMsg"];
    // Asking does not use the capture up; it stays until a new one starts, the device closes or
    // the reader is reset.
    return r.haveCapture ? 1 : 0;
}

FPENGINE_API int FPENGINE_CALL GetTemplateByCap(unsigned char *capture, int *size) {
    std::lock_guard<std::mutex> guard(lock);
    Reader &r = reader();
    ++r.calls["GetTemplateByCap"];
    // `size` brings in the room in the buffer and takes back the length written. When it is null
    // nothing is checked, and the buffer must hold a whole template.
    if (!r.haveCapture || !capture || (size && *size < int(MATTPSIZE)))
        return 0;
    std::memcpy(capture, r.capture.data(), r.capture.size());
    if (size)
        *size = MATTPSIZE;
    return 1;
}

FPENGINE_API int FPENGINE_CALL MatchTemplateOne(unsigned char *capture, unsigned char *reference, int referenceSize) {
    std::lock_guard<std::mutex> guard(lock);
    Reader &r = reader();
    ++r.calls["MatchTemplateOne"];
    // Scores pushed by a test go first, one per call and in order, without a look at the
    // templates.
    if (!r.scores.empty()) {
        const int score = r.scores.front();
        r.scores.pop_front();
        return score;
    }
    // matchScore() is not told the length and reads 272 bytes of the reference, so a short one
    // must stop here.
    if (referenceSize < int(REFTPSIZE))
        return 0;
    return fingermodel::matchScore(capture, reference);
}

FPENGINE_API int FPENGINE_CALL GetRawImage(unsigned char *image, int *size) {
    std::lock_guard<std::mutex> guard(lock);
    Reader &r = reader();
    ++r.calls["GetRawImage"];
    if (!image)
        return 0;
    // Nothing is reported through the size argument; the caller's int stays as it was.
    (void)size;
    // The buffer must hold all 256 * 288 = 73728 bytes.
    std::memcpy(image, r.image.data(), r.image.size());
    return 1;
}

FPENGINE_API int FPENGINE_CALL CloseDevice(void) {
    std::lock_guard<std::mutex> guard(lock);
    Reader &r = reader();
    ++r.calls["CloseDevice"];
    // The image, a placed finger, pushed scores and call counts survive closing.
    r.opened = r.linked = false;
    r.phase = Phase::Idle;
    r.messages.clear();
    r.haveCapture = false;
    return 1;
}

FPENGINE_API const char *fpsim_identity(void) {
    return "simulated fingerprint reader of lendingdesk-demo";
}

// Also forgets the call counts and the results set by a test, but leaves the inbox file alone.
FPENGINE_API void fpsim_reset(void) {
    std::lock_guard<std::mutex> guard(lock);
    reader() = Reader{};
}

// Takes effect at the next OpenDevice(). Any result but 1 is returned as it is and leaves the
// reader closed.
FPENGINE_API void fpsim_set_open_result(int result) {
    std::lock_guard<std::mutex> guard(lock);
    reader().openResult = result;
}

FPENGINE_API void fpsim_set_link_result(int result) {
    std::lock_guard<std::mutex> guard(lock);
    reader().linkResult = result;
}

// Holds one finger: a second call before the capture replaces the first, and null or an empty text
// takes it away.
FPENGINE_API void fpsim_place_finger(const char *finger) {
    std::lock_guard<std::mutex> guard(lock);
    reader().placedFinger = finger ? finger : "";
}

FPENGINE_API void fpsim_set_capture_timeout(int polls) {
    std::lock_guard<std::mutex> guard(lock);
    // Zero or a negative count brings back the default.
    reader().timeoutPolls = polls > 0 ? polls : DefaultTimeoutPolls;
}

FPENGINE_API void fpsim_push_score(int score) {
    std::lock_guard<std::mutex> guard(lock);
    reader().scores.push_back(score);
}

FPENGINE_API int fpsim_call_count(const char *function) {
    std::lock_guard<std::mutex> guard(lock);
    const auto &calls = reader().calls;
    // A null name must not reach find(), which would build a std::string from it. A function that
    // was not called since the last reset counts 0.
    const auto found = function ? calls.find(function) : calls.end();
    return found == calls.end() ? 0 : found->second;
}

} // extern "C"
