// The named commands of compression and active-content security: bodies the command table binds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/optimize/compress.hpp"
#include "src/shell/command.hpp"

namespace brevane::optimize {

shell::Outcome compress_pdf_command(shell::Base64Bytes data, const CompressionOptions& options);
shell::Outcome scan_pdf_security_command(shell::Base64Bytes data);
shell::Outcome sanitize_pdf_command(std::vector<std::uint8_t> data);

}  // namespace brevane::optimize
