/*
 * Runs TLS through OpenSSL over a connected socket and turns OpenSSL's ways of failing into error
 * values. A context from server() or client() goes to accept() or connect(), which both end in
 * open(): it ties an SSL object to the socket through a small BIO defined here, runs the handshake
 * and hands back the stream. A socket time-out travels up as a retry flag on that BIO, which
 * failure() reports as timed_out. Outcomes are told apart by errno and OpenSSL's per-thread error
 * queue, so the order of the checks after a failed call matters.
 */
#include "share/protocol/tls.hpp"

#include <cerrno>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brevane::share {

// Takes the calling thread's errors oldest first. Emptying the queue matters beyond the message:
// SSL_get_error also looks at it, so a leftover entry could make a later failure look like a
// protocol error.
std::string drain_openssl_errors(std::string_view fallback) {
    std::string out;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out.empty() ? std::string(fallback) : out;
}

namespace {

std::string openssl_errors() { return drain_openssl_errors("unknown TLS failure"); }

// A socket BIO that sends with MSG_NOSIGNAL, so a closed peer is an error, not a signal.
int bio_write(BIO* b, const char* data, int len) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    // A retry flag left from an earlier call would make a real error look like a time-out, so it
    // is cleared before the outcome is known.
    BIO_clear_retry_flags(b);
    // A short count is fine: OpenSSL calls again with the rest. The result fits an int because len
    // was one.
    const ssize_t n = ::send(fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
    return static_cast<int>(n);
}

int bio_read(BIO* b, char* data, int len) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    BIO_clear_retry_flags(b);
    // When the peer has closed, recv gives 0 and no retry flag is set, which is how
    // TlsStream::read can tell an ended stream from a time-out.
    const ssize_t n = ::recv(fd, data, static_cast<std::size_t>(len), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
    return static_cast<int>(n);
}

int bio_puts(BIO* b, const char* s) { return bio_write(b, s, static_cast<int>(std::char_traits<char>::length(s))); }

// OpenSSL flushes the BIO during the handshake and takes a result of 0 as failure, so FLUSH must
// answer 1 although nothing is buffered here. Other requests are declined with 0.
long bio_ctrl(BIO*, int cmd, long, void*) {
    switch (cmd) {
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_PUSH:
    case BIO_CTRL_POP: return 1;
    default: return 0;
    }
}

BIO_METHOD* socket_method() {
    // Built once, on first use, even if several threads arrive together. It is not freed, since
    // BIOs made from it keep pointing to it.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "brevane socket");
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_puts(m, bio_puts);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, [](BIO* b) {
            // OpenSSL refuses to read or write through a BIO that is not marked initialised.
            BIO_set_init(b, 1);
            return 1;
        });
        return m;
    }();
    return method;
}

std::string hex(const unsigned char* p, unsigned n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        // High half first: byte 0xa7 gives digits[10] = 'a', then digits[7] = '7'.
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

std::string fingerprint_of(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    // A null certificate or a failed digest gives an empty string. Otherwise n is 32 for SHA-256,
    // so the result has 64 digits.
    if (!cert || X509_digest(cert, EVP_sha256(), md, &n) != 1) return {};
    return hex(md, n);
}

}  // namespace

// Drops one reference. Each SSL made from the context holds its own, so a stream may outlive the
// TlsContext it was opened with.
void TlsContext::Free::operator()(SSL_CTX* c) const { SSL_CTX_free(c); }

