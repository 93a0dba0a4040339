#pragma once

// How long the desk waits for its server. A desk must never hang forever on a dead server,
// so every request has a connect limit and fails when the server stops sending.
namespace desk {

struct TimeLimits {
    long connectMs = 5000;  // TCP connect (and name lookup) must finish within this
    long stallSeconds = 30; // a request fails once the server has sent nothing for this long
};

} // namespace desk
