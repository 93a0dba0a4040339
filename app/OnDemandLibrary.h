#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace desk {

// A shared library opened when one of its calls is first needed instead of when the program
// starts. The sound library, the speech engine and the HTTP client bring some eighty further
// libraries with them (decoders, sound servers, TLS, Kerberos, LDAP); loading, relocating and
// initialising those took a tenth of the desk's start, before any of them is needed.
//
// The calls of such a library are gathered in a table of function pointers (DESK_CALL_TABLE
// below) that the library fills on first use. On Windows the libraries are linked as usual and
// the table holds the linked functions.
class OnDemandLibrary {
public:
    // The file names to try in order (versioned names first).
    explicit OnDemandLibrary(std::initializer_list<const char *> fileNames);
    OnDemandLibrary(const OnDemandLibrary &) = delete;
    OnDemandLibrary &operator=(const OnDemandLibrary &) = delete;
    // The library stays loaded until the process ends: a call may be in flight on any thread
    // until then, and the libraries concerned do not support being unloaded and loaded again.
    ~OnDemandLibrary() = default;

    // Opens the library unless it is open. false, with error(), when no file name can be loaded;
    // the next call tries again (a library installed meanwhile is found then).
    bool open();
    // The named function or object of the open library, or nullptr (with error()).
    void *symbol(const char *name);
    const std::string &error() const { return error_; }

private:
    std::vector<std::string> fileNames_;
    void *handle_ = nullptr;
    std::string error_;
};

} // namespace desk

// A call table: `struct Table` with one pointer member per function named by the list macro
// LIST (an X-macro: LIST(X) expands to X(name) for each function), each with the exact type of
// that function, and `bool bindCalls(Table &, OnDemandLibrary &)`, which fills them from the
// library and is false when it or a function is missing. Used without a trailing semicolon.
// On Windows the libraries are linked and the table holds the linked functions.
#define DESK_CALL_TABLE(Table, LIST)                                                                 \
    struct Table {                                                                                   \
        LIST(DESK_DECLARE_CALL)                                                                      \
    };                                                                                               \
    [[maybe_unused]] bool bindCalls(Table &calls, ::desk::OnDemandLibrary &library) {                \
        (void)library;                                                                               \
        LIST(DESK_BIND_CALL)                                                                         \
        return true;                                                                                 \
    }

#define DESK_DECLARE_CALL(name) decltype(&::name) name = nullptr;
#ifdef _WIN32
#define DESK_BIND_CALL(name) calls.name = &::name;
#else
#define DESK_BIND_CALL(name)                                                                         \
    calls.name = reinterpret_cast<decltype(calls.name)>(library.symbol(#name));                      \
    if (!calls.name)                                                                                 \
        return false;
#endif
