#include "app/OnDemandLibrary.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace desk {

OnDemandLibrary::OnDemandLibrary(std::initializer_list<const char *> fileNames)
    : fileNames_(fileNames.begin(), fileNames.end()) {}

bool OnDemandLibrary::open() {
#ifdef _WIN32
    return true; // linked at build time
#else
    if (handle_)
        return true;
    std::string failures;
    for (const std::string &name : fileNames_) {
        // RTLD_LOCAL: the library's symbols serve only this table, never the lookups of other
        // libraries loaded later.
        handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) {
            error_.clear();
            return true;
        }
        const char *why = dlerror();
        failures += (failures.empty() ? "" : "; ") + std::string(why ? why : name + ": cannot be loaded");
    }
    error_ = failures;
    return false;
#endif
}

void *OnDemandLibrary::symbol(const char *name) {
#ifdef _WIN32
    (void)name;
    return nullptr; // the calls are bound to the linked functions instead
#else
    if (!open())
        return nullptr;
    dlerror();
    void *address = dlsym(handle_, name);
    if (!address) {
        const char *why = dlerror();
        error_ = why ? why : std::string(name) + ": not found";
    }
    return address;
#endif
}

} // namespace desk
