#include "src/pdf/commands.hpp"

#include "base/base64.hpp"
#include "src/pdf/encryption.hpp"
#include "src/pdf/forms.hpp"
#include "src/pdf/pages.hpp"
#include "src/pdf/repair.hpp"

namespace brevane::pdf {

namespace {

shell::Outcome bytes_or_reject(const std::expected<Bytes, std::string>& r) {
    if (!r) return shell::reject(r.error());
    return shell::answer_bytes(*r);
}

std::expected<Bytes, std::string> decode(const std::string& text) {
    auto bytes = base64::decode(text);
    if (!bytes) return std::unexpected("Failed to decode data: " + bytes.error());
    return bytes;
}

}  // namespace

shell::Outcome get_pdf_info_command(std::vector<std::uint8_t> data) {
    auto info = pdf_info(std::move(data));
    if (!info) return shell::reject(info.error());
    // The information dictionary is not read: title and author stay null.
    return shell::answer(json::object({
        {"page_count", static_cast<unsigned long long>(info->page_count)},
        {"title", nullptr},
        {"author", nullptr},
    }));
}

shell::Outcome merge_pdfs_command(const std::vector<std::vector<std::uint8_t>>&) {
    return shell::reject(kMergeOnFrontEnd);
}

shell::Outcome delete_pdf_page_command(std::vector<std::uint8_t> data, std::size_t page_number) {
    return bytes_or_reject(delete_page(std::move(data), page_number));
}

shell::Outcome rotate_pdf_page_command(std::vector<std::uint8_t> data, std::size_t page_number, std::int32_t degrees) {
    return bytes_or_reject(rotate_page(std::move(data), page_number, degrees));
}

shell::Outcome extract_pdf_pages_command(std::vector<std::uint8_t> data, const std::vector<std::size_t>& page_numbers) {
    return bytes_or_reject(extract_pages(std::move(data), page_numbers));
}

shell::Outcome repair_pdf_command(std::vector<std::uint8_t> data) { return bytes_or_reject(repair(std::move(data))); }

shell::Outcome is_pdf_encrypted_command(const std::string& data_base64) {
    auto bytes = decode(data_base64);
    if (!bytes) return shell::reject(bytes.error());
    auto status = encryption_status(std::move(*bytes));
    if (!status) return shell::reject(status.error());
    return shell::answer(json::object({
        {"encrypted", status->encrypted},
        {"needs_password", status->needs_password},
    }));
}

shell::Outcome decrypt_pdf_command(std::vector<std::uint8_t> data, const std::string& password) {
    return bytes_or_reject(decrypt(std::move(data), password));
}

shell::Outcome encrypt_pdf_command(std::vector<std::uint8_t> data, const std::string& user_password,
                                   const std::string& owner_password, bool allow_printing, bool allow_copying,
                                   bool allow_modification) {
    return bytes_or_reject(
        encrypt(std::move(data), user_password, owner_password, {allow_printing, allow_copying, allow_modification}));
}

shell::Outcome inspect_pdf_forms_command(const std::string& data_base64) {
    auto bytes = decode(data_base64);
    if (!bytes) return shell::reject(bytes.error());
    auto layout = inspect_forms(std::move(*bytes));
    if (!layout) return shell::reject(layout.error());
    return shell::answer(json::object({
        {"has_xfa", layout->has_xfa},
        {"is_dynamic", layout->is_dynamic},
        {"acroform_field_count", static_cast<unsigned long long>(layout->acroform_field_count)},
        {"computes_values", layout->computes_values},
    }));
}

}  // namespace brevane::pdf
