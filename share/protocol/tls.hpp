// The TLS stream that frames run over (both ends), over a connected TCP socket.
//
// Each read, write, flush and deadline change takes the stream's own mutex, so a
// time-out never changes in the middle of another call on the same connection.
// Writes never raise SIGPIPE.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "share/protocol/stream.hpp"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace brevane::share {

// A TLS context: the server's with its certificate and key, or the client's, which
// accepts any certificate and leaves the pin check to the caller (peer_fingerprint).
class TlsContext {
public:
    static std::expected<TlsContext, NetError> server(const std::string& cert_pem, const std::string& key_pem);
    static std::expected<TlsContext, NetError> client();
    SSL_CTX* get() const { return ctx_.get(); }

private:
    struct Free {
        void operator()(SSL_CTX* c) const;
    };
    std::shared_ptr<SSL_CTX> ctx_;
};

class TlsStream : public ByteStream, public ReadDeadline {
public:
    // Take the socket and run the handshake within `handshake_deadline` (both ways).
    // A context that cannot make a connection state is a Tls error; a failed handshake
    // an Io error.
    static std::expected<std::unique_ptr<TlsStream>, NetError> accept(const TlsContext& ctx, int fd,
                                                                     Deadline handshake_deadline = {});
    static std::expected<std::unique_ptr<TlsStream>, NetError> connect(const TlsContext& ctx, int fd,
                                                                      Deadline handshake_deadline = {});
    ~TlsStream() override;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    std::expected<std::size_t, IoError> read(std::span<char> buffer) override;
    std::expected<std::size_t, IoError> write(std::span<const char> bytes) override;
    std::expected<void, IoError> flush() override;
    std::expected<void, IoError> set_read_deadline(Deadline d) override;
    std::expected<void, IoError> set_write_deadline(Deadline d);

    // SHA-256 of the peer's certificate (DER), 64 lowercase hex digits; empty without one.
    std::string peer_fingerprint() const;
    // Bytes already decrypted and waiting in the TLS layer, or 1 when only records read
    // ahead from the socket wait there: a read takes them (waiting for the rest of a
    // record cut short), though the socket may have nothing to poll for.
    std::size_t pending() const;
    int fd() const { return fd_; }

private:
    TlsStream(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
    static std::expected<std::unique_ptr<TlsStream>, NetError> open(const TlsContext& ctx, int fd, bool server,
                                                                   Deadline deadline);
    IoError failure(int ret, const char* what);

    mutable std::mutex mutex_;
    SSL* ssl_;
    int fd_;
};

// SHA-256 of a PEM certificate's DER form, as peer_fingerprint() writes it.
std::string certificate_fingerprint(const std::string& cert_pem);

// OpenSSL's queued error texts joined with "; " (the queue is emptied), or the fallback.
std::string drain_openssl_errors(std::string_view fallback);

}  // namespace brevane::share
