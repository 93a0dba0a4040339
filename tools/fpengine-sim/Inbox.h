#pragma once

#include <string>

// Where the `fpsim` command leaves a placed finger for the simulated engine of another process.
// The file holds the finger's name; the engine takes it (and removes it) when a capture waits.
namespace fpsim {

// FPSIM_INBOX when set; else $XDG_RUNTIME_DIR/fpsim-finger; else /tmp/fpsim-<uid>/finger.
std::string inboxPath();

// Leaves a finger in the inbox. Returns an empty text on success, else why it failed.
std::string placeInInbox(const std::string &finger);

// Removes a finger that nobody has taken yet.
void clearInbox();

// The finger waiting in the inbox, removed from it; empty when there is none. A shared folder
// that is not private to this user is not trusted.
std::string takeFromInbox();

} // namespace fpsim
