// Encryption status, decryption and encryption with the standard security handler.
// Passwords are only ever handed to the library; they never reach a log or an error text.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "src/pdf/document.hpp"

namespace brevane::pdf {

// What a security handler allows whoever opens the document without the owner
// password, one switch per permission the format has.
struct Grants {
    bool print_high = true;
    bool print_low = true;
    bool extract = true;
    bool accessibility = true;
    bool assemble = true;
    bool annotate = true;
    bool fill_forms = true;
    bool modify_other = true;

    bool restricts() const;
    bool operator==(const Grants&) const = default;
};

struct EncryptionStatus {
    bool encrypted = false;       // any encryption, also one the empty password opens
    bool needs_password = false;  // the empty password opens neither role
    // When the document is encrypted and the password opened it: what it grants, and
    // whether the password was the owner's (then nothing is kept from the person).
    std::optional<Grants> grants;
    bool owner_access = false;
};

inline constexpr const char* kIncorrectPassword = "Incorrect password";

// password: the one the person gave at opening, or empty. A password that opens neither
// role answers needs_password, as the empty one does.
std::expected<EncryptionStatus, std::string> encryption_status(Bytes data, const std::string& password = {});

// The document without encryption. A password that opens neither role answers
// kIncorrectPassword; the password is tried as typed, then in the encodings older
// handlers expect.
std::expected<Bytes, std::string> decrypt(Bytes data, const std::string& password);

struct Permissions {
    bool printing = true;
    bool copying = true;
    bool modification = true;
};

// AES-256. When a permission is switched off and the owner password is empty or the same
// as the user password, the owner password is replaced by a random one nobody knows:
// otherwise anyone who can open the document could lift the restrictions. An empty owner
// password beside a user password is replaced too: with AES-256 it would open the document
// without any password.
std::expected<Bytes, std::string> encrypt(Bytes data, const std::string& user_password,
                                          const std::string& owner_password, Permissions allow);

// The same with every permission set on its own (the three switches above map onto these).
std::expected<Bytes, std::string> encrypt_granting(Bytes data, const std::string& user_password,
                                                   const std::string& owner_password, const Grants& allow);

// data encrypted exactly as original is: its passwords, permissions and method, whichever
// of its passwords the person knows (password opens original in either role).
std::expected<Bytes, std::string> encrypt_like(Bytes data, Bytes original, const std::string& password);

// Whether encrypt() replaces the owner password.
bool needs_random_owner(const std::string& user_password, const std::string& owner_password, Permissions allow);

}  // namespace brevane::pdf
