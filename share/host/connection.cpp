#include "share/host/connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>

#include "share/host/greeting.hpp"
#include "share/protocol/envelope.hpp"
#include "share/protocol/frame.hpp"
#include "share/protocol/handshake.hpp"
#include "share/protocol/tls.hpp"

namespace brevane::share::server {

namespace {

struct OwnedFd {
    int fd;
    ~OwnedFd() { ::close(fd); }
};

NetError errno_error(int code) { return NetError::io(std::error_code(code, std::generic_category())); }

std::optional<std::string> peer_ip(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        if (!::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf)) return std::nullopt;
    } else if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
            in_addr v4{};
            std::copy_n(a->sin6_addr.s6_addr + 12, 4, reinterpret_cast<unsigned char*>(&v4));
            if (!::inet_ntop(AF_INET, &v4, buf, sizeof buf)) return std::nullopt;
        } else if (!::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf)) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    return std::string(buf);
}

// The peer went away without closing TLS: an end, not a fault.
bool peer_gone(const IoError& e) {
    if (e.code == std::errc::connection_reset || e.code == std::errc::broken_pipe ||
        e.code == std::errc::connection_aborted)
        return true;
    return e.code == std::errc::protocol_error && e.detail.find("unexpected eof") != std::string::npos;
}

CommandError denied(const char* key, std::string_view text) {
    return CommandError::make(CommandError::Kind::Denied, Said(key), std::string(text));
}

std::string duration_text(std::chrono::milliseconds d) {
    const auto ms = d.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " milliseconds";
}

// The greeting ran out of time, gave its slot to a newcomer, or the server stopped
// while it was under way.
std::expected<void, NetError> greeting_failed(const Shared& shared, const GreetingWatch::Ticket& watch,
                                              NetError error) {
    if (shared.stop.load()) return {};
    auto timed_out = [](std::string text) {
        return std::unexpected(NetError::io(std::make_error_code(std::errc::timed_out), std::move(text)));
    };
    switch (watch.ending()) {
    case GreetingWatch::Ending::None:
        break;
    case GreetingWatch::Ending::FirstByte:
        return timed_out("the peer sent nothing within " + duration_text(shared.options.first_byte_budget));
    case GreetingWatch::Ending::Budget:
        return timed_out("the desk did not finish its greeting within " + duration_text(shared.handshake_timeout));
    case GreetingWatch::Ending::Replaced:
        return timed_out("a newer connection took the place of this unfinished greeting");
    case GreetingWatch::Ending::Closed:
        return {};
    }
    return std::unexpected(std::move(error));
}

// Waits for the peer's first byte; the watch shuts the socket when it is late.
std::expected<void, NetError> first_byte(int fd, const Shared& shared, GreetingWatch::Ticket& watch) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(shared.handshake_timeout.count(), INT_MAX)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_error(errno));
        break;
    }
    const auto io_timeout = NetError::io(std::make_error_code(std::errc::timed_out));
    if (watch.expired()) return greeting_failed(shared, watch, io_timeout);
    if (p.revents == 0) return std::unexpected(io_timeout);
    watch.stirred();
    return {};
}

ReplyResult serve_one(Shared& shared, Signed& signed_in, Command command) {
    auto& engine = *shared.engine;
    bool gone = false;
    ReplyResult answer = std::unexpected(CommandError::internal("no answer"));
    {
        std::lock_guard lock(engine.mutex());
        switch (standing(engine.office().book(), signed_in)) {
        case Standing::Good: {
            if (const auto* p = engine.office().person(signed_in.actor.user_id)) {
                signed_in.actor.display_name = p->display_name;
                signed_in.actor.role = p->role;
            }
            try {
                answer = engine.execute(signed_in.actor, std::move(command));
            } catch (const std::exception& e) {
                answer = std::unexpected(CommandError::internal(e.what()));
            }
            break;
        }
        case Standing::DeviceRevoked:
            answer = std::unexpected(denied("share.denied.deviceRevoked", kDeviceRevokedText));
            break;
        case Standing::AccountGone:
            gone = true;
            answer = std::unexpected(denied("share.denied.accountGone", kAccountGoneText));
            break;
        }
    }
    if (gone) signed_in.seat.vacate();
    return answer;
}

