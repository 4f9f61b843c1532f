/*
 * Gives each external-program operation a command body that turns its result into a shell outcome.
 * Where the operation can fail, its error text becomes a rejection; otherwise the value leaves as
 * JSON, raw bytes, null, or text with binary parts. Base64 input is moved on undecoded, so
 * decoding and its errors belong to the function called. No state is kept here between calls.
 */
#include "src/external/commands.hpp"

#include "base/json.hpp"
#include "src/external/ocr.hpp"
#include "src/external/office.hpp"
#include "src/external/print_portal.hpp"
#include "src/external/printing.hpp"
#include "src/external/probes.hpp"

namespace brevane::external {

namespace {

// Anything the probe throws is swallowed and the fallback answered. The fallback is built by the
// caller before the try is entered, so the catch does not cover it: keep it to something plain.
template <class F>
shell::Outcome never_fails(F probe, shell::Outcome otherwise) {
    try {
        return probe();
    } catch (...) {
        return otherwise;
    }
}

// A converted document: a binary part, Base64 text for JSON-only callers.
shell::Outcome base64_answer(std::string bytes) {
    shell::PartsWriter parts;
    // The marker that add returns is the whole text of this answer. The PDF/A and scan commands
    // fill the same kind of writer through to_json_text.
    std::string marker = parts.add({bytes.begin(), bytes.end()}, shell::Answer::Legacy::Base64);
    // finish uses the writer up, so a part must be added before this point.
    return std::move(parts).finish(std::move(marker));
}

}  // namespace

// These four have no catch around the probe: an exception goes on to the caller, unlike the two
// commands below.
shell::Outcome is_ocr_available_command() { return shell::answer(is_ocr_available()); }
shell::Outcome is_qpdf_available_command() { return shell::answer(is_qpdf_available()); }
shell::Outcome is_scanner_available_command() { return shell::answer(is_scanner_available()); }
shell::Outcome is_ghostscript_available_command() { return shell::answer(is_ghostscript_available()); }

// A probe that throws counts as not available, so the answer is false and not an error.
shell::Outcome is_libreoffice_available_command() {
    return never_fails([] { return shell::answer(is_libreoffice_available()); }, shell::answer(false));
}

// A check that throws answers a default ConverterStatus, rendered by the same to_json as a real
// one.
shell::Outcome check_document_converter_command() {
    return never_fails([] { return shell::answer(to_json(check_document_converter())); },
                       shell::answer(to_json(ConverterStatus{})));
}

shell::Outcome convert_document_to_pdf_command(shell::Base64Bytes data, const std::string& filename) {
    auto r = convert_document_to_pdf(std::move(data), filename);
    if (!r) return shell::reject(std::move(r.error()));
    return base64_answer(std::move(*r));
}

// Answers null without telling whether there was anything to stop.
shell::Outcome cancel_document_conversion_command() {
    cancel_conversions();
    return shell::answer_null();
}

shell::Outcome convert_pdf_to_document_command(shell::Base64Bytes data, const std::string& target_ext) {
    // target_ext is passed on as given; nothing about it is checked here.
    auto r = convert_pdf_to_document(std::move(data), target_ext);
    if (!r) return shell::reject(std::move(r.error()));
    return base64_answer(std::move(*r));
}

shell::Outcome convert_text_to_pdf_command(const std::string& text, bool is_markdown) {
    auto r = convert_text_to_pdf(text, is_markdown);
    if (!r) return shell::reject(std::move(r.error()));
    // Answers with bytes, where the two document conversions go through base64_answer. Swapping
    // the helper changes what callers receive.
    return shell::answer_bytes(std::move(*r));
}

shell::Outcome run_ocr_command(shell::Base64Bytes image, std::uint32_t width, std::uint32_t height,
                               const std::vector<std::string>& languages) {
    // The width and height do not affect the recognition; they come back in the result as the
    // image's size.
    auto r = run_ocr(std::move(image), width, height, languages);
    if (!r) return shell::reject(std::move(r.error()));
    return shell::answer(to_json(*r));
}

// This command has no rejection: when the languages cannot be listed, the answer is an empty
// array.
shell::Outcome list_ocr_languages_command() {
    json::Array codes;
    // The returned vector lives until the loop ends, so its strings can be moved out.
    for (auto& code : list_ocr_languages()) codes.emplace_back(std::move(code));
    return shell::answer(json::Value(std::move(codes)));
}

shell::Outcome convert_to_pdfa_command(const std::vector<std::uint8_t>& data, const PdfaOptions& options) {
    auto r = convert_to_pdfa(data, options);
    if (!r) return shell::reject(std::move(r.error()));
    shell::PartsWriter parts;
    // to_json_text needs the writer still open, so the text is built first and finish comes last.
    std::string text = to_json_text(*r, parts);
    return std::move(parts).finish(std::move(text));
}

// Finding no scanners is a success with an empty array; only an error is rejected.
shell::Outcome list_scanners_command() {
    auto r = list_scanners();
    if (!r) return shell::reject(std::move(r.error()));
    json::Array list;
    for (const auto& s : *r) list.push_back(to_json(s));
    return shell::answer(json::Value(std::move(list)));
}

// Has no rejection path, unlike get_scanner_options_command below.
shell::Outcome scan_device_options_command(const std::string& device) {
    return shell::answer(scanner_options::to_json(device_options(device)));
}

shell::Outcome get_scanner_options_command(const std::string& device) {
    auto r = get_scanner_options(device);
    if (!r) return shell::reject(std::move(r.error()));
    return shell::answer(json::Value(std::move(*r)));
}

shell::Outcome scan_image_command(const ScanOptions& options) {
    auto r = scan_image(options);
    if (!r) return shell::reject(std::move(r.error()));
    shell::PartsWriter parts;
    // Same order as for PDF/A: the text while the writer is open, then finish.
    std::string text = to_json_text(*r, parts);
    return std::move(parts).finish(std::move(text));
}

shell::Outcome list_printers_command() {
    auto r = list_printers();
    if (!r) return shell::reject(std::move(r.error()));
    return shell::answer(to_json(*r));
}

shell::Outcome print_pdf_command(const std::vector<std::uint8_t>& data, const std::optional<std::string>& printer,
                                 std::optional<std::uint32_t> copies) {
    // An absent printer or copy count is passed on as absent; no default is filled in here.
    auto r = print_pdf(data, printer, copies);
    if (!r) return shell::reject(std::move(r.error()));
    return shell::answer_null();
}

// Whatever the preparation returns is answered as JSON; no branch here rejects.
shell::Outcome prepare_print_portal_command(const std::string& parent_window) {
    return shell::answer(to_json(prepare_print_portal(parent_window)));
}

shell::Outcome print_pdf_portal_command(shell::Base64Bytes data, const std::string& parent_window) {
    auto r = print_pdf_portal(std::move(data), parent_window);
    if (!r) return shell::reject(std::move(r.error()));
    return shell::answer_null();
}

// The document arrives with this call; prepare_print_portal_command is given only the window.
shell::Outcome finish_print_portal_command(shell::Base64Bytes data) {
    auto r = finish_print_portal(std::move(data));
    if (!r) return shell::reject(std::move(r.error()));
    return shell::answer_null();
}

shell::Outcome cancel_print_portal_command() {
    cancel_print_portal();
    return shell::answer_null();
}

}  // namespace brevane::external
