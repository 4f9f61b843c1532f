#include "base/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace brevane::memory {

void prefer_huge_pages(void* p, std::size_t n) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    // Below this, 4 KiB faults cost little and the heap is better left unsplit.
    constexpr std::size_t kWorthIt = std::size_t{8} << 20;
    if (n < kWorthIt) return;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1), to = (start + n) & ~(kHuge - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace brevane::memory
