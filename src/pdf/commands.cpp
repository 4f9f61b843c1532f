/*
 * Binds the PDF operations to shell commands: each body moves its arguments into one operation and
 * turns the std::expected it gets back into a shell::Outcome, with the error text as the
 * rejection. Operations that yield only a document answer through bytes_or_reject. Merging and
 * burning go through written_answer, which sends the document together with a JSON account of it.
 * Arguments typed shell::Base64Bytes pass through decode first. kGrantKeys serves both the reading
 * and the answering of permissions, so both directions use the same names.
 */
#include "src/pdf/commands.hpp"

#include "base/base64.hpp"
#include "src/pdf/changes.hpp"
#include "src/pdf/encryption.hpp"
#include "src/pdf/forms.hpp"
#include "src/pdf/pages.hpp"
#include "src/pdf/redaction.hpp"
#include "src/pdf/repair.hpp"

namespace brevane::pdf {

namespace {

shell::Outcome bytes_or_reject(std::expected<Bytes, std::string> r) {
    if (!r) return shell::reject(r.error());
    return shell::answer_bytes(std::move(*r));
}

// Consumes the argument. The prefix on the error tells a bad encoding from a failure of the PDF
// operation that follows.
std::expected<Bytes, std::string> decode(shell::Base64Bytes data) {
    auto bytes = std::move(data).take(base64::decode);
    if (!bytes) return std::unexpected("Failed to decode data: " + bytes.error());
    return bytes;
}

// A document just written, with what the page would otherwise read the whole of it again
// for: the marks earlier saves wrote into it, as they are numbered now, and the pages' sizes.
shell::Outcome written_answer(Bytes out, const WrittenDocument& written) {
    json::Array marks;
    // Each entry is a pair, not an object member, so the page index stays a number: zero-based
    // page 2 holding object 14, generation 0, gives [2,["14R"]].
    for (const auto& [index, ids] : written.marks) {
        json::Array names;
        for (const auto& id : ids) names.emplace_back(id);
        marks.emplace_back(json::Array{json::Value(static_cast<unsigned long long>(index)), json::Value(std::move(names))});
    }
    // An empty list becomes null, not []. written_in clears the list when one page's box cannot be
    // used, so the list it leaves has an entry for each page, in page order.
    json::Value pages = nullptr;
    if (!written.pages.empty()) {
        json::Array list;
        for (const PageShape& p : written.pages)
            list.emplace_back(json::Array{json::Value(p.width), json::Value(p.height), json::Value(static_cast<long long>(p.rotation))});
        pages = json::Value(std::move(list));
    }
    shell::PartsWriter parts;
    // Joined by hand because what add returns goes in unquoted as the value of "data". The other
    // two values pass through write_compact, which takes care of escaping. The same writer must
    // then finish the text, as it holds the bytes.
    std::string text = "{\"data\":" + parts.add(std::move(out)) + ",\"written\":" +
                       json::write_compact(json::Value(std::move(marks))) + ",\"pages\":" + json::write_compact(pages) + "}";
    return std::move(parts).finish(std::move(text));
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

// Rejects whatever the list holds; merge_documents_command is the one that merges.
shell::Outcome merge_pdfs_command(const std::vector<std::vector<std::uint8_t>>&) {
    return shell::reject(kMergeOnFrontEnd);
}

// One-based. For a document of 3 pages, page 4 is no error here and the whole document comes back
// rewritten, while rotate_pdf_page_command rejects the same number with "Page 4 not found".
shell::Outcome delete_pdf_page_command(std::vector<std::uint8_t> data, std::size_t page_number) {
    return bytes_or_reject(delete_page(std::move(data), page_number));
}

// degrees is added to the rotation the page already shows, not set in its place: 270 plus 90
// stores 0, and 0 minus 90 stores -90.
shell::Outcome rotate_pdf_page_command(std::vector<std::uint8_t> data, std::size_t page_number, std::int32_t degrees) {
    return bytes_or_reject(rotate_page(std::move(data), page_number, degrees));
}

// The list is a selection, not an order: {3, 1, 3} gives pages 1 and 3 as they stand in the
// document.
shell::Outcome extract_pdf_pages_command(std::vector<std::uint8_t> data, const std::vector<std::size_t>& page_numbers) {
    return bytes_or_reject(extract_pages(std::move(data), page_numbers));
}

// Indexes count from zero here, unlike the page numbers of the three commands above.
shell::Outcome sheet_of_pages_command(std::vector<std::uint8_t> data, const std::vector<std::size_t>& indexes,
                                      const std::string& keep, bool pages_unread) {
    return bytes_or_reject(sheet_of_pages(std::move(data), indexes, keep, pages_unread));
}

shell::Outcome write_with_sheet_command(std::optional<std::vector<std::uint8_t>> data, const std::string& held,
                                        std::optional<std::vector<std::uint8_t>> sheet, const ChangePlan& plan) {
    // The document read goes once the page has its bytes.
    auto spent = std::make_shared<std::optional<Document>>();
    // Registered while still empty: the write below gets the slot as a raw pointer, and if this
    // function were its only owner, the slot would be destroyed on return.
    shell::keep_until_answered(spent);
    // Bytes that are present win, even an empty vector; held is used only without them.
    if (data) return bytes_or_reject(write_with_sheet(std::move(*data), std::move(sheet), plan, spent.get()));
    return bytes_or_reject(write_held_with_sheet(held, std::move(sheet), plan, spent.get()));
}

shell::Outcome merge_documents_command(std::vector<std::vector<std::uint8_t>> documents, const std::string& now) {
    WrittenDocument told;
    auto merged = merge_documents(std::move(documents), now, &told);
    if (!merged) return shell::reject(merged.error());
    return written_answer(std::move(*merged), told);
}

shell::Outcome repair_pdf_command(std::vector<std::uint8_t> data) { return bytes_or_reject(repair(std::move(data))); }

shell::Outcome burn_redactions_command(std::vector<std::uint8_t> data, std::vector<std::vector<std::uint8_t>> pictures,
                                       const json::Value& plan) {
    // Pictures pair with the plan's pages by position, and from_json refuses a plan whose page
    // count differs from the number of pictures.
    auto read = RedactionPlan::from_json(plan, std::move(pictures));
    if (!read) return shell::reject("invalid args `plan` for command `burn_redactions`: " + read.error());
    auto burnt = burn_redactions_written(std::move(data), *read);
    if (!burnt) return shell::reject(burnt.error());
    // Moving the first half of the pair leaves the second intact, so both can go into one call.
    return written_answer(std::move(burnt->first), burnt->second);
}

namespace {

// A permission added to Grants needs a row here too, or it is neither read from a request nor
// answered.
constexpr std::pair<const char*, bool Grants::*> kGrantKeys[] = {
    {"print_high", &Grants::print_high}, {"print_low", &Grants::print_low},
    {"extract", &Grants::extract},       {"accessibility", &Grants::accessibility},
    {"assemble", &Grants::assemble},     {"annotate", &Grants::annotate},
    {"fill_forms", &Grants::fill_forms}, {"modify_other", &Grants::modify_other},
};

}  // namespace

// Starts from everything granted and changes only what is named: {"extract": false} leaves the
// other seven true. A null counts as left out, unknown keys are ignored, and a value such as 0 is
// rejected, not converted.
std::expected<GrantsRecord, std::string> GrantsRecord::from_json(const json::Value& v) {
    if (!v.is_object()) return std::unexpected(json::fault::invalid_type(json::fault::describe(v), "struct Grants"));
    GrantsRecord r;
    for (const auto& [key, member] : kGrantKeys) {
        const json::Value* f = v.find(key);
        if (!f || f->is_null()) continue;
        if (!f->is_bool()) return std::unexpected(json::fault::invalid_type(json::fault::describe(*f), "a boolean"));
        r.grants.*member = f->as_bool();
    }
    return r;
}

shell::Outcome is_pdf_encrypted_command(shell::Base64Bytes data, const std::string& password) {
    auto bytes = decode(std::move(data));
    if (!bytes) return shell::reject(bytes.error());
    // A wrong password is not a rejection here: it comes back as needs_password, whereas
    // decrypt_pdf_command rejects it.
    auto status = encryption_status(std::move(*bytes), password);
    if (!status) return shell::reject(status.error());
    json::Object out{
        {"encrypted", json::Value(status->encrypted)},
        {"needs_password", json::Value(status->needs_password)},
    };
    // Only for a document the password opened: what it grants and to whom.
    if (status->grants) {
        json::Object grants;
        // Written from the table from_json reads, so this record can be passed back as the
        // permissions of encrypt_pdf_command.
        for (const auto& [key, member] : kGrantKeys) grants.emplace_back(key, json::Value((*status->grants).*member));
        out.emplace_back("permissions", json::Value(std::move(grants)));
        // Left out, not false, when the password did not open the document.
        out.emplace_back("owner_access", json::Value(status->owner_access));
    }
    return shell::answer(json::Value(std::move(out)));
}

shell::Outcome decrypt_pdf_command(std::vector<std::uint8_t> data, const std::string& password) {
    return bytes_or_reject(decrypt(std::move(data), password));
}

shell::Outcome encrypt_pdf_command(std::vector<std::uint8_t> data, const std::string& user_password,
                                   const std::string& owner_password, bool allow_printing, bool allow_copying,
                                   bool allow_modification, const std::optional<GrantsRecord>& permissions,
                                   std::optional<shell::Base64Bytes> keep_from,
                                   const std::optional<std::string>& keep_password) {
    if (keep_from) {
        auto original = decode(std::move(*keep_from));
        if (!original) return shell::reject(original.error());
        // A missing keep_password is tried as the empty one.
        return bytes_or_reject(encrypt_like(std::move(data), std::move(*original), keep_password.value_or("")));
    }
    // Presence decides, not content: an empty record grants everything even if allow_printing is
    // false.
    if (permissions) return bytes_or_reject(encrypt_granting(std::move(data), user_password, owner_password, permissions->grants));
    // The braces fill Permissions by position, and all three are bool, so a swapped order would
    // still compile.
    return bytes_or_reject(
        encrypt(std::move(data), user_password, owner_password, {allow_printing, allow_copying, allow_modification}));
}

// Rejects with decode's prefixed text for bad Base64, and with the text of inspect_forms for a
// document it cannot inspect.
shell::Outcome inspect_pdf_forms_command(shell::Base64Bytes data) {
    auto bytes = decode(std::move(data));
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
