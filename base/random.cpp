/*
 * Fills spans with random bytes from the kernel through getrandom, asking again until the whole
 * span is covered, and packs eight such bytes into a number.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace brevane::random {

void fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            // An interrupted call delivered nothing, so the same range is requested again.
            if (errno == EINTR) continue;
            throw SourceFailed(std::string("the system's random source failed: ") + std::strerror(errno));
        }
        // A call may return fewer bytes than requested; the next one continues after them.
        done += static_cast<std::size_t>(n);
    }
}

std::uint64_t u64() {
    std::uint8_t bytes[8];
    fill(bytes);
    std::uint64_t v = 0;
    for (std::uint8_t b : bytes) v = (v << 8) | b;
    return v;
}

}  // namespace brevane::random
