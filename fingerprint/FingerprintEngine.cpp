/*
 * Loads the vendor's fingerprint library from one given file at run time and forwards each device
 * call to the function of that name in it. The constructor either loads the library or throws an
 * EngineError, reading the file's ELF header for a better reason where the loader fails. Functions
 * are looked up on their first call and kept in resolved_, so a library that lacks one fails only
 * when that one is called.
 */
#include "fingerprint/FingerprintEngine.h"

#include <QFile>
#include <QFileInfo>

#include <cstdint>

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

// Indexed by the Function values, so the order must follow theirs: a swapped pair would be called
// through the wrong signature.
const char *const FunctionNames[] = {"OpenDevice",       "LinkDevice",  "CaptureTemplate",
                                     "GetWorkMsg",       "GetRetMsg",   "GetTemplateByCap",
                                     "MatchTemplateOne", "GetRawImage", "CloseDevice"};

struct Machine {
    int elfClass; // 1: 32-bit, 2: 64-bit
    int number;   // e_machine
};

// The processor this program was built for; a number of 0 when it is none of these.
constexpr Machine ThisMachine =
#if defined(__x86_64__)
    {2, 62};
#elif defined(__aarch64__)
    {2, 183};
#elif defined(__i386__)
    {1, 3};
#elif defined(__arm__)
    {1, 40};
#elif defined(__riscv) && __riscv_xlen == 64
    {2, 243};
#else
    {0, 0};
#endif

// A class other than 2 is told as 32-bit. {2, 183} gives "ARM aarch64 (arm64), 64-bit".
QString machineName(Machine machine) {
    QString name;
    switch (machine.number) {
    case 3:
        name = QStringLiteral("x86 (i386)");
        break;
    case 62:
        name = QStringLiteral("x86-64 (amd64)");
        break;
    case 183:
        name = QStringLiteral("ARM aarch64 (arm64)");
        break;
    case 40:
        name = QStringLiteral("ARM (armhf)");
        break;
    case 8:
        name = QStringLiteral("MIPS");
        break;
    case 20:
        name = QStringLiteral("PowerPC");
        break;
    case 21:
        name = QStringLiteral("PowerPC64");
        break;
    case 22:
        name = QStringLiteral("IBM S/390");
        break;
    case 243:
        name = QStringLiteral("RISC-V");
        break;
    case 258:
        name = QStringLiteral("LoongArch");
        break;
    default:
        name = QStringLiteral("processor number %1").arg(machine.number);
    }
    return name + (machine.elfClass == 2 ? QStringLiteral(", 64-bit") : QStringLiteral(", 32-bit"));
}

} // namespace

// Returns why the file cannot be loaded on this machine, or an empty string when the header shows
// no reason. It needs 20 bytes because the last field read, the machine number, takes bytes 18 and
// 19.
QString libraryFileProblem(const QByteArray &head) {
    // The literal is split because E is a hex digit and would otherwise be read as part of the \x
    // escape.
    if (head.size() < 20 || !head.startsWith("\x7f"
                                             "ELF"))
        return QStringLiteral("the file is not a shared library (it has no ELF header)");
    // A plain char may be signed: the byte B7 would come out as -73 instead of 183 without the
    // cast.
    const auto byte = [&](int at) { return unsigned(std::uint8_t(head[at])); };
    const bool bigEndian = byte(5) == 2;
    // Joins two bytes in the file's own byte order: B7 00 in a little-endian file and 00 B7 in a
    // big-endian one both give 183.
    const auto half = [&](int at) {
        return bigEndian ? (byte(at) << 8 | byte(at + 1)) : (byte(at + 1) << 8 | byte(at));
    };
    const Machine file{int(byte(4)), int(half(18))};
    const unsigned type = half(16);
    if (type != 3) { // ET_DYN
        const QString kind = type == 1   ? QStringLiteral("an object file")
                             : type == 2 ? QStringLiteral("a program")
                             : type == 4 ? QStringLiteral("a core dump")
                                         : QStringLiteral("an ELF file of type %1").arg(type);
        return QStringLiteral("the file is %1, not a shared library").arg(kind);
    }
    // Number and class must both agree, since a processor number alone does not fix the word size.
    // On a processor not listed above there is nothing to compare with, so the test is skipped.
    if (ThisMachine.number != 0 && (file.number != ThisMachine.number || file.elfClass != ThisMachine.elfClass))
        return QStringLiteral("the library is built for %1; this PC is %2")
            .arg(machineName(file), machineName(ThisMachine));
    return QString();
}

FingerprintEngine::FingerprintEngine(const QString &path) {
    // The absolute name keeps the loader from searching anywhere but the given file; a missing
    // file is told as such, not as the last of the loader's attempts at variants of the name.
    const QFileInfo file(path);
    if (!file.exists())
        throw EngineError(QStringLiteral("Cannot load library %1: No such file or directory")
                              .arg(file.absoluteFilePath())
                              .toStdString());
    library_.setFileName(file.absoluteFilePath());
    if (!library_.load()) {
        // The loader tells a library of another processor as "No such file or directory"; the
        // file's own header says what it really is.
#if defined(_WIN32)
        const QString problem;
#else
        QFile bytes(file.absoluteFilePath());
        const QString problem = bytes.open(QIODevice::ReadOnly) ? libraryFileProblem(bytes.read(64)) : QString();
#endif
        // Nothing found: the file could not be opened, or its header suits this machine and the
        // cause lies elsewhere, such as a missing dependency. The loader's own message is then the
        // best one.
        if (problem.isEmpty())
            throw EngineError(library_.errorString().toStdString());
        throw EngineError(
            QStringLiteral("Cannot load library %1: %2").arg(file.absoluteFilePath(), problem).toStdString());
    }
}

bool FingerprintEngine::simulated() {
    // Only the presence of the symbol counts; it is not called.
    return library_.resolve("fpsim_identity") != nullptr;
}

// `entry` refers to the slot in resolved_, so a found address is kept for later calls, while a
// failed lookup leaves it null and is tried again next time. The compiler cannot check the cast:
// each caller must name the signature that belongs to its Function value.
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
// The library stays loaded and the resolved addresses stay in place after this call.
int FingerprintEngine::CloseDevice() {
    return function<NoArgFn>(Close)();
}

} // namespace desk
