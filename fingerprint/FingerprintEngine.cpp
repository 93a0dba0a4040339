#include "fingerprint/FingerprintEngine.h"

#include <QFileInfo>

namespace desk {

namespace {

// The vendor builds its Windows library with the standard calling convention, its Linux one with C's.
#if defined(_WIN32)
#define DESK_FPENGINE_CALL __stdcall
#else
#define DESK_FPENGINE_CALL
#endif

using OpenDeviceFn = int(DESK_FPENGINE_CALL *)(int, int, int);
using IntArgFn = int(DESK_FPENGINE_CALL *)(int);
using NoArgFn = int(DESK_FPENGINE_CALL *)();
using BufferFn = int(DESK_FPENGINE_CALL *)(unsigned char *, int *);
using MatchFn = int(DESK_FPENGINE_CALL *)(unsigned char *, unsigned char *, int);

const char *const FunctionNames[] = {"OpenDevice",       "LinkDevice",  "CaptureTemplate",
                                     "GetWorkMsg",       "GetRetMsg",   "GetTemplateByCap",
                                     "MatchTemplateOne", "GetRawImage", "CloseDevice"};

} // namespace

FingerprintEngine::FingerprintEngine(const QString &path) {
    // The absolute name keeps the loader from searching anywhere but the given file; a missing
    // file is told as such, not as the last of the loader's attempts at variants of the name.
    const QFileInfo file(path);
    if (!file.exists())
        throw EngineError(QStringLiteral("Cannot load library %1: No such file or directory")
                              .arg(file.absoluteFilePath())
                              .toStdString());
    library_.setFileName(file.absoluteFilePath());
    if (!library_.load())
        throw EngineError(library_.errorString().toStdString());
}

template <typename Signature> Signature FingerprintEngine::function(Function which) {
    QFunctionPointer &entry = resolved_[which];
    if (!entry) {
        entry = library_.resolve(FunctionNames[which]);
        if (!entry)
            throw EngineError(QStringLiteral("Cannot resolve symbol \"%1\" in %2")
                                  .arg(QLatin1String(FunctionNames[which]), library_.fileName())
                                  .toStdString());
    }
    return reinterpret_cast<Signature>(entry);
}

int FingerprintEngine::OpenDevice(int port, int baud, int address) {
    return function<OpenDeviceFn>(Open)(port, baud, address);
}
int FingerprintEngine::LinkDevice(int password) {
    return function<IntArgFn>(Link)(password);
}
int FingerprintEngine::CaptureTemplate() {
    return function<NoArgFn>(Capture)();
}
int FingerprintEngine::GetWorkMsg() {
    return function<NoArgFn>(WorkMsg)();
}
int FingerprintEngine::GetRetMsg() {
    return function<NoArgFn>(RetMsg)();
}
int FingerprintEngine::GetTemplateByCap(unsigned char *capture, int *size) {
    return function<BufferFn>(TemplateByCap)(capture, size);
}
int FingerprintEngine::MatchTemplateOne(unsigned char *capture, unsigned char *reference, int referenceSize) {
    return function<MatchFn>(MatchOne)(capture, reference, referenceSize);
}
int FingerprintEngine::GetRawImage(unsigned char *image, int *size) {
    return function<BufferFn>(RawImage)(image, size);
}
int FingerprintEngine::CloseDevice() {
    return function<NoArgFn>(Close)();
}

} // namespace desk
