#pragma once

namespace desk {

// zlib's default level (6) is what libxlsxwriter compresses a workbook's parts with, and the
// library has no setting for it. A worksheet's XML repeats the same few tags row after row, where
// level 6 follows long chains of earlier matches for little gain: half of a large export's time
// went to it. While a DeflateLevel lives, every zlib stream that its thread starts at the default
// level is started at `level` instead; streams of other threads, streams that ask for a level of
// their own, and everything after it ends are left alone. The compressed bytes differ, what they
// inflate to does not.
//
// It works by giving the program its own deflateInit2_ (the call every zlib stream starts with),
// which the dynamic linker binds the libraries' calls to before zlib's own; the program exports
// that symbol (see CMakeLists.txt). Where that is not so (Windows, or a program linked without the
// export), nothing changes: the library compresses at the default level, as before.
class DeflateLevel {
public:
    explicit DeflateLevel(int level);
    ~DeflateLevel();
    DeflateLevel(const DeflateLevel &) = delete;
    DeflateLevel &operator=(const DeflateLevel &) = delete;

private:
    int previous_;
};

// The level the export's workbooks are compressed at: about twice as fast as the default on a
// large sheet, for a file about a tenth larger.
constexpr int WorkbookDeflateLevel = 4;

} // namespace desk
