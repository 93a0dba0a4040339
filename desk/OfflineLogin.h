#pragma once

#include "store/LocalStore.h"

#include <QString>

namespace desk {

// PBKDF2-HMAC-SHA256 rounds of the hash that lets an operator resume offline after a restart.
constexpr int OfflineLoginIterations = 600000;

// The salted, slow hash of an operator's password from an online login (a fresh random salt each
// time). Throws std::runtime_error when the system gives no random bytes.
LocalStore::OfflineLogin makeOfflineLogin(const QString &operatorName, const QString &password, int permission,
                                          const QString &server, int iterations = OfflineLoginIterations);
// True when the password gives the stored hash (compared in constant time).
bool offlinePasswordMatches(const LocalStore::OfflineLogin &login, const QString &password);

} // namespace desk
