#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

namespace brevane::random {

// The kernel refused random bytes: the one piece of work that needed them fails.
struct SourceFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bytes from the kernel's random source (getrandom). Throws SourceFailed when the kernel
// refuses, since no caller could carry on safely without randomness.
void fill(std::span<std::uint8_t> out);
std::uint64_t u64();

}  // namespace brevane::random