// The connection's bell: an eventfd the engine's listener rings on news (and shutdown
// rings to stop), registered for as long as the loop runs.
class Bell {
public:
    explicit Bell(std::shared_ptr<Bells> bells) : bells_(std::move(bells)), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ >= 0) bells_->add(fd_);
    }
    ~Bell() {
        if (fd_ < 0) return;
        bells_->remove(fd_);
        ::close(fd_);
    }
    Bell(const Bell&) = delete;
    Bell& operator=(const Bell&) = delete;

    int fd() const { return fd_; }
    void clear() const {
        std::uint64_t n = 0;
        (void)!::read(fd_, &n, sizeof n);
    }

private:
    std::shared_ptr<Bells> bells_;
    int fd_;
};

enum class Woken { Readable, Rung, Quiet };

// Waits up to `limit` for the socket to have bytes or the bell to ring. Bytes TLS has
// already decrypted count as readable, since the socket alone would not show them.
std::expected<Woken, NetError> wait_for(const TlsStream& stream, const Bell& bell, std::chrono::milliseconds limit) {
    if (stream.pending() > 0) return Woken::Readable;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd fds[2] = {{stream.fd(), POLLIN, 0}, {bell.fd(), POLLIN, 0}};
        const int n = ::poll(fds, 2, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(errno));
        }
        if (n == 0) return Woken::Quiet;
        // An error or hang-up on the socket is for the read to report.
        if (fds[0].revents != 0) return Woken::Readable;
        return Woken::Rung;
    }
}

std::expected<void, NetError> request_loop(Shared& shared, TlsStream& stream, Signed& signed_in,
                                           std::uint64_t last_pushed) {
    const Bell bell(shared.bells);
    if (bell.fd() < 0) return std::unexpected(errno_error(errno));
    FrameBuffer buffer;
    std::optional<std::chrono::steady_clock::time_point> stalled_since;
    const auto deadline = shared.options.request_read_deadline;
    // Nothing arrived since the last look: a started frame may have stalled.
    auto quiet = [&]() -> std::optional<std::expected<void, NetError>> {
        if (buffer.size() > 0) {
            const auto now = std::chrono::steady_clock::now();
            if (!stalled_since) stalled_since = now;
            if (now - *stalled_since >= shared.options.stall_limit)
                return std::unexpected(NetError::protocol(std::string(kStalledText)));
        } else {
            stalled_since.reset();
        }
        if (shared.stop.load()) return std::expected<void, NetError>{};
        return std::nullopt;
    };
    for (;;) {
        // Cleared before the counter is read, so a change noted after the read rings again.
        bell.clear();
        const std::uint64_t high = shared.news->load();
        if (high > last_pushed) {
            if (auto w = write_frame(stream, news_push(high)); !w) return w;
            last_pushed = high;
        }
        auto woken = wait_for(stream, bell, deadline);
        if (!woken) return std::unexpected(woken.error());
        if (*woken != Woken::Readable) {
            // Nothing arrived: news coming often must not hide a stalled frame.
            if (auto end = quiet()) return *end;
            continue;
        }
        // Readable, though possibly only part of a TLS record: the read waits for the rest
        // within the deadline.
        auto got = buffer.fill_from(stream);
        if (!got) {
            if (got.error().timed_out()) {
                if (auto end = quiet()) return *end;
                continue;
            }
            if (peer_gone(got.error())) return {};
            return std::unexpected(NetError::io(got.error()));
        }
        if (*got == 0) return {};
        // Frames already buffered are served before the next read and the next nudge.
        for (;;) {
            auto request = buffer.take<Request>();
            if (!request) return std::unexpected(request.error());
            if (!*request) {
                stalled_since.reset();
                break;
            }
            if (shared.stop.load()) return {};
            Request& r = **request;
            ReplyResult answer = serve_one(shared, signed_in, std::move(r.command));
            if (auto w = write_frame(stream, Reply{r.id, std::move(answer)}); !w) return w;
        }
        if (shared.stop.load()) return {};
    }
}

}  // namespace

