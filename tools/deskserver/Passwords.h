#pragma once

#include <string>

namespace deskserver {

// Passwords are stored as "pbkdf2-sha256$<iterations>$<salt hex>$<key hex>", a salted slow hash of
// the text the desk sends at login (the MD5 hex of the password), never that text itself.
constexpr int PasswordIterations = 600000;

std::string hashPassword(const std::string &secret, int iterations = PasswordIterations);

// True when `secret` hashes to `stored`; false for a malformed or empty stored text.
bool verifyPassword(const std::string &secret, const std::string &stored);

// What the desk sends for a typed password: the MD5 digest of its UTF-8 bytes as 32 lower-case hex
// digits. Only used to store the demo password; the server never keeps this text.
std::string desksPasswordDigest(const std::string &password);

// Random bytes from the system's generator, as lower-case hex (session tokens, salts).
std::string randomHex(std::size_t bytes);

} // namespace deskserver
