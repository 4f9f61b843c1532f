// Frames from arbitrary bytes: the receive buffer, one chunk at a time.
#include <cstdint>
#include <cstring>

#include "share/protocol/envelope.hpp"
#include "share/protocol/frame.hpp"

namespace {
class Bytes : public brevane::share::ByteStream {
public:
    Bytes(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    std::expected<std::size_t, brevane::share::IoError> read(std::span<char> b) override {
        // A chunk is the smallest of the caller's buffer, the bytes left and a size from 7 to 19
        // that depends on the position: 7 bytes at 0, 14 at 7, 15 at 21. Frames are therefore
        // split at uneven places, and at the end k is 0, which stops the caller's loop.
        const std::size_t k = std::min({b.size(), n_ - at_, std::size_t{7} + at_ % 13});
        std::memcpy(b.data(), d_ + at_, k);
        at_ += k;
        return k;
    }
    std::expected<std::size_t, brevane::share::IoError> write(std::span<const char> b) override { return b.size(); }
    std::expected<void, brevane::share::IoError> flush() override { return {}; }

private:
    const std::uint8_t* d_;
    std::size_t n_, at_ = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        Bytes s(data, size);
        (void)brevane::share::read_frame<brevane::share::Reply>(s);
    }
    Bytes s(data, size);
    brevane::share::FrameBuffer buffer;
    for (;;) {
        auto n = buffer.fill_from(s);
        if (!n || *n == 0) break;
        // One chunk can complete several requests, so they are taken until an error or no whole
        // frame remains.
        for (;;) {
            auto r = buffer.take<brevane::share::Request>();
            if (!r || !*r) break;
        }
    }
    return 0;
}
