// User passwords as the server stores them: PBKDF2-HMAC-SHA-256 of the system's cryptography library, and the
// salted SHA-256 loop of earlier data folders (still accepted at logon, replaced there). Both take their SHA-256
// from the cryptography library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dbserver {

std::array<std::uint8_t, 32> sha256(std::string_view data);
// The older stored form of a password: SHA-256 over salt and password, then over the digest and salt, `rounds`
// times (32 bytes).
std::string passwordHash(std::string_view salt, std::string_view password, int rounds = 4096);

// Iterations of PBKDF2 for a new password record: 100,000 unless the environment variable
// ZV_DBSERVER_PASSWORD_ITERATIONS names another count (never fewer than kMinPasswordIterations), read once per
// process. Test runs lower it, since every logon pays for the hash.
constexpr int kDefaultPasswordIterations = 100000;
constexpr int kMinPasswordIterations = 1000;
int passwordIterations();
// The stored form of a password: "pbkdf2-sha256$<iterations>$<64 hex digits>".
std::string passwordRecord(std::string_view salt, std::string_view password, int iterations);
std::string passwordRecord(std::string_view salt, std::string_view password);
// A record of the current form that no password matches, checked for an unknown user so that a logon takes the
// same time whether or not the user exists.
std::string unmatchableRecord();
// Whether a password matches a stored record of either form; `outdated` tells a match whose record should be
// written again in the current form (the older form, or fewer iterations).
bool passwordMatches(std::string_view salt, std::string_view record, std::string_view password, bool& outdated);
// Compares two byte strings in time independent of where they differ.
bool sameBytes(std::string_view a, std::string_view b);

}  // namespace dbserver
