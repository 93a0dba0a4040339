#include "Sessions.h"

#include "Passwords.h"

namespace deskserver {

std::string Sessions::open(const Session &session) {
    std::string token = randomHex(32);
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_[token] = session;
    return token;
}

std::optional<Session> Sessions::find(const std::string &token) const {
    if (token.empty())
        return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sessions_.find(token);
    if (found == sessions_.end())
        return std::nullopt;
    return found->second;
}

void Sessions::close(const std::string &token) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(token);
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
