/*
 * Makes random tokens and pairing codes, and the stored forms that later input is checked against.
 * Tokens and codes share one generator and differ in length and layout. Token digests are plain
 * SHA-256 in hex, while passwords go through salted Argon2id, whose output carries what
 * verification needs.
 */
#include "share/host/credentials.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <vector>

#include "base/random.hpp"

namespace brevane::share::auth {

std::string random_text(std::size_t count) {
    // 240 is the largest multiple of 30 that fits in a byte.
    std::string out;
    out.reserve(count);
    std::array<std::uint8_t, 32> buf{};
    while (out.size() < count) {
        random::fill(buf);
        for (std::uint8_t b : buf) {
            // The limit is tied to the 30 letters of the alphabet and must change with its length.
            // Byte 31 gives index 1, '3'; byte 239 gives index 29, 'Z'.
            if (b >= 240) continue;
            out.push_back(kTokenAlphabet[b % kTokenAlphabet.size()]);
            if (out.size() == count) break;
        }
    }
    return out;
}

std::string generate_token() { return random_text(kTokenLength); }

std::string generate_pairing_code() {
    std::string c = random_text(kCodeLength);
    // The dash is for reading; normalise_code drops it, so "k7mq-2x9d" becomes "K7MQ2X9D".
    return c.substr(0, 4) + "-" + c.substr(4);
}

std::string normalise_code(std::string_view code) {
    // Bytes of multi-byte UTF-8 sequences are all >= 0x80 and so are dropped with their character.
    std::string out;
    for (char ch : code) {
        if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z')) out.push_back(ch);
        else if (ch >= 'a' && ch <= 'z') out.push_back(static_cast<char>(ch - 'a' + 'A'));
    }
    return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string hash_token(std::string_view token) {
    std::array<std::uint8_t, 32> d{};
    unsigned len = 0;
    EVP_Digest(token.data(), token.size(), d.data(), &len, EVP_sha256(), nullptr);
    return hex(d);
}

bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Reads a.size() bytes from both texts, so the length check has to come first.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::expected<std::string, std::string> hash_password(std::string_view password, const Argon2Cost& cost) {
    std::array<std::uint8_t, 16> salt{};
    random::fill(salt);
    const std::size_t len =
        argon2_encodedlen(cost.passes, cost.memory_kib, cost.lanes, salt.size(), 32, Argon2_id);
    std::vector<char> encoded(len + 1, '\0');
    const int rc = argon2id_hash_encoded(cost.passes, cost.memory_kib, cost.lanes, password.data(), password.size(),
                                         salt.data(), salt.size(), 32, encoded.data(), encoded.size());
    if (rc != ARGON2_OK) return std::unexpected(std::string("could not hash password: ") + argon2_error_message(rc));
    // Built from the pointer, so the string ends at the first NUL and leaves out the spare bytes
    // of the buffer.
    return std::string(encoded.data());
}

bool verify_password(std::string_view password, std::string_view phc) {
    if (!phc.starts_with("$argon2id$")) return false;
    const std::string encoded(phc);  // NUL-terminated copy for the C interface
    // Salt and cost are read from the stored string, so older hashes still verify after the
    // default Argon2Cost changes.
    return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}

}  // namespace brevane::share::auth
