#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace deskserver {

// The operator a desk logged in as.
struct Session {
    std::int64_t userId = 0;
    std::string loginName;
    int permission = 0;
};

// Sessions of logged-in desks, each under a random token that the desk keeps as a cookie.
class Sessions {
public:
    static constexpr const char *CookieName = "deskSession";

    std::string open(const Session &session);
    std::optional<Session> find(const std::string &token) const;
    void close(const std::string &token);

    // The session token in a Cookie header, or an empty text.
    static std::string tokenFromCookies(const std::string &cookieHeader);

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Session> sessions_;
};

} // namespace deskserver
