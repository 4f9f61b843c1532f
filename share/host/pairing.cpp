/*
 * Computes and checks the HMAC proofs by which two computers show they know the same pairing code.
 * proof() binds a label, the certificate fingerprint and a nonce under the code as key, and the
 * client and server forms differ only in that label. A PairingSession holds one code with its
 * start time and remaining attempts; verify() first asks usable(), then compares the proofs.
 * Refusals can be given as a keyed Said or as plain text.
 */
#include "share/host/pairing.hpp"

#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <array>

#include "share/host/credentials.hpp"

namespace brevane::share::pairing {

namespace {
// Puts the length in front of the bytes as eight big-endian bytes, so "ab" becomes seven zero
// bytes, a 2, then "ab". Without it, "ab" next to "c" and "a" next to "bc" would give the same
// message and the same proof.
void field(std::string& out, std::string_view bytes) {
    const std::uint64_t n = bytes.size();
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
    out.append(bytes);
}
}  // namespace

std::string proof(std::string_view label, std::string_view code, std::string_view fingerprint,
                  std::string_view nonce) {
    // Both sides must key the HMAC with the same bytes however the code was typed. verify() passes
    // a code that is already normalised, so normalising again must leave it unchanged.
    const std::string key = auth::normalise_code(code);
    std::string message;
    field(message, label);
    field(message, fingerprint);
    field(message, nonce);
    // HMAC with SHA-256 yields exactly 32 bytes, which become 64 hex digits.
    std::array<std::uint8_t, 32> mac{};
    unsigned len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), mac.data(), &len);
    return auth::hex(mac);
}

std::string client_proof(std::string_view code, std::string_view fingerprint, std::string_view nonce) {
    // Its own label keeps a client's proof from being sent back as the server's.
    return proof(kClientLabel, code, fingerprint, nonce);
}
std::string server_proof(std::string_view code, std::string_view fingerprint, std::string_view nonce) {
    return proof(kServerLabel, code, fingerprint, nonce);
}
bool proofs_match(std::string_view a, std::string_view b) { return auth::equal_constant_time(a, b); }
std::string nonce() { return auth::generate_token(); }

Said PairingRefusal::said() const {
    if (std::holds_alternative<NotPairing>(why)) return Said("share.pair.notPairing");
    if (std::holds_alternative<Expired>(why)) return Said("share.pair.expired");
    return Said("share.pair.incorrect").with("count", std::get<Incorrect>(why).attempts_left);
}

std::string PairingRefusal::text() const {
    if (std::holds_alternative<NotPairing>(why))
        return "this computer is not ready to pair \u2014 choose 'Add a computer' on the host first";
    if (std::holds_alternative<Expired>(why)) return "that code has expired \u2014 ask the host for a new one";
    const std::uint32_t left = std::get<Incorrect>(why).attempts_left;
    if (left == 0) return "that code is not right, and there are no attempts left \u2014 ask for a new one";
    return "that code is not right \u2014 " + std::to_string(left) + " attempt(s) left";
}

PairingSession PairingSession::open(std::string_view code, const clock::Clock& clock) {
    return PairingSession{auth::normalise_code(code), clock.steady(), kAttempts};
}

// The window includes its end: at exactly 300 seconds the code still works.
bool PairingSession::usable(const clock::Clock& clock) const {
    return attempts_left > 0 && clock.steady() - started <= kWindow;
}

std::expected<void, PairingRefusal> PairingSession::verify(std::string_view fingerprint, std::string_view nonce,
                                                           std::string_view desk_proof, const clock::Clock& clock) {
    // Also the answer once the attempts are used up, whatever the time.
    if (!usable(clock)) return std::unexpected(PairingRefusal{Expired{}});
    const std::string expected = client_proof(code, fingerprint, nonce);
    if (proofs_match(expected, desk_proof)) return {};
    // usable() has just shown at least one attempt left, so the unsigned count cannot wrap; wrong
    // proofs take it from 3 to 2, 1 and 0. A right proof costs no attempt and leaves the session
    // open.
    --attempts_left;
    return std::unexpected(PairingRefusal{Incorrect{attempts_left}});
}

}  // namespace brevane::share::pairing
