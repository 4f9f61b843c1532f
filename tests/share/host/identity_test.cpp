#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "tests/support/slurp.hpp"
#include "../tls_support.hpp"
#include "base/files.hpp"
#include "share/host/identity.hpp"
#include "support.hpp"

namespace {

using namespace brevane::share;
namespace fs = std::filesystem;
using hosttest::mode_of;
using hosttest::Temp;

using brevane::testing::slurp;

void put(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string error_text(const NetError& e) {
    if (auto* p = std::get_if<NetError::Protocol>(&e.error)) return p->text;
    if (auto* io = std::get_if<NetError::Io>(&e.error)) return io->error.text();
    return e.text();
}

TEST(HostIdentity, NewIdentityFilesAndReuse) {
    auto t = Temp::make();
    auto id = HostIdentity::load_or_create(t.path());
    ASSERT_TRUE(id) << id.error().text();
    const fs::path dir = t.path() / "identity";
    EXPECT_EQ(mode_of(dir / "key.pem"), 0600u);
    const std::string cert_pem = slurp(dir / "cert.pem");
    const std::string key_pem = slurp(dir / "key.pem");
    EXPECT_TRUE(cert_pem.starts_with("-----BEGIN CERTIFICATE-----\n"));
    EXPECT_TRUE(cert_pem.ends_with("-----END CERTIFICATE-----\n"));
    EXPECT_TRUE(key_pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
    std::istringstream lines(cert_pem);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 64u);

    const std::string readme = slurp(dir / "README.txt");
    EXPECT_NE(readme.find("Do not copy or email it."), std::string::npos);
    EXPECT_NE(readme.find("\n\n"), std::string::npos);
    EXPECT_TRUE(readme.ends_with(".\n"));

    // The fingerprint is SHA-256 of the certificate's DER in lowercase hex.
    EXPECT_EQ(id->fingerprint.size(), 64u);
    EXPECT_EQ(id->fingerprint, certificate_fingerprint(cert_pem));
    EXPECT_EQ(id->fingerprint, tls::sha256_hex(id->cert_der));

    // P-256 key, signed with ECDSA-SHA256, only SAN the host name.
    const unsigned char* p = id->cert_der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(id->cert_der.size()));
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);
    EVP_PKEY* pub = X509_get0_pubkey(cert);
    char group[64] = {};
    EVP_PKEY_get_utf8_string_param(pub, "group", group, sizeof group, nullptr);
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_EQ(X509_check_host(cert, "brevane-host", 0, 0, nullptr), 1);
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(sk_GENERAL_NAME_num(names), 1);
    GENERAL_NAMES_free(names);
    X509_free(cert);

    auto again = HostIdentity::load_or_create(t.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fingerprint, id->fingerprint);
    EXPECT_EQ(slurp(dir / "key.pem"), key_pem);

    // Losing either file makes a new identity.
    fs::remove(dir / "cert.pem");
    auto fresh = HostIdentity::load_or_create(t.path());
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->fingerprint, id->fingerprint);
}

TEST(HostIdentity, BrokenPairIsReportedNotReplaced) {
    auto t = Temp::make();
    ASSERT_TRUE(HostIdentity::load_or_create(t.path()));
    const fs::path cert = t.path() / "identity" / "cert.pem";
    put(cert, "not a certificate");
    auto id = HostIdentity::load_or_create(t.path());
    ASSERT_FALSE(id);
    EXPECT_EQ(error_text(id.error()), "no CERTIFICATE block");
    EXPECT_EQ(slurp(cert), "not a certificate");
}

TEST(HostIdentity, KeyFileIsPrivateAndLinksAreNotFollowed) {
    auto t = Temp::make();
    const fs::path dir = t.path() / "identity";
    fs::create_directories(dir);
    // An existing, readable key file becomes private before the new key goes in.
    put(dir / "key.pem", "old");
    ::chmod((dir / "key.pem").c_str(), 0644);
    ASSERT_TRUE(HostIdentity::load_or_create(t.path()));
    EXPECT_EQ(mode_of(dir / "key.pem"), 0600u);

    // A planted link in place of the key is refused rather than written through.
    fs::remove(dir / "key.pem");
    const fs::path target = t.path() / "elsewhere.pem";
    fs::create_symlink(target, dir / "key.pem");
    auto id = HostIdentity::load_or_create(t.path());
    ASSERT_FALSE(id);
    EXPECT_TRUE(std::holds_alternative<NetError::Io>(id.error().error));
    EXPECT_FALSE(fs::exists(target));
}

