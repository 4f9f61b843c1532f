// Pairing proofs: each side proves it knows the code shown on the host with an HMAC
// over the host certificate's fingerprint and the desk's nonce. The code never travels.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.hpp"
#include "share/protocol/said.hpp"

namespace brevane::share::pairing {

inline constexpr std::string_view kClientLabel = "brevane-pair-client-v1";
inline constexpr std::string_view kServerLabel = "brevane-pair-server-v1";
inline constexpr std::chrono::seconds kWindow{300};
inline constexpr std::uint32_t kAttempts = 3;

std::string proof(std::string_view label, std::string_view code, std::string_view fingerprint,
                  std::string_view nonce);
std::string client_proof(std::string_view code, std::string_view fingerprint, std::string_view nonce);
std::string server_proof(std::string_view code, std::string_view fingerprint, std::string_view nonce);
bool proofs_match(std::string_view a, std::string_view b);
std::string nonce();

struct NotPairing {};
struct Expired {};
struct Incorrect {
    std::uint32_t attempts_left = 0;
};
struct PairingRefusal {
    std::variant<NotPairing, Expired, Incorrect> why;
    Said said() const;
    std::string text() const;
};

struct PairingSession {
    std::string code;  // normalised
    std::chrono::steady_clock::time_point started;
    std::uint32_t attempts_left = kAttempts;

    // Opens a pairing now with the code as shown or typed.
    static PairingSession open(std::string_view code, const clock::Clock& clock);
    bool usable(const clock::Clock& clock) const;
    std::expected<void, PairingRefusal> verify(std::string_view fingerprint, std::string_view nonce,
                                               std::string_view desk_proof, const clock::Clock& clock);
};

}  // namespace brevane::share::pairing
