#pragma once

#include <cstdint>
#include <span>

namespace brevane::random {

// Bytes from the kernel's random source (getrandom). Aborts only when the kernel refuses,
// since no caller could carry on safely without randomness.
void fill(std::span<std::uint8_t> out);
std::uint64_t u64();

}  // namespace brevane::random
