/*
 * Loads the simulated engine library and passes test commands to it through its exported fpsim_
 * functions. The constructor resolves all the controls at once, so a reader that was constructed
 * has no unset function pointer. The state lives in the library and not in this object, so two
 * readers on the same file would share it.
 */
#pragma once

#include <QLibrary>
#include <QString>
#include <QtGlobal>

#include <stdexcept>

namespace desk::test {

// The simulated engine library as the build makes it.
inline QString builtEngineLibrary() {
    // Depends on DESK_RUN_DIR being set; without it the path starts at /lib.
    return qEnvironmentVariable("DESK_RUN_DIR") + QStringLiteral("/lib/arm_64/libfpengine.so");
}

// The test controls of the simulated reader, resolved from the very library file the desk loads,
// so they act on the reader the desk talks to.
class SimulatedReader {
public:
    explicit SimulatedReader(const QString &libraryPath) : library_(libraryPath) {
        if (!library_.load())
            throw std::runtime_error(library_.errorString().toStdString());
        reset_ = resolve<void (*)()>("fpsim_reset");
        setOpen_ = resolve<void (*)(int)>("fpsim_set_open_result");
        setLink_ = resolve<void (*)(int)>("fpsim_set_link_result");
        place_ = resolve<void (*)(const char *)>("fpsim_place_finger");
        setTimeout_ = resolve<void (*)(int)>("fpsim_set_capture_timeout");
        pushScore_ = resolve<void (*)(int)>("fpsim_push_score");
        callCount_ = resolve<int (*)(const char *)>("fpsim_call_count");
    }

    void reset() { reset_(); }
    void setOpenResult(int result) { setOpen_(result); }
    void setLinkResult(int result) { setLink_(result); }
    // The encoded text lives only until the call returns, so the pointer is valid just for its
    // duration.
    void place(const QString &finger) { place_(finger.toUtf8().constData()); }
    void setCaptureTimeout(int polls) { setTimeout_(polls); }
    void pushScore(int score) { pushScore_(score); }
    int calls(const char *function) const { return callCount_(function); }

    // All calls of the nine engine functions.
    int engineCalls() const {
        // Useful to show that the desk left the engine alone: the total stays the same across a
        // step.
        int total = 0;
        for (const char *name : {"OpenDevice", "LinkDevice", "CaptureTemplate", "GetWorkMsg", "GetRetMsg",
                                 "GetTemplateByCap", "MatchTemplateOne", "GetRawImage", "CloseDevice"})
            total += calls(name);
        return total;
    }

private:
    template <typename F> F resolve(const char *name) {
        // A missing symbol throws here with its name in the error, instead of crashing at the
        // first call through a null pointer.
        const QFunctionPointer function = library_.resolve(name);
        if (!function)
            throw std::runtime_error(library_.errorString().toStdString());
        return reinterpret_cast<F>(function);
    }

    QLibrary library_;
    void (*reset_)() = nullptr;
    void (*setOpen_)(int) = nullptr;
    void (*setLink_)(int) = nullptr;
    void (*place_)(const char *) = nullptr;
    void (*setTimeout_)(int) = nullptr;
    void (*pushScore_)(int) = nullptr;
    int (*callCount_)(const char *) = nullptr;
};

} // namespace desk::test
