/*
 * Hands a finger's name from one process to another through a small file. placeInInbox() writes it
 * and takeFromInbox() reads and removes it. Both get the location from inboxPath(), so the two
 * processes meet only if their environment variables lead to the same path.
 */
#include "Inbox.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fpsim {
namespace {

// A variable that is unset and one that is empty count as the same.
std::string environment(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

#ifndef _WIN32
// The default folder lives in a shared /tmp: it must be ours and closed to others.
std::string defaultFolder() {
    return "/tmp/fpsim-" + std::to_string(getuid());
}

// lstat() does not follow a link, so a link in place of the folder is refused. Mode 0700 passes;
// 0750 fails, as 0750 & 077 leaves 050.
bool privateFolder(const std::string &folder) {
    struct stat info {};
    return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           (info.st_mode & 077) == 0;
}
#endif

// Drops the newline that placeInInbox() adds; text of blanks alone becomes empty, which means no
// finger.
std::string trimmed(const std::string &text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

std::string inboxPath() {
    const std::string chosen = environment("FPSIM_INBOX");
    if (!chosen.empty())
        return chosen;
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    if (!runtime.empty())
        return runtime + "/fpsim-finger";
#ifdef _WIN32
    return environment("TEMP") + "\\fpsim-finger";
#else
    return defaultFolder() + "/finger";
#endif
}

namespace {

// Must stay in step with inboxPath(): true exactly when that function falls through to the folder
// under /tmp.
bool usesDefaultFolder() {
#ifdef _WIN32
    return false;
#else
    return environment("FPSIM_INBOX").empty() && environment("XDG_RUNTIME_DIR").empty();
#endif
}

} // namespace

std::string placeInInbox(const std::string &finger) {
#ifndef _WIN32
    if (usesDefaultFolder()) {
        const std::string folder = defaultFolder();
        // The result is ignored because the folder often exists already; the check that follows
        // decides in either case.
        mkdir(folder.c_str(), 0700);
        if (!privateFolder(folder))
            return folder + " is not a private folder of this user";
    }
#endif
    const std::string path = inboxPath();
    // In the same folder as the final file, so that the rename stays within one file system.
    const std::string partial = path + ".new";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << finger << '\n';
        if (!out)
            return "cannot write " + partial;
    }
    // Renamed into place, so the engine never reads half a name.
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        return "cannot write " + path;
    }
    return "";
}

// A missing file is no error here.
void clearInbox() {
    std::remove(inboxPath().c_str());
}

std::string takeFromInbox() {
#ifndef _WIN32
    if (usesDefaultFolder() && !privateFolder(defaultFolder()))
        return "";
#endif
    const std::string path = inboxPath();
    std::ifstream in(path);
    if (!in)
        return "";
    std::stringstream text;
    text << in.rdbuf();
    // Closed first, because Windows does not remove a file that is still open this way.
    in.close();
    std::remove(path.c_str());
    return trimmed(text.str());
}

} // namespace fpsim
