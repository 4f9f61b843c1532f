/*
 * Dials a sharing host, pairs or signs in, and then carries requests, replies and pushed news over
 * the one TLS stream. Both sign_in and pair_with go through open, which connects, sets the
 * socket's limits, runs the handshake and reads the host's Hello before anything is written in a
 * frame. Signing in hands the stream to a Client, while pairing returns a record and lets the
 * connection close. In a Client, id 0 marks a push and other ids answer requests; execute and
 * await_news read the same stream and share the newest number and the read deadline, so they must
 * not overlap.
 */
#include "share/client/client.hpp"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "share/host/identity.hpp"
#include "share/host/pairing.hpp"
#include "share/protocol/envelope.hpp"
#include "share/protocol/frame.hpp"

namespace brevane::share::client {

namespace {

std::error_code errno_code(int e) { return std::error_code(e, std::generic_category()); }

// An fd of 0 or more means success, and the caller then owns it. Otherwise timed_out or error
// tells why: running out of our own limit leaves error at 0, while the system's ETIMEDOUT sets
// both.
struct Attempt {
    int fd = -1;
    bool timed_out = false;
    int error = 0;
};

// One TCP connection within the limit, left blocking on success.
Attempt dial_one(const SocketAddr& addr, std::chrono::milliseconds limit) {
    Attempt a;
    // Non-blocking, so connect returns at once and the limit can be kept with poll. SOCK_CLOEXEC
    // keeps the socket from programs this process may start.
    const int fd = ::socket(addr.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        a.error = errno;
        return a;
    }
    if (::connect(fd, addr.get(), addr.size()) != 0) {
        if (errno != EINPROGRESS) {
            // errno is saved before close, which may overwrite it.
            a.error = errno;
            ::close(fd);
            return a;
        }
        // One fixed deadline on the steady clock, so interrupted polls and changes to the system
        // time do not stretch the limit.
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            // Rounding down to whole milliseconds ends the attempt when under one is left. It also
            // keeps a negative value from poll, which would take it as no limit.
            if (left.count() <= 0) {
                a.timed_out = true;
                ::close(fd);
                return a;
            }
            pollfd p{fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                a.error = errno;
                ::close(fd);
                return a;
            }
            if (n == 0) continue;  // re-checks the time left
            // A failed connect makes the socket writable too, so SO_ERROR has to tell success from
            // failure.
            int soerr = 0;
            socklen_t len = sizeof soerr;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
            if (soerr != 0) {
                a.error = soerr;
                // The system giving up first is reported in the same words as our own limit
                // running out.
                if (soerr == ETIMEDOUT) a.timed_out = true;
                ::close(fd);
                return a;
            }
            break;
        }
    }
    // Clears this one flag and keeps the others. The TLS stream then reads and writes blocking,
    // under the time-outs set in open.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    a.fd = fd;
    return a;
}

// 5000 ms gives "5s" and 1500 ms gives "1500ms", so a limit that is not whole seconds is not
// rounded in the message.
std::string seconds_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
    return std::to_string(d.count()) + "ms";
}

}  // namespace

// Tries the addresses one after another, each with the full limit, so three silent ones at 5 s
// take about 15 s. The caller owns the returned socket.
std::expected<int, NetError> connect_within(std::span<const SocketAddr> addrs, std::chrono::milliseconds limit) {
    std::vector<SocketAddr> dialable;
    bool undialable = false;
    for (const auto& a : addrs) {
        if (a.undialable()) undialable = true;
        else dialable.push_back(a);
    }
    // Nothing to dial has two causes with separate messages: link-local addresses without a scope,
    // or an empty list.
    if (dialable.empty()) {
        if (undialable)
            return std::unexpected(NetError::refused(
                "that computer only offered a link-local IPv6 address, which cannot be dialled from here. Check that "
                "both computers are on the same network, and that the host's network has IPv4 enabled.",
                Said("share.err.linkLocal")));
        return std::unexpected(NetError::protocol("that address does not name anything to connect to"));
    }
    // Stops short of the last address, whose attempt below supplies the error. The list is not
    // empty here, so back() is valid.
    for (std::size_t i = 0; i + 1 < dialable.size(); ++i) {
        Attempt a = dial_one(dialable[i], limit);
        if (a.fd >= 0) return a.fd;
    }
    const SocketAddr& last = dialable.back();
    Attempt a = dial_one(last, limit);
    if (a.fd >= 0) return a.fd;
    if (a.timed_out) {
        const std::string text = last.text();
        return std::unexpected(NetError::refused(
            text + " did not answer within " + seconds_text(limit) +
                ". The computer may be switched off, or a firewall may be blocking it.",
            Said("share.err.noAnswer").with("address", text)));
    }
    return std::unexpected(NetError::io(errno_code(a.error)));
}

