// SHA-256 (FIPS 180-4), used to store user passwords as salted, stretched hashes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dbserver {

std::array<std::uint8_t, 32> sha256(std::string_view data);
// The stored form of a password: SHA-256 over salt and password, then over the digest and salt, `rounds` times.
std::string passwordHash(std::string_view salt, std::string_view password, int rounds = 4096);
// Compares two byte strings in time independent of where they differ.
bool sameBytes(std::string_view a, std::string_view b);

}  // namespace dbserver
