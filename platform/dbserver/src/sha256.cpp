/*
 * Computes SHA-256 in plain C++, and builds and checks the stored forms of user passwords. sha256
 * pads the input and feeds 64-byte blocks to block, which folds each into an eight-word state.
 * There are two stored forms: passwordHash's iterated digest, and passwordRecord's text record
 * from OpenSSL's PBKDF2-HMAC-SHA256, which carries its own iteration count. passwordMatches
 * accepts either form, marks the older form or a low count as outdated, and compares the results
 * through sameBytes.
 */
#include "sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace dbserver {
namespace {

// One constant per round of block, added into t1 at round i.
constexpr std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Every call passes n from 2 to 25, so neither shift reaches 32 bits.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void block(std::uint32_t h[8], const std::uint8_t* p) {
    std::uint32_t w[64];
    // The block is read as sixteen big-endian words, then extended to the 64 words that the rounds
    // consume.
    for (int i = 0; i < 16; ++i)
        w[i] = (std::uint32_t(p[4 * i]) << 24) | (std::uint32_t(p[4 * i + 1]) << 16) |
               (std::uint32_t(p[4 * i + 2]) << 8) | std::uint32_t(p[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
        std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The working values start from the state, and after the rounds each is added back into its
    // state word, so each block's effect builds on the ones before it.
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
        std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view data) {
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    std::size_t n = data.size();
    // Whole blocks are hashed straight from the input; only the final partial block of 0 to 63
    // bytes is copied.
    std::size_t full = n / 64 * 64;
    for (std::size_t i = 0; i < full; i += 64) block(h, p + i);
    std::uint8_t tail[128] = {};
    std::size_t rest = n - full;
    std::memcpy(tail, p + full, rest);
    tail[rest] = 0x80;
    // After the data the tail needs the 0x80 byte and an 8-byte length: with rest 55 that is 64
    // bytes and one block, with rest 56 it is 65 bytes, so two blocks are hashed.
    std::size_t tailLen = rest + 9 <= 64 ? 64 : 128;
    std::uint64_t bits = static_cast<std::uint64_t>(n) * 8;
    // The message length in bits goes big-endian into the tail's last eight bytes; for a 3-byte
    // input, tail[63] becomes 24.
    for (int i = 0; i < 8; ++i) tail[tailLen - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    for (std::size_t i = 0; i < tailLen; i += 64) block(h, tail + i);
    std::array<std::uint8_t, 32> out{};
    // The state words are written out big-endian, giving the 32-byte digest.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
    return out;
}

std::string passwordHash(std::string_view salt, std::string_view password, int rounds) {
    std::string buf(salt);
    buf += password;
    auto d = sha256(buf);
    // A rounds value of 1 or less hashes only once; the default of 4096 makes 4096 digests in all.
    for (int i = 1; i < rounds; ++i) {
        std::string next(reinterpret_cast<const char*>(d.data()), d.size());
        next += salt;
        d = sha256(next);
    }
    // buf held the password, so it is overwritten before it is freed.
    std::fill(buf.begin(), buf.end(), '\0');
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

namespace {

// A stored value with this prefix is the PBKDF2 record; any other value is read as passwordHash's
// raw digest.
constexpr std::string_view kRecordPrefix = "pbkdf2-sha256$";

}  // namespace

// The record is the prefix, the decimal iteration count, a dollar sign and the 32-byte key as 64
// lowercase hex digits; the salt is not part of it.
std::string passwordRecord(std::string_view salt, std::string_view password, int iterations) {
    unsigned char key[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), sizeof key, key) != 1)
        return {};  // matches nothing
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
    // A value without the prefix is the older iterated digest: it can still match, but it is
    // always reported as outdated.
    if (!record.starts_with(kRecordPrefix)) {
        outdated = true;
        return sameBytes(passwordHash(salt, password), record);
    }
    std::string_view rest = record.substr(kRecordPrefix.size());
    std::size_t dollar = rest.find('$');
    int iterations = 0;
    for (char c : rest.substr(0, dollar)) {
        // Stopping at a count above 100000000 before taking the next digit keeps iterations at
        // most 1000000009, which fits in an int.
        if (c < '0' || c > '9' || iterations > 100000000) return false;
        iterations = iterations * 10 + (c - '0');
    }
    // A record with no dollar sign, or with an empty or zero count, matches no password.
    if (dollar == std::string_view::npos || iterations <= 0) return false;
    outdated = iterations < kPasswordIterations;
    // The whole record is rebuilt with the stored count and compared, so prefix, count and key
    // must all agree.
    return sameBytes(passwordRecord(salt, password, iterations), record);
}

bool sameBytes(std::string_view a, std::string_view b) {
    // Strings of different length differ at once; strings of equal length are scanned to the end,
    // with every byte difference ORed into diff.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace dbserver
