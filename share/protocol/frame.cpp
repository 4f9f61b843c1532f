/*
 * Carries length-prefixed frames over a ByteStream along two paths. On the direct path, send fills
 * in a header and writes one whole message, and receive reads header and body before it returns,
 * so a time-out in mid-frame ends that exchange. On the buffered path, fill_from appends whatever
 * one read yields, front looks for a whole frame, and pop drops it once the caller has parsed it.
 * Both readers check the announced length against the limit before they take in or hand out a
 * body.
 */
#include "share/protocol/frame.hpp"

#include <algorithm>
#include <array>

#include "base/memory.hpp"

namespace brevane::share::frame {

namespace {
constexpr std::size_t kReadChunk = 65536;

// The casts matter because plain char may be signed: byte 0xFF would widen to -1 and set every
// higher bit. Bytes 00 01 00 02 give 65536 + 2 = 65538.
std::uint32_t be32(const char* p) {
    return (std::uint32_t{static_cast<unsigned char>(p[0])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(p[1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(p[2])} << 8) | std::uint32_t{static_cast<unsigned char>(p[3])};
}

IoError stalled() {
    return IoError{std::make_error_code(std::errc::connection_aborted), "timed out part way through a frame"};
}
IoError ended() {
    return IoError{std::make_error_code(std::errc::connection_reset), "the stream ended part way through a frame"};
}

// Fills exactly `into`; `started` tells whether bytes of this frame were read before,
// so that a time-out there is a broken connection, not an idle one.
std::expected<void, IoError> read_exact(ByteStream& s, std::span<char> into, bool started) {
    std::size_t got = 0;
    while (got < into.size()) {
        auto n = s.read(into.subspan(got));
        if (!n) {
            if (n.error().code == std::errc::interrupted) continue;
            // Bytes already taken cannot be put back, so a retry would start in mid-frame. Before
            // the first byte the time-out passes through unchanged, and the caller may simply call
            // again.
            if (n.error().timed_out() && (started || got > 0)) return std::unexpected(stalled());
            return std::unexpected(n.error());
        }
        if (*n == 0) {
            if (!started && got == 0)
                return std::unexpected(IoError{std::make_error_code(std::errc::connection_reset),
                                               "the peer closed the connection"});
            return std::unexpected(ended());
        }
        got += *n;
    }
    return {};
}
}  // namespace

std::string over_limit(std::uint64_t announced, std::size_t limit) {
    return "peer announced a " + std::to_string(announced) + " byte message, over the " + std::to_string(limit) +
           " byte limit";
}

// The buffer must already hold its 4 bytes of room, since the unsigned subtraction would wrap on a
// shorter one. Both length checks come before the first write, so a refused message puts nothing
// on the stream.
std::expected<void, NetError> send(ByteStream& s, std::string& buffer, std::size_t limit) {
    const std::uint64_t n = buffer.size() - 4;
    if (n >= 4294967296ULL) return std::unexpected(NetError::protocol("message too large to frame"));
    if (n > limit)
        return std::unexpected(NetError::protocol("message of " + std::to_string(n) + " bytes exceeds the " +
                                                  std::to_string(limit) + " byte limit"));
    // Highest byte first, to match be32: a body of 300 bytes gets the header 00 00 01 2C.
    buffer[0] = static_cast<char>((n >> 24) & 0xff);
    buffer[1] = static_cast<char>((n >> 16) & 0xff);
    buffer[2] = static_cast<char>((n >> 8) & 0xff);
    buffer[3] = static_cast<char>(n & 0xff);
    if (auto w = write_all(s, buffer); !w) return std::unexpected(NetError::io(w.error()));
    if (auto f = s.flush(); !f) return std::unexpected(NetError::io(f.error()));
    return {};
}

std::expected<std::string, NetError> receive(ByteStream& s, std::size_t limit) {
    std::array<char, 4> header{};
    if (auto r = read_exact(s, header, false); !r) return std::unexpected(NetError::io(r.error()));
    const std::uint32_t n = be32(header.data());
    // The body is still unread when this fails, so another receive on the same stream would take
    // body bytes for a header.
    if (n > limit) return std::unexpected(NetError::protocol(over_limit(n, limit)));
    // The body grows by what arrives (its room at most doubles what is held), so an
    // announced length alone never allocates. Reads land in the body itself.
    std::string body;
    while (body.size() < n) {
        const std::size_t held = body.size();
        const std::size_t want = std::min<std::size_t>(n - held, kReadChunk);
        if (body.capacity() - held < want) {
            // Advised before anything is copied in, so the held bytes land in huge pages too.
            std::string grown;
            // With n = 200000 and full reads, the room asked for goes 65536, 131072, then 200000,
            // where the cap at n replaces the doubled 262144.
            grown.reserve(std::min<std::size_t>(n, std::max(2 * held, held + want)));
            memory::prepare_room(grown.data(), grown.capacity());
            grown.append(body);
            body = std::move(grown);
        }
        std::expected<std::size_t, IoError> r{std::size_t{0}};
        // The returned length is what the string keeps, so a short read leaves no filler and a
        // failed one leaves the body as it was. The read's own result has to leave the lambda
        // through r.
        body.resize_and_overwrite(held + want, [&](char* p, std::size_t) {
            r = s.read(std::span<char>(p + held, want));
            return held + (r ? *r : 0);
        });
        if (!r) {
            if (r.error().code == std::errc::interrupted) continue;
            // The header has been consumed by now, so a time-out here is never an idle connection.
            if (r.error().timed_out()) return std::unexpected(NetError::io(stalled()));
            return std::unexpected(NetError::io(r.error()));
        }
        if (*r == 0) return std::unexpected(NetError::io(ended()));
    }
    return body;
}

}  // namespace brevane::share::frame

namespace brevane::share {

// An error appends nothing and drops nothing, so a partly received frame survives a time-out and
// the next call continues it.
std::expected<std::size_t, IoError> FrameBuffer::fill_from(ByteStream& source) {
    std::array<char, kChunk> scratch{};
    auto n = source.read(scratch);
    if (!n) return std::unexpected(n.error());
    buffer_.append(scratch.data(), *n);
    return *n;
}

// The view points into buffer_ and is valid only until the next append or pop. A zero-length frame
// gives a present but empty view, unlike the empty optional that means "wait for more". With a
// header of 7, 10 buffered bytes leave 6 and are not enough; 11 are.
std::expected<std::optional<std::string_view>, NetError> FrameBuffer::front(std::size_t limit) const {
    if (buffer_.size() < 4) return std::optional<std::string_view>();
    const std::uint32_t n = frame::be32(buffer_.data());
    if (n > limit) return std::unexpected(NetError::protocol(frame::over_limit(n, limit)));
    if (buffer_.size() - 4 < n) return std::optional<std::string_view>();
    return std::optional<std::string_view>(std::string_view(buffer_).substr(4, n));
}

// Call only after front has returned a frame, because the header is read again without a size
// check. The erase brings the next frame's header to index 0, where front expects it.
void FrameBuffer::pop() {
    const std::uint32_t n = frame::be32(buffer_.data());
    buffer_.erase(0, 4 + std::size_t{n});
}

}  // namespace brevane::share
