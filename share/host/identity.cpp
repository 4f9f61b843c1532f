/*
 * Creates, stores and loads the host's private key and certificate, and builds the TLS set-ups for
 * both ends of a connection. load_or_create reads the identity folder or generates a new pair;
 * either way from_pem turns the PEM text into a HostIdentity, whose fingerprint is the SHA-256 of
 * the certificate's DER. On the client that digest takes the place of the chain check:
 * client_config attaches a shared verifier to the context, verify_pinned gives it the digest
 * during the handshake, and connect asks it afterwards whether a failure was its refusal.
 */
#include "share/host/identity.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/rand.h>
#include <openssl/bn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace brevane::share {

namespace {

constexpr std::string_view kReadme =
    "This folder holds the private key that identifies this computer as the Brevane host for its office.\n"
    "\n"
    "Do not copy or email it. If it is lost, no document is affected: a new key is created and the other "
    "computers pair again.\n";

std::string library_errors() { return drain_openssl_errors("unknown failure"); }

// Takes the error number as an argument because close can overwrite errno before the message is
// built.
NetError io_errno(int err, const std::filesystem::path& path) {
    return NetError::io(std::error_code(err, std::generic_category()),
                        path.string() + ": " + std::error_code(err, std::generic_category()).message());
}

// Covers Unicode white space, not only ASCII, so pem_body skips a no-break space just as it skips
// a newline.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at text[i]; false when the bytes are not one.
bool next_char(std::string_view text, std::size_t& i, char32_t& out) {
    // The lead byte's top bits tell how many continuation bytes follow, and each of those adds six
    // bits. For C2 A0, one follows: C2 leaves 2, A0 adds 0x20, so the result is (2 << 6) | 0x20 =
    // U+00A0 and i moves on by 2. A stray continuation byte or a sequence cut off by the end of
    // the text returns false with i and out unchanged. i must be below text.size().
    const auto b = static_cast<unsigned char>(text[i]);
    const int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0) return false;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra; ++k) {
        if (i + static_cast<std::size_t>(k) >= text.size()) return false;
        const auto n = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        if ((n >> 6) != 2) return false;
        c = (c << 6) | (n & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    out = c;
    return true;
}

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::expected<void, NetError> write_file(const std::filesystem::path& path, std::string_view bytes, bool secret) {
    // O_NOFOLLOW makes the open fail when the key's path is a symbolic link, so the key is not
    // written through one. The 0600 mode applies only to a file that open creates, which is why an
    // existing one needs the fchmod below.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (secret) flags |= O_NOFOLLOW;
    else flags |= O_TRUNC;
    const int fd = ::open(path.c_str(), flags, secret ? 0600 : 0666);
    if (fd < 0) return std::unexpected(io_errno(errno, path));
    // An existing key file is made private before it is emptied and written.
    if (secret && (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0)) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(io_errno(err, path));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than it was given, so the loop goes on from done; a call
        // interrupted by a signal is repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(io_errno(err, path));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (::close(fd) != 0) return std::unexpected(io_errno(errno, path));
    return {};
}

std::expected<std::string, NetError> read_text(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_errno(errno, path));
    std::string out;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(io_errno(err, path));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::vector<std::uint8_t> der_of_cert(X509* cert) {
    unsigned char* p = nullptr;
    // With p null, i2d_X509 allocates the buffer, which must go back through OPENSSL_free. A
    // failed encoding comes out as an empty vector, and callers test for that.
    const int n = i2d_X509(cert, &p);
    std::vector<std::uint8_t> out;
    if (n > 0) out.assign(p, p + n);
    OPENSSL_free(p);
    return out;
}

// A fresh P-256 key and a self-signed certificate for it: {cert DER, PKCS#8 DER}.
std::expected<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>, std::string> generate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) return std::unexpected(library_errors());
    X509* cert = X509_new();
    // Each later step runs only while ok holds, so a failure falls through to the shared clean-up
    // at the end instead of returning early and leaking the key or certificate.
    bool ok = cert && X509_set_version(cert, X509_VERSION_3) == 1;
    unsigned char serial[16];
    ok = ok && RAND_bytes(serial, sizeof serial) == 1;
    if (ok) {
        // With the top bit cleared the serial fits in 16 bytes as a positive DER integer;
        // otherwise a leading zero byte would have to be added.
        serial[0] &= 0x7F;
        BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
        ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
        BN_free(bn);
    }
    // The dates are fixed, not taken from the clock. Reissuing the certificate would change its
    // digest, and a client that pinned the old one would refuse it.
    ok = ok && ASN1_TIME_set_string(X509_getm_notBefore(cert), "19750101000000Z") == 1 &&
         ASN1_TIME_set_string(X509_getm_notAfter(cert), "40960101000000Z") == 1;
    ok = ok && X509_set_pubkey(cert, key) == 1;
    X509_NAME* name = ok ? X509_get_subject_name(cert) : nullptr;
    ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                          reinterpret_cast<const unsigned char*>("Brevane host"), -1, -1, 0) == 1;
    ok = ok && X509_set_issuer_name(cert, name) == 1;
    if (ok) {
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        const std::string san = "DNS:" + std::string(kHostServerName);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.c_str());
        // X509_add_ext stores a copy, so ext is still ours to free, whether or not it was added.
        ok = ext && X509_add_ext(cert, ext, -1) == 1;
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the fields set above. X509_sign returns the
    // signature's length, or 0 on failure.
    ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
    std::vector<std::uint8_t> cert_der, key_der;
    if (ok) {
        cert_der = der_of_cert(cert);
        PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
        unsigned char* p = nullptr;
        const int n = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8, &p) : -1;
        if (n > 0) key_der.assign(p, p + n);
        // The buffer holds the unencrypted private key, so it is overwritten before it is
        // released.
        if (p) OPENSSL_clear_free(p, static_cast<std::size_t>(n));
        PKCS8_PRIV_KEY_INFO_free(p8);
        ok = !cert_der.empty() && !key_der.empty();
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) return std::unexpected(library_errors());
    return std::pair{std::move(cert_der), std::move(key_der)};
}

}  // namespace

