// The named commands of the external programs: bodies the command table binds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/external/pdfa.hpp"
#include "src/external/scanner.hpp"
#include "src/shell/command.hpp"

namespace brevane::external {

shell::Outcome is_ocr_available_command();
shell::Outcome is_qpdf_available_command();
shell::Outcome is_scanner_available_command();
shell::Outcome is_ghostscript_available_command();
shell::Outcome is_libreoffice_available_command();
shell::Outcome check_document_converter_command();

shell::Outcome convert_document_to_pdf_command(shell::Base64Bytes data, const std::string& filename);
// Stops the office conversions in progress (the person cancelled the dialog that waits for one).
shell::Outcome cancel_document_conversion_command();
shell::Outcome convert_pdf_to_document_command(shell::Base64Bytes data, const std::string& target_ext);
shell::Outcome convert_text_to_pdf_command(const std::string& text, bool is_markdown);

shell::Outcome run_ocr_command(shell::Base64Bytes image, std::uint32_t width, std::uint32_t height,
                               const std::vector<std::string>& languages);
shell::Outcome list_ocr_languages_command();

shell::Outcome convert_to_pdfa_command(const std::vector<std::uint8_t>& data, const PdfaOptions& options);

shell::Outcome list_scanners_command();
shell::Outcome scan_device_options_command(const std::string& device);
shell::Outcome get_scanner_options_command(const std::string& device);
shell::Outcome scan_image_command(const ScanOptions& options);

shell::Outcome list_printers_command();
shell::Outcome print_pdf_command(const std::vector<std::uint8_t>& data, const std::optional<std::string>& printer,
                                 std::optional<std::uint32_t> copies);

// parent_window: the calling window as the portal names it ("x11:0x<hex>" or "").
shell::Outcome prepare_print_portal_command(const std::string& parent_window);
shell::Outcome print_pdf_portal_command(shell::Base64Bytes data, const std::string& parent_window);
shell::Outcome finish_print_portal_command(shell::Base64Bytes data);
shell::Outcome cancel_print_portal_command();

}  // namespace brevane::external
