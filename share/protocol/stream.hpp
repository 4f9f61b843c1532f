// The byte streams that frames run over: a socket or pipe descriptor, or TLS.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>

#include "share/protocol/net_error.hpp"

namespace brevane::share {

using Deadline = std::optional<std::chrono::nanoseconds>;

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // One read: the bytes read, 0 when the peer ended the stream. A read time-out is an
    // error whose timed_out() is true.
    virtual std::expected<std::size_t, IoError> read(std::span<char> buffer) = 0;
    // One write: the bytes accepted.
    virtual std::expected<std::size_t, IoError> write(std::span<const char> bytes) = 0;
    virtual std::expected<void, IoError> flush() = 0;
};

class ReadDeadline {
public:
    virtual ~ReadDeadline() = default;
    // Absent: reads wait without limit. Zero is refused (invalid input) and changes
    // nothing; anything shorter than a microsecond counts as one microsecond.
    virtual std::expected<void, IoError> set_read_deadline(Deadline d) = 0;
};

// Writes all of `bytes`, repeating partial writes and retrying interrupted ones.
std::expected<void, IoError> write_all(ByteStream& s, std::span<const char> bytes);

// The socket time-out for a deadline, with the rules above.
std::expected<std::optional<std::chrono::microseconds>, IoError> socket_timeout(Deadline d);
// Sets SO_RCVTIMEO or SO_SNDTIMEO.
std::expected<void, IoError> set_socket_timeout(int fd, int option, Deadline d);

// A connected socket (or a pipe end). Owns the descriptor. Writes on a socket never
// raise SIGPIPE.
class FdStream : public ByteStream, public ReadDeadline {
public:
    explicit FdStream(int fd) : fd_(fd) {}
    ~FdStream() override;
    FdStream(const FdStream&) = delete;
    FdStream& operator=(const FdStream&) = delete;

    std::expected<std::size_t, IoError> read(std::span<char> buffer) override;
    std::expected<std::size_t, IoError> write(std::span<const char> bytes) override;
    std::expected<void, IoError> flush() override { return {}; }
    std::expected<void, IoError> set_read_deadline(Deadline d) override;
    std::expected<void, IoError> set_write_deadline(Deadline d);
    int fd() const { return fd_; }
    // Ends the sending side (the peer reads the end of the stream).
    void shutdown_write();

private:
    int fd_;
};

}  // namespace brevane::share