// --- PEM -------------------------------------------------------------------------

namespace tls {

std::string pem_encode(std::span<const std::uint8_t> der, std::string_view label) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    // Three bytes become four characters, with '=' for those that have no input. The single byte
    // 0x4D gives n = 0x4D0000, whose top sextets are 19 and 16, so the output is "TQ==".
    for (std::size_t i = 0; i < der.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{der[i]} << 16) | (i + 1 < der.size() ? std::uint32_t{der[i + 1]} << 8 : 0) |
                                (i + 2 < der.size() ? std::uint32_t{der[i + 2]} : 0);
        b64.push_back(alphabet[(n >> 18) & 63]);
        b64.push_back(alphabet[(n >> 12) & 63]);
        b64.push_back(i + 1 < der.size() ? alphabet[(n >> 6) & 63] : '=');
        b64.push_back(i + 2 < der.size() ? alphabet[n & 63] : '=');
    }
    std::string out = "-----BEGIN " + std::string(label) + "-----\n";
    // A full line of 64 characters holds 48 bytes. An empty input leaves just the two marker
    // lines.
    for (std::size_t i = 0; i < b64.size(); i += 64) {
        out += b64.substr(i, 64);
        out += '\n';
    }
    out += "-----END " + std::string(label) + "-----\n";
    return out;
}

std::expected<std::vector<std::uint8_t>, NetError> pem_body(std::string_view text, std::string_view label) {
    // The first block with this label is decoded and text outside its markers is ignored, so notes
    // before or after it do no harm.
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    const std::size_t b = text.find(begin);
    if (b == std::string_view::npos) return std::unexpected(NetError::protocol("no " + std::string(label) + " block"));
    const std::size_t from = b + begin.size();
    const std::size_t e = text.find(end, from);
    if (e == std::string_view::npos)
        return std::unexpected(NetError::protocol("unterminated " + std::string(label) + " block"));
    const std::string_view body = text.substr(from, e - from);
    const auto malformed = [&] { return std::unexpected(NetError::protocol("malformed " + std::string(label) + " block")); };
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < body.size();) {
        // Padding ends the data; what follows it inside the block is not read.
        if (body[i] == '=') break;
        char32_t c = 0;
        if (!next_char(body, i, c)) return malformed();
        if (is_space(c)) continue;
        // The range is tested before narrowing to char: U+0141 would otherwise be cut to 0x41 and
        // pass for 'A'.
        const int v = c < 0x80 ? sextet(static_cast<char>(c)) : -1;
        if (v < 0) return malformed();
        // acc gathers six bits per character and gives up a byte as soon as eight are waiting. For
        // "TQ==", T is 19 and Q is 16, so acc is 0x4D0 with 12 bits; shifting by 4 yields 0x4D,
        // and the 4 bits left over are dropped. At most 12 bits are ever pending, so older ones
        // shifted out of the top do not matter.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        // The high half goes first, so 0x0A becomes "0a" and a SHA-256 digest becomes 64
        // lower-case characters. Fingerprints are compared as plain strings, so a change of case
        // or layout here would no longer match pins taken earlier.
        out.push_back(digits[md[i] >> 4]);
        out.push_back(digits[md[i] & 15]);
    }
    return out;
}

