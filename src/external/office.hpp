// Office documents to and from PDF through LibreOffice, else OnlyOffice.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "src/shell/command.hpp"

namespace brevane::external {

// The address-space limit each suite runs under: BREVANE_CONVERT_MEMORY_MB (MiB, at least 256),
// else 4 GiB or half the machine's memory when that is less.
std::uint64_t conversion_memory_limit();

// Stops every conversion running now, with everything its suite started; each answers
// "The conversion was cancelled".
void cancel_conversions();

// Lower-cased (full Unicode), then everything but ASCII letters and digits dropped.
std::string normalise_extension(std::string_view text);
// The normalised extension of a file name's last component; empty when it has none.
std::string file_extension(std::string_view filename);

// A document in (bytes, or Base64 from older callers), the PDF's bytes out.
std::expected<std::string, std::string> convert_document_to_pdf(shell::Base64Bytes data,
                                                                std::string_view filename);
// A PDF in, the bytes of a "docx", "odt" or "rtf" document out.
std::expected<std::string, std::string> convert_pdf_to_document(shell::Base64Bytes data,
                                                                std::string_view target_ext);
std::expected<std::vector<std::uint8_t>, std::string> convert_text_to_pdf(std::string_view text, bool is_markdown);

}  // namespace brevane::external