std::expected<TlsContext, NetError> TlsContext::server(const std::string& cert_pem, const std::string& key_pem) {
    SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
    if (!raw) return std::unexpected(NetError::tls(openssl_errors()));
    TlsContext ctx;
    // Ownership passes to ctx here, before anything else can fail, so the error return below frees
    // the context too.
    ctx.ctx_.reset(raw, Free{});
    SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
    // Frames carry their own lengths, so a stream cut short is seen there.
    SSL_CTX_set_options(raw, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The memory BIO reads the string in place without a copy, so it is freed before the string
    // can go away. Only the first certificate in the PEM text is read.
    BIO* cb = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    // The null tests come first, so nothing unparsed reaches OpenSSL. The last check refuses a key
    // that does not belong to the certificate.
    const bool ok = cert && key && SSL_CTX_use_certificate(raw, cert) == 1 && SSL_CTX_use_PrivateKey(raw, key) == 1 &&
                    SSL_CTX_check_private_key(raw) == 1;
    // The context took its own references, so these are released on success and failure alike;
    // both calls accept null.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) return std::unexpected(NetError::tls(openssl_errors()));
    return ctx;
}

std::expected<TlsContext, NetError> TlsContext::client() {
    SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
    if (!raw) return std::unexpected(NetError::tls(openssl_errors()));
    TlsContext ctx;
    ctx.ctx_.reset(raw, Free{});
    SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
    SSL_CTX_set_options(raw, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The host's certificate is self-signed: the caller pins its fingerprint instead.
    SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
    return ctx;
}

// Owns fd from the moment it is called: failures before the TlsStream exists close it by hand,
// later ones through the stream's destructor. The context must suit the role, one from server()
// for accepting and one from client() for connecting.
std::expected<std::unique_ptr<TlsStream>, NetError> TlsStream::open(const TlsContext& ctx, int fd, bool server,
                                                                   Deadline deadline) {
    SSL* ssl = SSL_new(ctx.get());
    if (!ssl) {
        ::close(fd);
        return std::unexpected(NetError::tls(openssl_errors()));
    }
    BIO* bio = BIO_new(socket_method());
    if (!bio) {
        SSL_free(ssl);
        ::close(fd);
        return std::unexpected(NetError::tls(openssl_errors()));
    }
    // The descriptor itself is stored in the pointer-sized data slot, not an address; bio_read and
    // bio_write cast it back.
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    // One BIO serves both directions, and the SSL now owns it, so SSL_free releases it.
    SSL_set_bio(ssl, bio, bio);
    // Lets SSL_read carry on after a record without application data, such as a session ticket,
    // instead of returning WANT_READ, which failure() would report as a time-out.
    SSL_set_mode(ssl, SSL_MODE_AUTO_RETRY);
    // Whole socket reads, not a header and a body per record.
    SSL_set_read_ahead(ssl, 1);
    // Room for several full records, so a large frame takes a socket read per few records.
    SSL_set_default_read_buffer_len(ssl, 4 * 16 * 1024);
    std::unique_ptr<TlsStream> s(new TlsStream(ssl, fd));
    if (deadline) {
        // Both directions need the limit, because a handshake sends and receives on either side.
        if (auto r = s->set_read_deadline(deadline); !r) return std::unexpected(NetError::io(r.error()));
        if (auto r = s->set_write_deadline(deadline); !r) return std::unexpected(NetError::io(r.error()));
    }
    const int ret = server ? SSL_accept(ssl) : SSL_connect(ssl);
    if (ret != 1) return std::unexpected(NetError::io(s->failure(ret, "TLS handshake")));
    // The handshake's limits are replaced by empty deadlines; a failure to do so does not fail the
    // open.
    if (deadline) {
        (void)s->set_read_deadline({});
        (void)s->set_write_deadline({});
    }
    return s;
}

std::expected<std::unique_ptr<TlsStream>, NetError> TlsStream::accept(const TlsContext& ctx, int fd, Deadline d) {
    return open(ctx, fd, true, d);
}
std::expected<std::unique_ptr<TlsStream>, NetError> TlsStream::connect(const TlsContext& ctx, int fd, Deadline d) {
    return open(ctx, fd, false, d);
}

// No close notice is sent, so the peer sees the socket end, which read() takes as the end of the
// stream. The BIO has no destroy callback, so freeing the SSL leaves the descriptor open for
// close().
TlsStream::~TlsStream() {
    SSL_free(ssl_);
    ::close(fd_);
}

IoError TlsStream::failure(int ret, const char* what) {
    // Saved first, because the OpenSSL calls below may change errno.
    const int saved = errno;
    const int code = SSL_get_error(ssl_, ret);
    switch (code) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        ERR_clear_error();
        return IoError{std::make_error_code(std::errc::timed_out), {}};
    case SSL_ERROR_ZERO_RETURN:
        return IoError{std::make_error_code(std::errc::connection_reset), "the peer ended the TLS stream"};
    case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0) {
            ERR_clear_error();
            // Without an errno, or with a result of 0, the connection simply ended. A result of -1
            // with ECONNRESET saved, for example, is returned as that system error below.
            if (saved == 0 || ret == 0)
                return IoError{std::make_error_code(std::errc::connection_reset),
                               std::string(what) + ": the peer closed the connection"};
            return IoError{std::error_code(saved, std::generic_category()), {}};
        }
        [[fallthrough]];
    default: {
        std::string detail = std::string(what) + " failed: " + openssl_errors();
        return IoError{std::make_error_code(std::errc::protocol_error), std::move(detail)};
    }
    }
}

