#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace deskserver {

class Database;

// The operator a desk logged in as.
struct Session {
    std::int64_t userId = 0;
    std::string loginName;
    int permission = 0;
};

// Sessions of logged-in desks, each under a random token that the desk keeps as a cookie. They live
// in the server's database (table `sessions`, out of every client statement's reach), so a restart
// of the server ends none; the database holds only a SHA-256 hash of each token, so a copy of the
// file opens no session. A session unused for IdleLimitSeconds is gone.
class Sessions {
public:
    static constexpr const char *CookieName = "deskSession";
    // Twelve hours: a desk idle over any break of a school day stays logged in; one left overnight
    // logs in again.
    static constexpr std::int64_t IdleLimitSeconds = 12 * 60 * 60;
    // The last use is written at most this often, so a busy desk's writes do not each add one.
    static constexpr std::int64_t TouchIntervalSeconds = 60;

    // Seconds since the epoch.
    using Clock = std::function<std::int64_t()>;
    static std::int64_t systemClock();

    // Creates the table in a database that lacks it (one made by an earlier version).
    explicit Sessions(Database &database, Clock clock = &Sessions::systemClock);

    std::string open(const Session &session);
    // The live session under the token; refreshes its last use.
    std::optional<Session> find(const std::string &token);
    void close(const std::string &token);

    // The session token in a Cookie header, or an empty text.
    static std::string tokenFromCookies(const std::string &cookieHeader);
    // What the database keeps of a token: its SHA-256 digest in hex.
    static std::string tokenHash(const std::string &token);

private:
    Database &database_;
    Clock clock_;
};

} // namespace deskserver
