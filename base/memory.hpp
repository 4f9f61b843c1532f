// Advice to the kernel about large buffers.
#pragma once

#include <cstddef>

namespace brevane::memory {

// Asks for huge pages behind the untouched room [p, p + n) of a buffer of tens of
// megabytes (a document's bytes), so filling it takes a fault per 2 MiB rather than
// per 4 KiB. Small or unaligned room and a refusing kernel change nothing.
void prefer_huge_pages(void* p, std::size_t n);

}  // namespace brevane::memory