// Returns 0 for an empty buffer and also at the end of the stream. The mutex is held while waiting
// for data, so a write from another thread waits until this call returns.
std::expected<std::size_t, IoError> TlsStream::read(std::span<char> buffer) {
    std::lock_guard lock(mutex_);
    if (buffer.empty()) return std::size_t{0};
    for (;;) {
        // A peer's close leaves errno untouched, so it must start at 0 for the end-of-stream test
        // below to work.
        errno = 0;
        // SSL_read takes an int length, so larger buffers are capped at 1 GiB per call; a short
        // read is normal.
        const int n = SSL_read(ssl_, buffer.data(), static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30)));
        if (n > 0) return static_cast<std::size_t>(n);
        const int code = SSL_get_error(ssl_, n);
        if (code == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
        if (code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == EINTR) continue;
        // A peer that closes the socket without a close notice has ended the stream too.
        if (code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0) {
            ERR_clear_error();
            return std::size_t{0};
        }
        return std::unexpected(failure(n, "TLS read"));
    }
}

// Partial writes are not enabled, so success means all the bytes were taken. After a time-out
// OpenSSL expects the same buffer and length again, and refuses a different one as a bad retry.
std::expected<std::size_t, IoError> TlsStream::write(std::span<const char> bytes) {
    std::lock_guard lock(mutex_);
    if (bytes.empty()) return std::size_t{0};
    for (;;) {
        errno = 0;
        std::size_t written = 0;
        const int ok = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
        if (ok == 1) return written;
        const int code = SSL_get_error(ssl_, ok);
        if (code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == EINTR) continue;
        return std::unexpected(failure(ok, "TLS write"));
    }
}

std::expected<void, IoError> TlsStream::flush() {
    // Records go to the socket as SSL_write makes them; nothing is held back.
    std::lock_guard lock(mutex_);
    return {};
}

std::expected<void, IoError> TlsStream::set_read_deadline(Deadline d) {
    // Waits for a read or write in progress, so a new deadline cannot cut that call short.
    std::lock_guard lock(mutex_);
    return set_socket_timeout(fd_, SO_RCVTIMEO, d);
}

std::expected<void, IoError> TlsStream::set_write_deadline(Deadline d) {
    std::lock_guard lock(mutex_);
    return set_socket_timeout(fd_, SO_SNDTIMEO, d);
}

std::string TlsStream::peer_fingerprint() const {
    std::lock_guard lock(mutex_);
    // Returns a new reference, or null when the peer sent no certificate, as with clients of a
    // server() context, which does not ask for one.
    X509* cert = SSL_get1_peer_certificate(ssl_);
    std::string fp = fingerprint_of(cert);
    X509_free(cert);
    return fp;
}

std::size_t TlsStream::pending() const {
    std::lock_guard lock(mutex_);
    // Check this before polling the socket. If three short records arrive in one recv and the
    // first is read, SSL_pending is 0 while the other two wait undecrypted, and the result is 1.
    const int n = SSL_pending(ssl_);
    if (n > 0) return static_cast<std::size_t>(n);
    // Records read ahead but not yet decrypted: the socket no longer shows them either.
    return SSL_has_pending(ssl_) == 1 ? 1 : 0;
}

// Goes through the same fingerprint_of as peer_fingerprint(), so the two strings can be compared
// directly. Text that holds no readable certificate gives an empty string.
std::string certificate_fingerprint(const std::string& cert_pem) {
    BIO* b = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    X509* cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    std::string fp = fingerprint_of(cert);
    X509_free(cert);
    return fp;
}

}  // namespace brevane::share
