// Rebuilding a damaged document: the reader's cross-reference recovery, a stand-in trailer
// when the file was cut off before its own, and a fresh flat page tree.
#pragma once

#include <expected>
#include <string>

#include "src/pdf/document.hpp"

namespace brevane::pdf {

std::expected<Bytes, std::string> repair(Bytes data);

}  // namespace brevane::pdf
