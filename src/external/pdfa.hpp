// PDF/A conversion through Ghostscript's pdfwrite device.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "src/shell/command.hpp"

namespace brevane::external {

struct PdfaOptions {
    std::string conformance;
    // An object with a string "conformance", or an array holding just that string.
    static std::expected<PdfaOptions, std::string> from_json(const json::Value& v);
};

struct PdfaResult {
    std::vector<std::uint8_t> data;
    std::uint64_t original_size = 0;
    std::uint64_t converted_size = 0;
    std::string conformance;
};

// Compact JSON, keys in the order the page reads them.
// The JSON text of the answer, the document moved into `parts`.
std::string to_json_text(PdfaResult& r, shell::PartsWriter& parts);

// The PostScript definitions handed to Ghostscript before the document.
extern const std::string_view kPdfaDefinition;

// "PDF/A-" with the part and conformance letter the document's XMP identification names
// ("PDF/A-2B"); nothing when it names none.
std::optional<std::string> pdfa_identification(std::string_view pdf);

std::expected<PdfaResult, std::string> convert_to_pdfa(const std::vector<std::uint8_t>& data,
                                                       const PdfaOptions& options);

}  // namespace brevane::external
