#pragma once

// How long the desk waits for its server, and how much it takes from it. A desk must never hang
// forever on a dead server, so every request has a connect limit and fails when the server stops
// sending; and it must never run out of memory on a server that keeps sending, so a reply body
// has a size cap.
namespace desk {

struct TimeLimits {
    long connectMs = 5000;  // TCP connect (and name lookup) must finish within this
    long stallSeconds = 30; // a request fails once the server has sent nothing for this long
    // A reply body larger than this fails the request like an unreadable reply. The largest real
    // reply, a query of 100,000 records, is about 17 MB; the cap leaves room for several times that.
    long long maxReplyBytes = 128LL * 1024 * 1024;
};

} // namespace desk