// With no expected fingerprint there is no pin, and the caller must judge the host by the
// fingerprint in Opened, as pair_with does with its proofs.
std::expected<Opened, NetError> open(std::span<const SocketAddr> addrs, std::optional<std::string> expected,
                                     const Timing& timing) {
    tls::install_crypto_provider();
    auto config = tls::client_config(std::move(expected));
    if (!config) return std::unexpected(config.error());
    auto fd = connect_within(addrs, timing.connect);
    if (!fd) return std::unexpected(fd.error());
    // Turns off Nagle's algorithm, so a small request leaves at once instead of waiting for
    // earlier data to be acknowledged.
    const int one = 1;
    if (::setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        const int e = errno;
        ::close(*fd);
        return std::unexpected(NetError::io(errno_code(e)));
    }
    // Until tls::connect takes the socket over, each failure has to close it by hand; after that
    // call, closing it here would be a second close.
    if (auto r = set_socket_timeout(*fd, SO_RCVTIMEO, timing.read); !r) {
        ::close(*fd);
        return std::unexpected(NetError::io(r.error()));
    }
    if (auto r = set_socket_timeout(*fd, SO_SNDTIMEO, timing.write); !r) {
        ::close(*fd);
        return std::unexpected(NetError::io(r.error()));
    }
    // The handshake runs under the socket's own time-outs; the stream owns the socket.
    auto stream = tls::connect(*config, *fd);
    if (!stream) return std::unexpected(stream.error());
    // The host speaks first, so a protocol mismatch is found before the desk has sent a token, a
    // password or a proof.
    auto hello = read_frame<Hello>(**stream);
    if (!hello) return std::unexpected(hello.error());
    if (hello->protocol != kProtocolVersion) return std::unexpected(NetError::mismatch(hello->protocol, kProtocolVersion));
    // The verifier in config holds the fingerprint from the handshake, so config has to live until
    // it is read here.
    auto seen = config->verifier->seen();
    if (!seen) return std::unexpected(NetError::protocol("the server presented no certificate"));
    return Opened{std::move(*stream), std::move(*hello), std::move(*seen)};
}

// read_timeout should equal the receive limit already set on the socket, because await_news puts
// this value back after each wait.
Client::Client(std::unique_ptr<TlsStream> stream, Hello hello, Actor actor, std::chrono::milliseconds read_timeout)
    : stream_(std::move(stream)), hello_(std::move(hello)), actor_(std::move(actor)), read_timeout_(read_timeout) {}

CommandError Client::lost_sentence() const {
    return CommandError::make(CommandError::Kind::Invalid,
                              Said("share.err.connectionLost").with("host", hello_.server),
                              "The connection to " + hello_.server +
                                  " was lost \u2014 the host may have stopped sharing or quit. Connect again from the "
                                  "Sharing screen.");
}

// Ids start at 1 and rise by one for each request, which leaves 0 free for pushes. Once the
// connection is lost, later calls return the same sentence without touching the stream.
ReplyResult Client::execute(Command command) {
    if (lost_) return std::unexpected(lost_sentence());
    const std::uint64_t id = next_id_++;
    auto fail = [&](const NetError& e) -> ReplyResult {
        // Socket and TLS errors end the connection for good. Other errors are returned with their
        // own text and leave lost_ as it was.
        if (std::holds_alternative<NetError::Io>(e.error) || std::holds_alternative<NetError::Tls>(e.error)) {
            lost_ = true;
            return std::unexpected(lost_sentence());
        }
        return std::unexpected(CommandError::internal("the connection to the office failed: " + e.text()));
    };
    if (auto w = write_frame(*stream_, Request{id, std::move(command)}); !w) return fail(w.error());
    // Pushes can sit in the stream ahead of the reply. While waiting for reply 7, ids 0, 0, 7 mean
    // two absorbed pushes and then the answer.
    for (;;) {
        auto reply = read_frame<Reply>(*stream_);
        if (!reply) return fail(reply.error());
        if (reply->id == 0) {
            absorb(reply->result);
            continue;
        }
        // One request is outstanding at a time, so any other nonzero id means the two sides are
        // out of step.
        if (reply->id == id) return std::move(reply->result);
        return fail(NetError::protocol("reply " + std::to_string(reply->id) + " does not match request " +
                                       std::to_string(id)));
    }
}

// The qualified name picks the free function; a plain absorb would call this method again.
void Client::absorb(const ReplyResult& pushed) { share::absorb(pushed, high_); }

