// Credentials of office sharing: device tokens, pairing codes, the stored forms of
// tokens and passwords. Free functions; everything random comes from the kernel.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "share/protocol/secret.hpp"

namespace brevane::share::auth {

inline constexpr std::string_view kTokenAlphabet = "23456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t kTokenLength = 24;
inline constexpr std::size_t kCodeLength = 8;

// The cost of a new password hash. Tests hand in a small one; the program uses the default.
struct Argon2Cost {
    std::uint32_t memory_kib = 19456;
    std::uint32_t passes = 2;
    std::uint32_t lanes = 1;
    bool operator==(const Argon2Cost&) const = default;
};

// `count` characters of the token alphabet. Bytes of 240 and above are drawn again, so
// every character is equally likely.
std::string random_text(std::size_t count);
std::string generate_token();
// "XXXX-XXXX".
std::string generate_pairing_code();
// ASCII letters and digits only, small letters made capital; everything else dropped.
std::string normalise_code(std::string_view code);

std::string hex(std::span<const std::uint8_t> bytes);
// SHA-256 of the text's bytes as it stands, 64 lowercase hex digits.
std::string hash_token(std::string_view token);
// Equal length and equal bytes, the bytes compared in constant time.
bool equal_constant_time(std::string_view a, std::string_view b);

// Argon2id in PHC form with a fresh 16-byte salt; the failure text is
// "could not hash password: <reason>".
std::expected<std::string, std::string> hash_password(std::string_view password, const Argon2Cost& cost = {});
// Runs Argon2id with the parameters the PHC string names; false for a wrong password
// and for a string that is not an Argon2id PHC string.
bool verify_password(std::string_view password, std::string_view phc);

}  // namespace brevane::share::auth
