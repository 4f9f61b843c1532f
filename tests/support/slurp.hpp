// A file's whole content for a test to compare; empty when it cannot be read.
#pragma once

#include <filesystem>
#include <string>

#include "base/files.hpp"

namespace brevane::testing {

inline std::string slurp(const std::filesystem::path& p) { return files::read_all(p).value_or(std::string()); }

}  // namespace brevane::testing
