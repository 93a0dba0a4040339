#include "records/DeflateLevel.h"

#include <zlib.h>

#if defined(__ELF__)
#include <dlfcn.h>
#endif

namespace desk {

namespace {
// What a stream of this thread asking for the default level gets: the default, unless a scope set one.
thread_local int levelForDefault = Z_DEFAULT_COMPRESSION;
} // namespace

DeflateLevel::DeflateLevel(int level) : previous_(levelForDefault) {
    levelForDefault = level;
}

DeflateLevel::~DeflateLevel() {
    levelForDefault = previous_;
}

} // namespace desk

#if defined(__ELF__)
// Every deflate stream starts here (deflateInit_ and the minizip writer call it). zlib's own
// function is the next one of the name in the lookup order.
extern "C" int deflateInit2_(z_streamp stream, int level, int method, int windowBits, int memLevel, int strategy,
                             const char *version, int streamSize) {
    using Init = int (*)(z_streamp, int, int, int, int, int, const char *, int);
    static const Init zlibInit = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "deflateInit2_"));
    if (!zlibInit)
        return Z_VERSION_ERROR; // no zlib loaded after this program: nothing could compress anyway
    if (level == Z_DEFAULT_COMPRESSION)
        level = desk::levelForDefault;
    return zlibInit(stream, level, method, windowBits, memLevel, strategy, version, streamSize);
}
#endif
