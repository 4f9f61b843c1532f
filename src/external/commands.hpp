// The named commands of the external programs: bodies the command table binds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/external/pdfa.hpp"
#include "src/shell/command.hpp"

namespace brevane::external {

shell::Outcome is_ocr_available_command();
shell::Outcome is_qpdf_available_command();
shell::Outcome is_scanner_available_command();
shell::Outcome is_ghostscript_available_command();
shell::Outcome is_libreoffice_available_command();
shell::Outcome check_document_converter_command();

shell::Outcome convert_document_to_pdf_command(const std::string& data, const std::string& filename);
shell::Outcome convert_pdf_to_document_command(const std::string& data, const std::string& target_ext);
shell::Outcome convert_text_to_pdf_command(const std::string& text, bool is_markdown);

shell::Outcome run_ocr_command(const std::string& image_base64, std::uint32_t width, std::uint32_t height,
                               const std::vector<std::string>& languages);
shell::Outcome list_ocr_languages_command();

shell::Outcome convert_to_pdfa_command(const std::vector<std::uint8_t>& data, const PdfaOptions& options);

}  // namespace brevane::external
