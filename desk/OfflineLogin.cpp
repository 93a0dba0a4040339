/*
 * Turns an operator's password into a salted PBKDF2 record and later checks a typed password
 * against it; both go through one derivation, so changing its text encoding, digest or key length
 * makes stored records stop matching.
 */
#include "desk/OfflineLogin.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace desk {

namespace {

QByteArray derive(const QString &password, const QByteArray &salt, int iterations) {
    const QByteArray secret = password.toUtf8();
    QByteArray key(32, '\0');
    if (iterations < 1 ||
        PKCS5_PBKDF2_HMAC(secret.constData(), secret.size(), reinterpret_cast<const unsigned char *>(salt.constData()),
                          salt.size(), iterations, EVP_sha256(), key.size(),
                          reinterpret_cast<unsigned char *>(key.data())) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return key;
}

} // namespace

LocalStore::OfflineLogin makeOfflineLogin(const QString &operatorName, const QString &password, int permission,
                                          const QString &server, int iterations) {
    LocalStore::OfflineLogin login;
    login.operatorName = operatorName;
    login.salt = QByteArray(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(login.salt.data()), login.salt.size()) != 1)
        throw std::runtime_error("no random bytes for the salt");
    login.iterations = iterations;
    login.hash = derive(password, login.salt, iterations);
    login.permission = permission;
    login.server = server;
    return login;
}

bool offlinePasswordMatches(const LocalStore::OfflineLogin &login, const QString &password) {
    // The comparison below reads 32 bytes from the stored hash, so a shorter one, say 20 bytes,
    // must be refused here.
    if (login.hash.size() != 32 || login.salt.isEmpty())
        return false;
    // The record's own round count is used, so older records still match after the default
    // changes; a count below 1 throws instead of returning false.
    const QByteArray key = derive(password, login.salt, login.iterations);
    return CRYPTO_memcmp(key.constData(), login.hash.constData(), std::size_t(key.size())) == 0;
}

} // namespace desk
