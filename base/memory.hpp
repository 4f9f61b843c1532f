// Advice to the kernel about large buffers.
#pragma once

#include <cstddef>

namespace brevane::memory {

// The untouched room [p, p + n) of a buffer of tens of megabytes (a document's bytes)
// that is about to be filled whole: backed by huge pages where the kernel allows, and
// its pages put in place at once rather than a fault per page as it fills. Small room
// and a kernel that refuses change nothing.
void prepare_room(void* p, std::size_t n);

}  // namespace brevane::memory
