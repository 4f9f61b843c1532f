// Encryption status, decryption and encryption with the standard security handler.
// Passwords are only ever handed to the library; they never reach a log or an error text.
#pragma once

#include <expected>
#include <string>

#include "src/pdf/document.hpp"

namespace brevane::pdf {

struct EncryptionStatus {
    bool encrypted = false;       // any encryption, also one the empty password opens
    bool needs_password = false;  // the empty password opens neither role
};

inline constexpr const char* kIncorrectPassword = "Incorrect password";

std::expected<EncryptionStatus, std::string> encryption_status(Bytes data);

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

// Whether encrypt() replaces the owner password.
bool needs_random_owner(const std::string& user_password, const std::string& owner_password, Permissions allow);

}  // namespace brevane::pdf
