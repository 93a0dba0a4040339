/*
 * Turns a secret into a salted, self-describing text and later checks a secret against such a
 * text. Hashing draws a random salt, derives a key with PBKDF2 and writes scheme, iteration count,
 * salt and key separated by dollar signs. Checking splits that text, derives a key again with the
 * stored salt and count, and compares the two keys. Malformed stored text gives false, while a
 * failure inside OpenSSL throws std::runtime_error. The functions share no mutable state.
 */
#include "Passwords.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace deskserver {
namespace {

constexpr char Scheme[] = "pbkdf2-sha256";
constexpr std::size_t SaltSize = 16;
constexpr std::size_t KeySize = 32;

std::string toHex(const std::vector<unsigned char> &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // The high four bits come first, so the byte 63 becomes "3f"; fromHex relies on the same
        // order.
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// Accepts only lower-case digits, as toHex writes them, and refuses empty or odd-length text. When
// it returns false, bytes may already hold part of the result, so callers must not use it.
bool fromHex(const std::string &hex, std::vector<unsigned char> &bytes) {
    auto value = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (hex.empty() || hex.size() % 2 != 0)
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = value(hex[i]);
        const int low = value(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return true;
}

// The result depends on all four arguments, so a stored key can be reproduced only with the same
// salt, iteration count and size.
std::vector<unsigned char> derive(const std::string &secret, const std::vector<unsigned char> &salt, int iterations,
                                  std::size_t size) {
    std::vector<unsigned char> key(size);
    if (PKCS5_PBKDF2_HMAC(secret.data(), int(secret.size()), salt.data(), int(salt.size()), iterations, EVP_sha256(),
                          int(key.size()), key.data()) != 1)
        throw std::runtime_error("password hashing failed");
    return key;
}

std::vector<unsigned char> randomBytes(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1)
        throw std::runtime_error("no random bytes available");
    return bytes;
}

} // namespace

std::string hashPassword(const std::string &secret, int iterations) {
    const std::vector<unsigned char> salt = randomBytes(SaltSize);
    // The iteration count is stored with the key, so texts made with an older count still verify
    // after the default changes. With a 16-byte salt and a 32-byte key, the hex parts are 32 and
    // 64 characters long.
    return std::string(Scheme) + "$" + std::to_string(iterations) + "$" + toHex(salt) + "$" +
           toHex(derive(secret, salt, iterations, KeySize));
}

bool verifyPassword(const std::string &secret, const std::string &stored) {
    // scheme $ iterations $ salt $ key
    const std::size_t first = stored.find('$');
    // A missing separator is passed on as npos, because npos + 1 would wrap to 0 and restart the
    // search at the beginning. Checking the third position alone therefore covers all three.
    const std::size_t second = stored.find('$', first == std::string::npos ? first : first + 1);
    const std::size_t third = stored.find('$', second == std::string::npos ? second : second + 1);
    if (third == std::string::npos || stored.compare(0, first, Scheme) != 0)
        return false;
    const std::string count = stored.substr(first + 1, second - first - 1);
    // At most nine digits means at most 999999999, which fits an int, so std::stoi below can't
    // throw. Signs and spaces are refused too.
    if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int iterations = std::stoi(count);
    std::vector<unsigned char> salt;
    std::vector<unsigned char> key;
    // fromHex refuses an empty key, which matters because a comparison of zero bytes would match
    // every secret. A further dollar sign would end up in the key part and be refused there.
    if (iterations < 1 || !fromHex(stored.substr(second + 1, third - second - 1), salt) ||
        !fromHex(stored.substr(third + 1), key))
        return false;
    // Deriving exactly as many bytes as the stored key has keeps the comparison below within both
    // buffers.
    const std::vector<unsigned char> candidate = derive(secret, salt, iterations, key.size());
    // Unlike memcmp, this takes the same time wherever the first difference lies, so timing
    // doesn't reveal how much of the key matched.
    return CRYPTO_memcmp(candidate.data(), key.data(), key.size()) == 0;
}

std::string desksPasswordDigest(const std::string &password) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(password.data(), password.size(), digest, &size, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest failed");
    // EVP_Digest sets size to the bytes it wrote, 16 for MD5, so only that part of the larger
    // buffer becomes hex.
    return toHex(std::vector<unsigned char>(digest, digest + size));
}

std::string randomHex(std::size_t bytes) {
    return toHex(randomBytes(bytes));
}

} // namespace deskserver
