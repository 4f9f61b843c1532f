// The host's own key and self-signed certificate, and the TLS settings both ends use.
//
// There is no certificate authority: a desk trusts the SHA-256 of the host's
// certificate, learnt while pairing and pinned from then on.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "share/protocol/net_error.hpp"
#include "share/protocol/tls.hpp"

namespace brevane::share {

inline constexpr std::string_view kCertificateLabel = "CERTIFICATE";
inline constexpr std::string_view kPrivateKeyLabel = "PRIVATE KEY";
// The name the desk asks for and the certificate's only subject alternative name.
inline constexpr std::string_view kHostServerName = "brevane-host";
inline constexpr std::string_view kIdentityChanged =
    "this is not the computer you paired with \u2014 its identity has changed";

struct HostIdentity {
    std::vector<std::uint8_t> cert_der;
    std::vector<std::uint8_t> key_der;  // PKCS#8
    std::string fingerprint;            // SHA-256 of cert_der, lowercase hex

    // Loads office/identity/{cert.pem,key.pem}, or makes a new identity when either
    // is missing. A pair that is present but broken is reported, never replaced.
    static std::expected<HostIdentity, NetError> load_or_create(const std::filesystem::path& office_folder);
    static std::expected<HostIdentity, NetError> from_pem(std::string_view cert_pem, std::string_view key_pem);
};

// The desk's judge of the host's certificate: one per dialling attempt.
class PinnedServerIdentity {
public:
    explicit PinnedServerIdentity(std::optional<std::string> expected) : expected_(std::move(expected)) {}

    const std::optional<std::string>& expected() const { return expected_; }
    // The fingerprint of the last certificate judged; none before any handshake.
    std::optional<std::string> seen() const;
    // Whether the last certificate judged was refused for not matching the pin.
    bool refused() const;
    std::string debug() const;

    // Records the certificate and answers whether it is accepted.
    bool judge(std::string fingerprint);

private:
    std::optional<std::string> expected_;
    mutable std::mutex mutex_;
    std::optional<std::string> seen_;
    bool refused_ = false;
};

namespace tls {

// RFC 7468 writing: 64-character Base64 lines, each line ended by a line feed.
std::string pem_encode(std::span<const std::uint8_t> der, std::string_view label);
// The DER bytes of the first block with `label`; reading is lenient (see identity.cpp).
std::expected<std::vector<std::uint8_t>, NetError> pem_body(std::string_view text, std::string_view label);

std::string sha256_hex(std::span<const std::uint8_t> bytes);

void install_crypto_provider();

// TLS 1.2 and 1.3 with the identity's certificate; no client certificates.
std::expected<TlsContext, NetError> server_config(const HostIdentity& identity);

struct ClientConfig {
    TlsContext context;
    std::shared_ptr<PinnedServerIdentity> verifier;
};
// Peer verification on, with the pin check in place of the usual chain check.
// No pin (pairing): any certificate is accepted and recorded.
std::expected<ClientConfig, NetError> client_config(std::optional<std::string> expected_fingerprint);

// Handshake as the desk; a pin mismatch is reported with kIdentityChanged.
std::expected<std::unique_ptr<TlsStream>, NetError> connect(const ClientConfig& config, int fd,
                                                           Deadline handshake_deadline = {});

}  // namespace tls
}  // namespace brevane::share
