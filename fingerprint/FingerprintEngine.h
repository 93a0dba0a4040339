#pragma once

#include <QLibrary>
#include <QString>

#include <array>
#include <stdexcept>

namespace desk {

// The reader vendor's engine library `fpengine`: sizes and work messages of its interface.
namespace fpengine {
constexpr int REFTPSIZE = 512; // stored reference template
constexpr int MATTPSIZE = 256; // captured template
constexpr int IMGWIDTH = 256;
constexpr int IMGHEIGHT = 288;
constexpr int IMGSIZE = IMGWIDTH * IMGHEIGHT;
constexpr int MatchThreshold = 80; // a score above this is a match

constexpr int FPM_DEVICE = 1;
constexpr int FPM_PLACE = 2;
constexpr int FPM_LIFT = 3;
constexpr int FPM_CAPTURE = 4;
constexpr int FPM_GENCHAR = 5;
constexpr int FPM_ENRFPT = 6;
constexpr int FPM_NEWIMAGE = 7;
constexpr int FPM_TIMEOUT = 8;
constexpr int FPM_IMGVAL = 9;
constexpr int Idle = -1;

// Relative to the working directory.
constexpr const char *LinuxLibrary = "lib/arm_64/libfpengine.so";
constexpr const char *WindowsLibrary = "lib/win_32/fpengine.dll";
} // namespace fpengine

class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why a library file that exists cannot be loaded on this PC, read from its first bytes (`head`,
// at least its 64-byte ELF header where the file has one): not a library at all, an ELF file that
// is no shared library, or a library built for another processor (the loader itself reports that
// last case as a missing file). Empty when the header looks right for this PC; the loader's own
// text then says why.
QString libraryFileProblem(const QByteArray &head);

// The loaded engine library. Loading fails with EngineError carrying the loader's text; each
// function is looked up at its first call, and a missing one fails that call the same way.
// The library stays loaded for the rest of the process, as a vendor library expects.
class FingerprintEngine {
public:
    explicit FingerprintEngine(const QString &path);
    FingerprintEngine(const FingerprintEngine &) = delete;
    FingerprintEngine &operator=(const FingerprintEngine &) = delete;

    QString fileName() const { return library_.fileName(); }
    // True for the simulated reader of the demo package, which says so through one extra function.
    bool simulated();

    int OpenDevice(int port, int baud, int address);
    int LinkDevice(int password);
    int CaptureTemplate();
    int GetWorkMsg();
    int GetRetMsg();
    int GetTemplateByCap(unsigned char *capture, int *size);
    int MatchTemplateOne(unsigned char *capture, unsigned char *reference, int referenceSize);
    int GetRawImage(unsigned char *image, int *size);
    int CloseDevice();

private:
    enum Function { Open, Link, Capture, WorkMsg, RetMsg, TemplateByCap, MatchOne, RawImage, Close, FunctionCount };
    template <typename Signature> Signature function(Function which);

    QLibrary library_;
    std::array<QFunctionPointer, FunctionCount> resolved_{};
};

} // namespace desk
