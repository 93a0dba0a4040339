/*
 * Keeps login sessions in one database table and finds them again by the hash of their token.
 * open() stores a row and hands out the token, find() turns a token back into its user, and
 * close() deletes the row. All three go through tokenHash(), so a change there would cut off the
 * sessions already stored. Ages are counted with the clock passed to the constructor, in seconds.
 */
#include "Sessions.h"

#include "Database.h"
#include "Passwords.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <chrono>
#include <stdexcept>

namespace deskserver {

std::int64_t Sessions::systemClock() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The database is held by reference and must outlive this object. A table that already exists
// keeps its rows.
Sessions::Sessions(Database &database, Clock clock) : database_(database), clock_(std::move(clock)) {
    database_.run(Access::Internal,
                  "CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL, "
                  "login_name TEXT NOT NULL, permission INTEGER NOT NULL, last_used INTEGER NOT NULL)",
                  Json::array());
}

std::string Sessions::tokenHash(const std::string &token) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(token.data(), token.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot hash a session token");
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        // High four bits first, so the byte 0x3a becomes "3a"; the 32 bytes of the digest give 64
        // characters.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// The caller gets the only plain copy of the token; it cannot be worked out again from the row.
std::string Sessions::open(const Session &session) {
    const std::int64_t now = clock_();
    // Sessions long unused go as new ones come, so the table never grows past the desks in use.
    database_.run(Access::Internal, "DELETE FROM sessions WHERE last_used < ?", Json::array({now - IdleLimitSeconds}));
    std::string token = randomHex(32);
    database_.run(Access::Internal,
                  "INSERT INTO sessions (token_hash, user_id, login_name, permission, last_used) VALUES (?,?,?,?,?)",
                  Json::array({tokenHash(token), session.userId, session.loginName, session.permission, now}));
    return token;
}

std::optional<Session> Sessions::find(const std::string &token) {
    if (token.empty())
        return std::nullopt;
    // Hashed once, as up to two statements below use it.
    const std::string hash = tokenHash(token);
    std::optional<Session> found;
    std::int64_t lastUsed = 0;
    database_.run(Access::Internal,
                  "SELECT user_id, login_name, permission, last_used FROM sessions WHERE token_hash=?",
                  Json::array({hash}), [&](sqlite3_stmt *row) {
                      Session session;
                      session.userId = sqlite3_column_int64(row, 0);
                      // SQLite gives a null pointer for a NULL column, and a std::string must not
                      // be built from one.
                      const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(row, 1));
                      session.loginName = name ? name : "";
                      session.permission = sqlite3_column_int(row, 2);
                      lastUsed = sqlite3_column_int64(row, 3);
                      found = session;
                  });
    if (!found)
        return std::nullopt;
    const std::int64_t now = clock_();
    // open() clears old rows only at a login, so an expired one can still turn up here. With a
    // last use at 1000 the session is alive at 44200 and gone at 44201.
    if (now - lastUsed > IdleLimitSeconds) {
        database_.run(Access::Internal, "DELETE FROM sessions WHERE token_hash=?", Json::array({hash}));
        return std::nullopt;
    }
    // The stored time can lag the real last use by up to 59 seconds, so a session may end that
    // much early.
    if (now - lastUsed >= TouchIntervalSeconds)
        database_.run(Access::Internal, "UPDATE sessions SET last_used=? WHERE token_hash=?", Json::array({now, hash}));
    return found;
}

void Sessions::close(const std::string &token) {
    if (token.empty())
        return;
    database_.run(Access::Internal, "DELETE FROM sessions WHERE token_hash=?", Json::array({tokenHash(token)}));
}

std::string Sessions::tokenFromCookies(const std::string &cookieHeader) {
    // "name=value; name2=value2"
    const std::string wanted = std::string(CookieName) + "=";
    std::size_t start = 0;
    while (start < cookieHeader.size()) {
        std::size_t end = cookieHeader.find(';', start);
        if (end == std::string::npos)
            end = cookieHeader.size();
        std::size_t first = cookieHeader.find_first_not_of(' ', start);
        // The name must start the pair and be followed by "=". As `wanted` holds no semicolon, a
        // match ends at or before `end` and the length below cannot wrap. In "a=1; deskSession=ab"
        // the second round has first 5 and end 19, which leaves 19 - 5 - 12 = 2 characters.
        if (first != std::string::npos && first < end && cookieHeader.compare(first, wanted.size(), wanted) == 0) {
            std::string value = cookieHeader.substr(first + wanted.size(), end - first - wanted.size());
            while (!value.empty() && value.back() == ' ')
                value.pop_back();
            return value;
        }
        start = end + 1;
    }
    return {};
}

} // namespace deskserver