void install_crypto_provider() {
    // OpenSSL's default provider loads on first use; this only makes that happen now.
    OPENSSL_init_ssl(0, nullptr);
}

}  // namespace tls

// --- Identity --------------------------------------------------------------------

std::expected<HostIdentity, NetError> HostIdentity::from_pem(std::string_view cert_pem, std::string_view key_pem) {
    auto cert = tls::pem_body(cert_pem, kCertificateLabel);
    if (!cert) return std::unexpected(cert.error());
    auto key = tls::pem_body(key_pem, kPrivateKeyLabel);
    if (!key) return std::unexpected(key.error());
    const unsigned char* p = key->data();
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(key->size()));
    EVP_PKEY* pkey = p8 ? EVP_PKCS82PKEY(p8) : nullptr;
    // Decoding moves p past the bytes it used, so p must finish at the end of the data; a key with
    // trailing bytes is rejected. The parsed key serves only as this test and is freed, while the
    // identity keeps the DER.
    const bool recognised = pkey != nullptr && p == key->data() + key->size();
    PKCS8_PRIV_KEY_INFO_free(p8);
    EVP_PKEY_free(pkey);
    if (!recognised) return std::unexpected(NetError::protocol("bad private key: " + library_errors()));
    // Entries left in OpenSSL's error queue by a successful parse would otherwise turn up in the
    // report of some later failure.
    ERR_clear_error();
    HostIdentity id;
    id.fingerprint = tls::sha256_hex(*cert);
    id.cert_der = std::move(*cert);
    id.key_der = std::move(*key);
    return id;
}

std::expected<HostIdentity, NetError> HostIdentity::load_or_create(const std::filesystem::path& office_folder) {
    const auto dir = office_folder / "identity";
    const auto cert_path = dir / "cert.pem";
    const auto key_path = dir / "key.pem";
    struct stat st {};
    // Both files must be there. If one is missing, a new pair is generated and written over the
    // other, the fingerprint changes, and clients that pinned the old one will refuse this host.
    // Files that exist but cannot be read or decoded are an error and are not replaced.
    if (::stat(cert_path.c_str(), &st) == 0 && ::stat(key_path.c_str(), &st) == 0) {
        auto cert = read_text(cert_path);
        if (!cert) return std::unexpected(cert.error());
        auto key = read_text(key_path);
        if (!key) return std::unexpected(key.error());
        return from_pem(*cert, *key);
    }
    auto made = generate();
    if (!made) return std::unexpected(NetError::protocol("could not create a certificate: " + made.error()));
    const std::string cert_pem = tls::pem_encode(made->first, kCertificateLabel);
    std::string key_pem = tls::pem_encode(made->second, kPrivateKeyLabel);
    // The key now lives on in key_pem, so the DER copy is wiped at once, before the steps below
    // that may return early.
    OPENSSL_cleanse(made->second.data(), made->second.size());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(NetError::io(ec, dir.string() + ": " + ec.message()));
    // The certificate goes first: if the key file then cannot be created, the next call finds a
    // lone certificate and starts again with a new pair.
    if (auto r = write_file(cert_path, cert_pem, false); !r) return std::unexpected(r.error());
    auto wrote_key = write_file(key_path, key_pem, true);
    if (!wrote_key) {
        OPENSSL_cleanse(key_pem.data(), key_pem.size());
        return std::unexpected(wrote_key.error());
    }
    // The new pair goes through the same decoding as a stored one, so the fingerprint returned now
    // is the one a later load will give. The key text is wiped before the result is looked at,
    // which covers both outcomes.
    auto id = from_pem(cert_pem, key_pem);
    OPENSSL_cleanse(key_pem.data(), key_pem.size());
    if (!id) return id;
    // A failure here fails the call although the key and certificate are already stored; the next
    // call loads them.
    if (auto r = write_file(dir / "README.txt", kReadme, false); !r) return std::unexpected(r.error());
    return id;
}

// --- Verifier --------------------------------------------------------------------

std::optional<std::string> PinnedServerIdentity::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

bool PinnedServerIdentity::refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

// With no expected fingerprint any certificate is accepted, and seen() then tells which one it
// was. refused_ is set anew by each call, so it describes the latest certificate judged.
bool PinnedServerIdentity::judge(std::string fingerprint) {
    std::lock_guard lock(mutex_);
    // Recorded before the comparison, so a refused certificate is still known.
    refused_ = expected_.has_value() && *expected_ != fingerprint;
    seen_ = std::move(fingerprint);
    return !refused_;
}

