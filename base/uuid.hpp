#pragma once

#include <string>

namespace brevane::uuid {

// A random version-4 UUID, hyphenated lower case (36 characters).
std::string v4();

}  // namespace brevane::uuid
