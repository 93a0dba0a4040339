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
// The calls of such a library are gathered in a table of function pointers (DESK_DECLARE_CALL)
// that the library fills (DESK_BIND_CALL) on first use. On Windows the libraries are linked as
// usual and the table holds the linked functions.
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

// A member of a call table: a pointer with the exact type of the library's function `name`.
#define DESK_DECLARE_CALL(name) decltype(&::name) name = nullptr;

// Fills the member `name` of `table` from `library`; on a missing symbol it returns false from
// the enclosing function.
#ifdef _WIN32
#define DESK_BIND_CALL(table, library, name) (table).name = &::name;
#else
#define DESK_BIND_CALL(table, library, name)                                                          \
    (table).name = reinterpret_cast<decltype((table).name)>((library).symbol(#name));               \
    if (!(table).name)                                                                               \
        return false;
#endif