TEST(HostIdentity, BadKeyIsReported) {
    auto pem = brevane::share::tls_testing::make_identity();
    auto bad = HostIdentity::from_pem(pem.cert_pem, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(error_text(bad.error()).starts_with("bad private key: ")) << error_text(bad.error());
    // A key under another label is not taken for the PKCS#8 one.
    auto sec1 = HostIdentity::from_pem(pem.cert_pem, "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n");
    ASSERT_FALSE(sec1);
    EXPECT_EQ(error_text(sec1.error()), "no PRIVATE KEY block");
    auto good = HostIdentity::from_pem(pem.cert_pem, pem.key_pem);
    ASSERT_TRUE(good) << good.error().text();
    EXPECT_EQ(good->fingerprint, certificate_fingerprint(pem.cert_pem));
}

TEST(PemBody, LenientReading) {
    struct Case {
        std::string text;
        std::string label;
        std::string bytes_or_error;
        bool ok;
    };
    const std::string B = "-----BEGIN X-----", E = "-----END X-----";
    const std::vector<Case> cases = {
        {"junk\n" + B + "\naGVs\nbG8=\n" + E + "\ntrailing", "X", "hello", true},
        {B + " aGVs\tbG8\r\n" + E, "X", "hello", true},
        {B + "aGVs\u00a0bG8\u3000" + E, "X", "hello", true},        // Unicode spaces
        {B + "aGVsbG8=*\u00e9!" + E, "X", "hello", true},             // nothing after '=' is looked at
        {B + "aGVsbG" + E, "X", "hell", true},                        // leftover bits dropped
        {B + E, "X", "", true},
        {B + "aGVs" + E + B + "d29ybGQ=" + E, "X", "hel", true},      // first block only
        {"nothing here", "X", "no X block", false},
        {B + "aGVs", "X", "unterminated X block", false},
        {B + "aG*s" + E, "X", "malformed X block", false},
        {B + "aG\u00e9s" + E, "X", "malformed X block", false},
        {"-----BEGIN XY-----aGVs-----END XY-----", "X", "no X block", false},
    };
    for (const auto& c : cases) {
        auto r = tls::pem_body(c.text, c.label);
        if (c.ok) {
            ASSERT_TRUE(r) << c.text;
            EXPECT_EQ(std::string(r->begin(), r->end()), c.bytes_or_error) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(error_text(r.error()), c.bytes_or_error) << c.text;
        }
    }
    const std::vector<std::uint8_t> der(100, 0xAB);
    auto round = tls::pem_body(tls::pem_encode(der, "CERTIFICATE"), "CERTIFICATE");
    ASSERT_TRUE(round);
    EXPECT_EQ(*round, der);
}

// One handshake over loopback: the host accepts with `server`, the desk dials with `client`.
struct Handshake {
    std::expected<std::unique_ptr<TlsStream>, NetError> host;
    std::expected<std::unique_ptr<TlsStream>, NetError> desk;
};

Handshake shake(const TlsContext& server, const tls::ClientConfig& client) {
    auto [c, s] = brevane::share::tls_testing::tcp_pair();
    auto host = std::async(std::launch::async, [&, s = s] { return TlsStream::accept(server, s, std::chrono::seconds(10)); });
    auto desk = tls::connect(client, c, std::chrono::seconds(10));
    if (!desk) ::shutdown(s, SHUT_RDWR);
    return Handshake{host.get(), std::move(desk)};
}

TEST(PinnedTls, PairingPinningAndMismatch) {
    auto t = Temp::make();
    auto id = HostIdentity::load_or_create(t.path());
    ASSERT_TRUE(id);
    auto server = tls::server_config(*id);
    ASSERT_TRUE(server) << server.error().text();

    for (int max_version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(max_version);
        // Pairing: no pin, any certificate accepted and recorded.
        auto pairing = tls::client_config(std::nullopt);
        ASSERT_TRUE(pairing);
        EXPECT_EQ(pairing->verifier->seen(), std::nullopt);
        SSL_CTX_set_max_proto_version(pairing->context.get(), max_version);
        auto first = shake(*server, *pairing);
        ASSERT_TRUE(first.desk) << first.desk.error().text();
        ASSERT_TRUE(first.host) << first.host.error().text();
        EXPECT_EQ(pairing->verifier->seen(), id->fingerprint);
        const char msg[] = "ping";
        ASSERT_TRUE((*first.desk)->write(std::span<const char>(msg, 4)));
        char buf[4];
        auto n = (*first.host)->read(buf);
        ASSERT_TRUE(n);
        EXPECT_EQ(std::string(buf, *n), "ping");

        // Pinned to this host.
        auto pinned = tls::client_config(id->fingerprint);
        ASSERT_TRUE(pinned);
        SSL_CTX_set_max_proto_version(pinned->context.get(), max_version);
        auto second = shake(*server, *pinned);
        ASSERT_TRUE(second.desk) << second.desk.error().text();
        EXPECT_EQ(pinned->verifier->seen(), id->fingerprint);

        // Pinned to another host: refused, with the certificate seen recorded.
        const std::string other = std::string(64, 'a');
        auto wrong = tls::client_config(other);
        ASSERT_TRUE(wrong);
        SSL_CTX_set_max_proto_version(wrong->context.get(), max_version);
        auto third = shake(*server, *wrong);
        ASSERT_FALSE(third.desk);
        EXPECT_EQ(error_text(third.desk.error()), kIdentityChanged);
        EXPECT_EQ(wrong->verifier->seen(), id->fingerprint);
        EXPECT_TRUE(wrong->verifier->refused());
        EXPECT_FALSE(third.host);
    }
}

TEST(PinnedTls, ServerConfigChecksKeyAgainstCertificate) {
    auto a = brevane::share::tls_testing::make_identity();
    auto b = brevane::share::tls_testing::make_identity();
    auto mixed = HostIdentity::from_pem(a.cert_pem, b.key_pem);
    ASSERT_TRUE(mixed);
    auto server = tls::server_config(*mixed);
    ASSERT_FALSE(server);
    EXPECT_TRUE(error_text(server.error()).starts_with("TLS configuration failed: ")) << error_text(server.error());
}

TEST(PinnedTls, DebugTextShowsFields) {
    auto c = tls::client_config(std::string("ab"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->verifier->debug(), "PinnedServerIdentity { expected: Some(\"ab\"), seen: None, provider: default }");
    // The configuration keeps the verifier alive on its own.
    std::optional<TlsContext> ctx = c->context;
    std::weak_ptr<PinnedServerIdentity> weak = c->verifier;
    c = std::unexpected(NetError::protocol("dropped"));
    EXPECT_FALSE(weak.expired());
    ctx.reset();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
