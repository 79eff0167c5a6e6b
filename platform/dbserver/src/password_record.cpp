/*
 * Creates and checks stored user passwords. New records use PBKDF2-HMAC-SHA-256 with the count
 * from passwordIterations, written as the prefix, the count, '$' and 64 lowercase hex digits.
 * Older records are a raw 32-byte iterated salted SHA-256 digest. passwordMatches tells the two
 * forms apart by the prefix, rebuilds the candidate the same way and compares it with sameBytes.
 */
#include "password_record.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace dbserver {

std::array<std::uint8_t, 32> sha256(std::string_view data) {
    std::array<std::uint8_t, 32> out{};
    unsigned int length = 0;
    // The result is all zeros when the digest call fails or reports a length other than 32.
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 || length != out.size())
        out.fill(0);  // a digest of zeros matches no stored password
    return out;
}

std::string passwordHash(std::string_view salt, std::string_view password, int rounds) {
    std::string buf(salt);
    buf += password;
    auto d = sha256(buf);
    // Any rounds of 1 or less keeps the first digest; rounds 4096 hashes 4095 more times.
    for (int i = 1; i < rounds; ++i) {
        std::string next(reinterpret_cast<const char*>(d.data()), d.size());
        next += salt;
        d = sha256(next);
    }
    // Wipes the copy that held the plaintext password.
    std::fill(buf.begin(), buf.end(), '\0');
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

namespace {

constexpr std::string_view kRecordPrefix = "pbkdf2-sha256$";

}  // namespace

int passwordIterations() {
    static const int iterations = [] {
        const char* v = std::getenv("ZV_DBSERVER_PASSWORD_ITERATIONS");
        if (!v || !*v) return kDefaultPasswordIterations;
        char* end = nullptr;
        long n = std::strtol(v, &end, 10);
        // Trailing characters, zero or a negative value fall back to the default; "500" is clamped
        // up to 1000.
        if (*end != '\0' || n <= 0) return kDefaultPasswordIterations;
        return static_cast<int>(std::clamp<long>(n, kMinPasswordIterations, 100000000));
    }();
    return iterations;
}

std::string passwordRecord(std::string_view salt, std::string_view password) {
    return passwordRecord(salt, password, passwordIterations());
}

std::string unmatchableRecord() {
    return std::string(kRecordPrefix) + std::to_string(passwordIterations()) + "$" + std::string(64, '0');
}

std::string passwordRecord(std::string_view salt, std::string_view password, int iterations) {
    unsigned char key[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), sizeof key, key) != 1)
        return {};  // matches nothing
    // Each key byte becomes two hex digits, high nibble first, so 0xA7 gives "a7".
    static const char digits[] = "0123456789abcdef";
    std::string out = std::string(kRecordPrefix) + std::to_string(iterations) + "$";
    for (unsigned char b : key) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    OPENSSL_cleanse(key, sizeof key);
    return out;
}

bool passwordMatches(std::string_view salt, std::string_view record, std::string_view password, bool& outdated) {
    outdated = false;
    if (!record.starts_with(kRecordPrefix)) {
        outdated = true;
        return sameBytes(passwordHash(salt, password), record);
    }
    std::string_view rest = record.substr(kRecordPrefix.size());
    std::size_t dollar = rest.find('$');
    int iterations = 0;
    for (char c : rest.substr(0, dollar)) {
        // The check before multiplying keeps the count within int: at most 100000000 * 10 + 9.
        if (c < '0' || c > '9' || iterations > 100000000) return false;
        iterations = iterations * 10 + (c - '0');
    }
    // No '$' or an empty or zero count rejects the record.
    if (dollar == std::string_view::npos || iterations <= 0) return false;
    outdated = iterations < passwordIterations();
    return sameBytes(passwordRecord(salt, password, iterations), record);
}

bool sameBytes(std::string_view a, std::string_view b) {
    // Only unequal lengths return early.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace dbserver