Standing standing(const office::Book& book, const Signed& signed_in) {
    const bool paired = std::any_of(book.devices.begin(), book.devices.end(), [&](const office::Device& d) {
        return d.id == signed_in.device_id && !d.revoked;
    });
    if (!paired) return Standing::DeviceRevoked;
    const auto p = std::find_if(book.people.begin(), book.people.end(),
                                [&](const office::Person& x) { return x.id == signed_in.actor.user_id; });
    if (p == book.people.end() || p->suspended || p->created != signed_in.created) return Standing::AccountGone;
    return Standing::Good;
}

std::expected<void, NetError> handle(int fd, std::shared_ptr<Shared> shared_ref, GreetingWatch::Ticket ticket) {
    // Declared in this order so that, on the way out, the Signed goes before the stream,
    // the stream before the watch, and the watch before the socket closes.
    OwnedFd socket{fd};
    GreetingWatch::Ticket watch = std::move(ticket);
    const std::shared_ptr<Shared> keep = std::move(shared_ref);
    Shared& shared = *keep;

    const std::optional<std::string> peer = peer_ip(fd);
    const int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return std::unexpected(errno_error(errno));
    if (auto r = set_socket_timeout(fd, SO_SNDTIMEO, kWriteTimeout); !r) return std::unexpected(NetError::io(r.error()));
    if (auto r = set_socket_timeout(fd, SO_RCVTIMEO, shared.handshake_timeout); !r)
        return std::unexpected(NetError::io(r.error()));

    // The TLS stream owns a second descriptor of the same socket, so this one stays
    // open (and its number taken) while the watch may still shut it.
    if (auto r = first_byte(fd, shared, watch); !r) return r;
    const int tls_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (tls_fd < 0) return std::unexpected(errno_error(errno));
    auto opened = TlsStream::accept(shared.tls, tls_fd, shared.handshake_timeout);
    if (!opened) return greeting_failed(shared, watch, opened.error());
    std::unique_ptr<TlsStream> stream = std::move(*opened);
    if (auto r = stream->set_write_deadline(kWriteTimeout); !r) return std::unexpected(NetError::io(r.error()));
    if (auto r = stream->set_read_deadline(shared.handshake_timeout); !r)
        return std::unexpected(NetError::io(r.error()));

    bool pairing_open = false;
    {
        std::lock_guard lock(shared.pairing_mutex);
        pairing_open = shared.pairing_open_locked();
    }
    Hello hello{kProtocolVersion, shared.server_name, shared.office_name(), pairing_open};
    if (auto w = write_frame(*stream, hello); !w) return greeting_failed(shared, watch, w.error());
    auto greeting = read_frame<Greeting>(*stream);
    if (!greeting) return greeting_failed(shared, watch, greeting.error());
    watch.heard();
    const std::uint64_t news_at_greeting = shared.news->load();

    auto greeted = greet(keep, std::move(*greeting), *stream, peer);
    if (!greeted) return greeting_failed(shared, watch, greeted.error());
    if (!*greeted) return {};
    std::optional<Signed> signed_in = std::move(*greeted);
    watch.leave();

    if (auto r = stream->set_read_deadline(shared.options.request_read_deadline); !r) return std::unexpected(NetError::io(r.error()));
    if (shared.stop.load()) return {};
    return request_loop(shared, *stream, *signed_in, news_at_greeting);
}

}  // namespace brevane::share::server
