// Frames: a 4-byte big-endian length, then that many bytes of one compact JSON record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "share/protocol/net_error.hpp"
#include "share/protocol/stream.hpp"

namespace brevane::share {

inline constexpr std::size_t kFrameLimit = 268435456;

// A record's own limit: handshake records declare a smaller one.
template <class T>
constexpr std::size_t frame_limit_of() {
    if constexpr (requires { T::frame_limit; }) return T::frame_limit;
    else return kFrameLimit;
}

namespace frame {
// Checks the body's length and writes header and body with one write and one flush.
// `buffer` holds 4 bytes of room followed by the body.
std::expected<void, NetError> send(ByteStream& s, std::string& buffer, std::size_t limit);
// Reads one frame's body. It grows as bytes arrive: an announced length alone never
// makes it allocate.
std::expected<std::string, NetError> receive(ByteStream& s, std::size_t limit);
std::string over_limit(std::uint64_t announced, std::size_t limit);
}  // namespace frame

template <class T>
std::expected<void, NetError> write_frame(ByteStream& s, const T& record, std::size_t limit = frame_limit_of<T>()) {
    std::string buffer(4, '\0');
    buffer.reserve(128);
    record.write(buffer);
    return frame::send(s, buffer, limit);
}

template <class T>
std::expected<T, NetError> read_frame(ByteStream& s, std::size_t limit = frame_limit_of<T>()) {
    auto body = frame::receive(s, limit);
    if (!body) return std::unexpected(body.error());
    auto record = T::parse(*body);
    if (!record) return std::unexpected(NetError::json(record.error().text()));
    return std::move(*record);
}

// The host's receive buffer: filled a chunk at a time, whole frames taken from its front.
class FrameBuffer {
public:
    static constexpr std::size_t kChunk = 16384;

    // One read of at most kChunk bytes: the count appended (0: the peer closed), or the
    // source's error unchanged (a time-out means nothing arrived yet).
    std::expected<std::size_t, IoError> fill_from(ByteStream& source);

    // The first whole frame as a record; nothing when no whole frame is buffered. A
    // failure consumes nothing.
    template <class T>
    std::expected<std::optional<T>, NetError> take(std::size_t limit = frame_limit_of<T>()) {
        auto body = front(limit);
        if (!body) return std::unexpected(body.error());
        if (!*body) return std::optional<T>();
        auto record = T::parse(**body);
        if (!record) return std::unexpected(NetError::json(record.error().text()));
        pop();
        return std::optional<T>(std::move(*record));
    }

    std::size_t size() const { return buffer_.size(); }

private:
    std::expected<std::optional<std::string_view>, NetError> front(std::size_t limit) const;
    void pop();
    std::string buffer_;
};

}  // namespace brevane::share
