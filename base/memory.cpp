#include "base/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace brevane::memory {

namespace {
void advise(std::uintptr_t start, std::size_t n, std::uintptr_t unit, int advice) {
    const std::uintptr_t from = (start + unit - 1) & ~(unit - 1), to = (start + n) & ~(unit - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, advice);
}
}  // namespace

void prepare_room(void* p, std::size_t n) {
    // Below this, faults cost little and the heap is better left unsplit.
    constexpr std::size_t kWorthIt = std::size_t{8} << 20;
    if (n < kWorthIt) return;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    advise(start, n, std::uintptr_t{2} << 20, MADV_HUGEPAGE);
    advise(start, n, 4096, MADV_POPULATE_WRITE);
}

}  // namespace brevane::memory