// Reads at most one frame under a shortened deadline. An empty optional means a quiet wait, not a
// failure.
std::expected<std::optional<std::uint64_t>, NetError> Client::await_news(std::chrono::milliseconds wait) {
    if (auto r = stream_->set_read_deadline(wait); !r) return std::unexpected(NetError::io(r.error()));
    auto reply = read_frame<Reply>(*stream_);
    // Put back before the result is looked at, so each path below has already tried to restore the
    // long deadline. Left short, it would cut off the next execute.
    auto restored = stream_->set_read_deadline(read_timeout_);
    if (reply) {
        // No request is outstanding here, so a frame with a nonzero id cannot be a valid answer.
        if (reply->id != 0)
            return std::unexpected(NetError::protocol("an answer nobody asked for: reply " + std::to_string(reply->id)));
        // Absorbed before the deadline's own error is reported, so the push still counts in high_
        // when this call fails.
        absorb(reply->result);
        if (!restored) return std::unexpected(NetError::io(restored.error()));
        return std::optional<std::uint64_t>(high_);
    }
    if (reply.error().timed_out()) {
        if (!restored) return std::unexpected(NetError::io(restored.error()));
        return std::optional<std::uint64_t>();
    }
    return std::unexpected(reply.error());
}

bool Client::readable() const {
    // Bytes that TLS has already taken off the socket are invisible to poll, so they are checked
    // first; otherwise a waiting frame could go unnoticed.
    if (stream_->pending() > 0) return true;
    pollfd p{stream_->fd(), POLLIN, 0};
    int n = 0;
    do n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    // A poll that fails lets the read find out why.
    return n != 0;
}

int Client::fd() const { return stream_->fd(); }

// Asks the system on each call, so it gives none once the socket has no peer.
std::optional<SocketAddr> Client::peer_addr() const { return peer_of(stream_->fd()); }

// Turns a paired host's record and a person's login into a Client. On any failure the opened
// stream is dropped on return, so a new try starts by dialling again.
std::expected<Client, NetError> sign_in(std::span<const SocketAddr> addrs, const PairedHost& host,
                                        const std::string& login, const Secret& password, const Timing& timing) {
    auto opened = open(addrs, host.fingerprint, timing);
    if (!opened) return std::unexpected(opened.error());
    // The token and password are written only after open, given the stored fingerprint as its pin,
    // has succeeded.
    Greeting greeting{greeting::Authenticate{host.device_token, login, password}};
    if (auto w = write_frame(*opened->stream, greeting); !w) return std::unexpected(w.error());
    auto welcome = read_frame<Welcome>(*opened->stream);
    if (!welcome) return std::unexpected(welcome.error());
    // Hands over the same read limit that open set on the socket, as the Client's later restores
    // need.
    if (auto* ok = std::get_if<welcome::Authenticated>(&welcome->variant))
        return Client(std::move(opened->stream), std::move(opened->hello), std::move(ok->actor), timing.read);
    if (auto* no = std::get_if<welcome::Refused>(&welcome->variant))
        return std::unexpected(NetError::refused(std::move(no->reason), std::move(no->said)));
    return std::unexpected(NetError::protocol("unexpected answer to sign-in"));
}

// Both sides prove they know the code. The desk sends its proof first, then checks the host's
// before it builds a record to keep.
std::expected<PairedHost, NetError> pair_with(std::span<const SocketAddr> addrs, const std::string& code,
                                              const std::string& device_name,
                                              const std::optional<PairedHost>& earlier, const Timing& timing) {
    auto opened = open(addrs, std::nullopt, timing);
    if (!opened) return std::unexpected(opened.error());
    // A reference into opened, which stays in place until the record is filled.
    const std::string& seen = opened->fingerprint;
    const std::string nonce = pairing::nonce();
    std::optional<Secret> replaces;
    // A host whose certificate differs from the stored one is never sent the old token.
    if (earlier && earlier->fingerprint == seen) replaces = earlier->device_token;
    // The proof covers the code, the fingerprint this desk saw and a nonce made for this attempt.
    // The code itself is not a field of the greeting.
    Greeting greeting{greeting::Pair{device_name, nonce, pairing::client_proof(code, seen, nonce), replaces}};
    if (auto w = write_frame(*opened->stream, greeting); !w) return std::unexpected(w.error());
    auto welcome = read_frame<Welcome>(*opened->stream);
    if (!welcome) return std::unexpected(welcome.error());
    if (auto* no = std::get_if<welcome::Refused>(&welcome->variant))
        return std::unexpected(NetError::refused(std::move(no->reason), std::move(no->said)));
    auto* paired = std::get_if<welcome::Paired>(&welcome->variant);
    if (!paired) return std::unexpected(NetError::protocol("unexpected answer to pairing"));
    // The host's proof is recomputed from the same three values and compared before its device
    // token is taken, so a host that fails here leaves nothing behind.
    if (!pairing::proofs_match(pairing::server_proof(code, seen, nonce), paired->proof))
        return std::unexpected(NetError::impostor());
    PairedHost host;
    host.fingerprint = seen;
    host.device_token = std::move(paired->device_token);
    host.office = opened->hello.office;
    host.server = opened->hello.server;
    // Stores the address that was really reached, which may be any of those given. If the system
    // cannot tell, the field keeps its default.
    if (auto peer = peer_of(opened->stream->fd())) host.address = peer->text();
    return host;
}

}  // namespace brevane::share::client
