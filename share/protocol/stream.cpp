/*
 * Carries bytes over a descriptor and turns failed system calls into IoError values. Interrupted
 * calls are repeated, so callers of FdStream do not see them. Deadlines pass through
 * socket_timeout, then become socket options that bound later reads or sends.
 */
#include "share/protocol/stream.hpp"

#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace brevane::share {

namespace {
// Call it straight after the failing call, before anything else can overwrite errno.
IoError last_error() { return IoError{std::error_code(errno, std::generic_category()), {}}; }
}  // namespace

std::expected<void, IoError> write_all(ByteStream& s, std::span<const char> bytes) {
    while (!bytes.empty()) {
        auto n = s.write(bytes);
        if (!n) {
            if (n.error().code == std::errc::interrupted) continue;
            return std::unexpected(n.error());
        }
        // Without this, a stream that accepts nothing would keep the loop running forever.
        if (*n == 0) return std::unexpected(IoError{std::make_error_code(std::errc::broken_pipe), "failed to write whole buffer"});
        bytes = bytes.subspan(*n);
    }
    return {};
}

std::expected<std::optional<std::chrono::microseconds>, IoError> socket_timeout(Deadline d) {
    if (!d) return std::optional<std::chrono::microseconds>();
    if (d->count() <= 0)
        return std::unexpected(IoError{std::make_error_code(std::errc::invalid_argument),
                                       "cannot set a 0 duration timeout"});
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(*d);
    // 500 ns truncates to 0 µs, and a zero socket time-out means no limit, so the shortest
    // deadline is raised to 1 µs.
    if (us.count() == 0) us = std::chrono::microseconds(1);
    return std::optional<std::chrono::microseconds>(us);
}

std::expected<void, IoError> set_socket_timeout(int fd, int option, Deadline d) {
    auto t = socket_timeout(d);
    if (!t) return std::unexpected(t.error());
    // Stays zero when there is no deadline, which lifts an earlier limit. Otherwise 1,500,000 µs
    // splits into 1 s and 500,000 µs.
    timeval tv{};
    if (*t) {
        tv.tv_sec = static_cast<time_t>((*t)->count() / 1000000);
        tv.tv_usec = static_cast<suseconds_t>((*t)->count() % 1000000);
    }
    // A pipe end fails here, since these options exist only on sockets.
    if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return std::unexpected(last_error());
    return {};
}

FdStream::~FdStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, IoError> FdStream::read(std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
    }
}

std::expected<std::size_t, IoError> FdStream::write(std::span<const char> bytes) {
    for (;;) {
        // With this flag a closed peer gives an EPIPE error instead of a signal that could end the
        // process. A pipe refuses send with ENOTSOCK and falls back to a plain write.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, bytes.data(), bytes.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
    }
}

std::expected<void, IoError> FdStream::set_read_deadline(Deadline d) { return set_socket_timeout(fd_, SO_RCVTIMEO, d); }
std::expected<void, IoError> FdStream::set_write_deadline(Deadline d) { return set_socket_timeout(fd_, SO_SNDTIMEO, d); }

// Reading stays possible, so the peer's remaining answer can still arrive.
void FdStream::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

}  // namespace brevane::share