std::string PinnedServerIdentity::debug() const {
    const auto quoted = [](const std::optional<std::string>& s) {
        return s ? "Some(\"" + *s + "\")" : std::string("None");
    };
    return "PinnedServerIdentity { expected: " + quoted(expected_) + ", seen: " + quoted(seen()) +
           ", provider: default }";
}

namespace tls {

namespace {

int verifier_index() {
    // The index is registered once per process, on first use. OpenSSL runs the callback when a
    // context is freed, which drops that context's reference to the verifier; for a context that
    // never set one the pointer is null and the delete does nothing.
    static const int index = SSL_CTX_get_ex_new_index(
        0, nullptr, nullptr, nullptr, [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
            delete static_cast<std::shared_ptr<PinnedServerIdentity>*>(ptr);
        });
    return index;
}

// Takes the place of the chain check: only the end-entity certificate's digest matters.
int verify_pinned(X509_STORE_CTX* store, void* arg) {
    // Issuer, dates and host name are not examined. Returning 0 ends the handshake, and the error
    // code set beforehand is what OpenSSL reports as the verification result; success sets
    // X509_V_OK for the same reason.
    auto* verifier = static_cast<std::shared_ptr<PinnedServerIdentity>*>(arg);
    X509* cert = X509_STORE_CTX_get0_cert(store);
    const std::vector<std::uint8_t> der = cert ? der_of_cert(cert) : std::vector<std::uint8_t>{};
    if (der.empty()) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
        return 0;
    }
    if (!(*verifier)->judge(sha256_hex(der))) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

NetError config_failed(const NetError& e) {
    const auto* t = std::get_if<NetError::Tls>(&e.error);
    return NetError::protocol("TLS configuration failed: " + (t ? t->text : e.text()));
}

}  // namespace

std::expected<TlsContext, NetError> server_config(const HostIdentity& identity) {
    install_crypto_provider();
    // TlsContext::server takes PEM, so the key is encoded again for the call. This copy is wiped
    // before the result is checked, so a failure does not leave it behind.
    std::string key_pem = pem_encode(identity.key_der, kPrivateKeyLabel);
    auto ctx = TlsContext::server(pem_encode(identity.cert_der, kCertificateLabel), key_pem);
    OPENSSL_cleanse(key_pem.data(), key_pem.size());
    if (!ctx) return std::unexpected(config_failed(ctx.error()));
    return ctx;
}

std::expected<ClientConfig, NetError> client_config(std::optional<std::string> expected_fingerprint) {
    install_crypto_provider();
    auto ctx = TlsContext::client();
    if (!ctx) return std::unexpected(config_failed(ctx.error()));
    auto verifier = std::make_shared<PinnedServerIdentity>(std::move(expected_fingerprint));
    SSL_CTX* raw = ctx->get();
    // The context keeps its own reference, freed with it.
    auto* held = new std::shared_ptr<PinnedServerIdentity>(verifier);
    // Until this succeeds held is ours to delete. Afterwards the context owns it, so the later
    // error return must not delete it: dropping ctx does that.
    if (SSL_CTX_set_ex_data(raw, verifier_index(), held) != 1) {
        delete held;
        return std::unexpected(NetError::protocol("TLS configuration failed: " + library_errors()));
    }
    // SSL_VERIFY_PEER is what makes a refusal count: with SSL_VERIFY_NONE a client carries on with
    // the handshake whatever the callback returns.
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(raw, verify_pinned, held);
    // ECDSA+SHA256 has to stay in the list: it is the scheme a P-256 key, such as generate()
    // makes, signs with in TLS 1.3.
    if (SSL_CTX_set1_sigalgs_list(raw, "ECDSA+SHA384:ECDSA+SHA256:ed25519:rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:"
                                       "rsa_pss_rsae_sha256:RSA+SHA512:RSA+SHA384:RSA+SHA256") != 1)
        return std::unexpected(NetError::protocol("TLS configuration failed: " + library_errors()));
    return ClientConfig{std::move(*ctx), std::move(verifier)};
}

std::expected<std::unique_ptr<TlsStream>, NetError> connect(const ClientConfig& config, int fd,
                                                           Deadline handshake_deadline) {
    auto stream = TlsStream::connect(config.context, fd, handshake_deadline);
    // A refused certificate reaches the caller as an ordinary handshake failure, so the verifier
    // is asked and its refusal gets the kIdentityChanged text; other failures pass through
    // unchanged.
    if (!stream && config.verifier->refused())
        return std::unexpected(
            NetError::io(std::make_error_code(std::errc::protocol_error), std::string(kIdentityChanged)));
    return stream;
}

}  // namespace tls
}  // namespace brevane::share
