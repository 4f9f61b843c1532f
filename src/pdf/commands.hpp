// The named commands on whole PDF documents: bodies the command table binds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "src/pdf/changes.hpp"
#include "src/pdf/encryption.hpp"
#include "src/pdf/mark_session.hpp"
#include "src/shell/command.hpp"

namespace brevane::pdf {

inline constexpr const char* kMergeOnFrontEnd = "PDF merging is handled on the frontend using pdf-lib";

shell::Outcome get_pdf_info_command(std::vector<std::uint8_t> data);
shell::Outcome merge_pdfs_command(const std::vector<std::vector<std::uint8_t>>& pdf_data_list);
shell::Outcome delete_pdf_page_command(std::vector<std::uint8_t> data, std::size_t page_number);
shell::Outcome rotate_pdf_page_command(std::vector<std::uint8_t> data, std::size_t page_number, std::int32_t degrees);
shell::Outcome extract_pdf_pages_command(std::vector<std::uint8_t> data, const std::vector<std::size_t>& page_numbers);
// Copies of the pages at these zero-based indexes with the document's Keywords, for the page to
// write its marks on, the document kept under `keep` when given; then the document (the bytes,
// or without them the one held under `held`) with that sheet's marks carried over.
shell::Outcome sheet_of_pages_command(std::vector<std::uint8_t> data, const std::vector<std::size_t>& indexes,
                                      const std::string& keep = {}, bool pages_unread = false);
shell::Outcome write_with_sheet_command(std::optional<std::vector<std::uint8_t>> data, const std::string& held,
                                        std::optional<std::vector<std::uint8_t>> sheet, const ChangePlan& plan);
// Answers {data: the merged document, written, pages} as burn_redactions_command does.
shell::Outcome merge_documents_command(std::vector<std::vector<std::uint8_t>> documents, const std::string& now);
shell::Outcome repair_pdf_command(std::vector<std::uint8_t> data);
shell::Outcome is_pdf_encrypted_command(shell::Base64Bytes data, const std::string& password = {});
shell::Outcome decrypt_pdf_command(std::vector<std::uint8_t> data, const std::string& password);
// The permissions one by one, as is_pdf_encrypted answers them; the record's keys
// are those of the answer, and a key left out grants.
struct GrantsRecord {
    Grants grants;
    static std::expected<GrantsRecord, std::string> from_json(const json::Value& v);
};

// keep_from (an encrypted document) with keep_password: encrypt exactly as that
// document is, and the passwords and switches are not used. Otherwise permissions, when
// given, stands for the three switches.
shell::Outcome encrypt_pdf_command(std::vector<std::uint8_t> data, const std::string& user_password,
                                   const std::string& owner_password, bool allow_printing, bool allow_copying,
                                   bool allow_modification, const std::optional<GrantsRecord>& permissions = {},
                                   std::optional<shell::Base64Bytes> keep_from = {},
                                   const std::optional<std::string>& keep_password = {});
shell::Outcome inspect_pdf_forms_command(shell::Base64Bytes data);
// The page's redaction plan (see redaction.hpp) with one picture per redacted page; answers
// {data: the redacted document, written: [[page index, [annotation ids]]...], pages: [[width,
// height, rotation]...] or null} (read_written).
shell::Outcome burn_redactions_command(std::vector<std::uint8_t> data, std::vector<std::vector<std::uint8_t>> pictures,
                                       const json::Value& plan);

}  // namespace brevane::pdf
