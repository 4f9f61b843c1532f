// The rows of the command table for whole documents, called as the page calls them.
#include "tests/support/dispatch.hpp"
#include "src/pdf/commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/base64.hpp"
#include "src/shell/commands.hpp"
#include "tests/pdf/fixtures.hpp"

namespace brevane::pdf {
namespace {

using namespace testing;
using shell::Outcome;

// Commands here take a document in one of two shapes: an array of byte numbers, as built here, or
// a base64 string for `is_pdf_encrypted` and `inspect_pdf_forms`. Sending the wrong shape would
// test argument parsing instead of the command.
std::string bytes_json(const Bytes& b) { return shell::bytes_json(b); }

// The dispatcher is built from `state` and `pool`, so it has to stay declared after them: members
// are constructed in declaration order and destroyed in reverse. GoogleTest makes a new fixture
// for each test, so no test sees state left by another.
struct PdfCommandTable : ::testing::Test {
    shell::AppState state;
    shell::Pool pool{4};
    shell::Dispatcher dispatcher{shell::command_table(), state, pool};

    Outcome call(const std::string& name, const std::string& payload) {
        return brevane::testing::call_command(dispatcher, name, payload);
    }
    static std::string rejection(const Outcome& o) { return brevane::testing::rejection(o); }
    // Checks a binary answer in both its forms and returns the bytes for the next step. It uses
    // EXPECT because GoogleTest's ASSERT macros need a function returning void; a rejected call is
    // recorded as a failure and yields no bytes, so the check on the result fails as well.
    static Bytes answered_bytes(const Outcome& o) {
        EXPECT_TRUE(o.has_value()) << (o.has_value() ? "" : json::write_compact(o.error()));
        if (!o) return {};
        // One binary part: raw bytes for the page, an array of numbers for a JSON caller.
        EXPECT_TRUE(o->is_one_part());
        // The bytes are read back through the JSON form, and the size comparison below ties that
        // form to the raw part. A part shorter or longer than the array fails the test.
        auto v = json::parse(o->as_json());
        EXPECT_TRUE(v.has_value() && v->is_array());
        if (o->is_one_part()) {
            EXPECT_EQ(o->parts[0].bytes.size(), v->as_array().size());
        }
        Bytes out;
        for (const auto& n : v->as_array()) out.push_back(static_cast<std::uint8_t>(n.as_unsigned()));
        return out;
    }
};

// Runs the commands on one five-page document and feeds answers onward: the encrypted bytes go to
// the status check, then to decryption, then serve as the model for a second encryption. Changing
// the passwords or switches of that first encryption changes what the later steps must expect.
TEST_F(PdfCommandTable, AnswersInTheirRecordAndByteForms) {
    const Bytes nested = nested_tree();
    const std::string data = bytes_json(nested);
    const std::string b64 = base64::encode(nested);

    auto info = call("get_pdf_info", "{\"data\":" + data + "}");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->json, "{\"page_count\":5,\"title\":null,\"author\":null}");

    auto status = call("is_pdf_encrypted", "{\"data\":\"" + b64 + "\"}");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->json, "{\"encrypted\":false,\"needs_password\":false}");

    auto forms = call("inspect_pdf_forms", "{\"data\":\"" + base64::encode(hybrid_xfa()) + "\"}");
    ASSERT_TRUE(forms.has_value());
    EXPECT_EQ(forms->json, "{\"has_xfa\":true,\"is_dynamic\":false,\"acroform_field_count\":2,\"computes_values\":true}");

    // Turns may be negative and exceed a full circle. Page 3 starts at 90, and 90 - 450 = -360,
    // which is stored as 0. The other four pages must keep their rotation.
    EXPECT_EQ(pdfinfo_rotations(answered_bytes(call("rotate_pdf_page", "{\"data\":" + data +
                                                                         ",\"pageNumber\":3,\"degrees\":-450}"))),
              (std::vector<int>{180, 180, 0, 90, 270}));
    // Each command gets the same untouched input, so the counts are independent: 5 - 1 = 4 pages
    // here and the two pages picked in the next call.
    EXPECT_EQ(qpdf_npages(answered_bytes(call("delete_pdf_page", "{\"data\":" + data + ",\"pageNumber\":2}"))), 4);
    EXPECT_EQ(qpdf_npages(answered_bytes(call("extract_pdf_pages", "{\"data\":" + data + ",\"pageNumbers\":[2,4]}"))),
              2);
    EXPECT_EQ(qpdf_npages(answered_bytes(call("repair_pdf", "{\"data\":" + bytes_json(damaged_xref(nested)) + "}"))),
              5);

    // Only printing is switched off. The user and owner passwords differ, so opening with "u"
    // later shows the restrictions without owner rights.
    auto encrypted = answered_bytes(call("encrypt_pdf", "{\"data\":" + data +
                                                            ",\"userPassword\":\"u\",\"ownerPassword\":\"o\","
                                                            "\"allowPrinting\":false,\"allowCopying\":true,"
                                                            "\"allowModification\":true}"));
    // No password is passed, so the document can't be opened: the record then has no `permissions`
    // or `owner_access` keys at all, and the exact comparison would catch one slipping in.
    auto again = call("is_pdf_encrypted", "{\"data\":\"" + base64::encode(encrypted) + "\"}");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->json, "{\"encrypted\":true,\"needs_password\":true}");
    // A wrong password gives this bare text without a "Failed to ..." prefix, unlike unreadable
    // bytes.
    EXPECT_EQ(rejection(call("decrypt_pdf", "{\"data\":" + bytes_json(encrypted) + ",\"password\":\"x\"}")),
              "Incorrect password");
    auto decrypted = answered_bytes(call("decrypt_pdf", "{\"data\":" + bytes_json(encrypted) + ",\"password\":\"u\"}"));
    EXPECT_EQ(qpdf_npages(decrypted), 5);

    // With the password it was opened with: what the document grants, and to whom.
    auto opened = call("is_pdf_encrypted", "{\"data\":\"" + base64::encode(encrypted) + "\",\"password\":\"u\"}");
    ASSERT_TRUE(opened.has_value());
    // One switch covers several permissions: `allowPrinting` false clears both print entries,
    // while `allowModification` true sets assemble, annotate, fill_forms and modify_other. "u" is
    // the user password, hence no owner access.
    EXPECT_EQ(opened->json,
              "{\"encrypted\":true,\"needs_password\":false,\"permissions\":{\"print_high\":false,\"print_low\":false,"
              "\"extract\":true,\"accessibility\":true,\"assemble\":true,\"annotate\":true,\"fill_forms\":true,"
              "\"modify_other\":true},\"owner_access\":false}");
    // Encrypted again as the original is: both passwords and its permissions.
    auto kept = answered_bytes(call("encrypt_pdf", "{\"data\":" + bytes_json(decrypted) +
                                                       ",\"userPassword\":\"\",\"ownerPassword\":\"\","
                                                       "\"allowPrinting\":true,\"allowCopying\":true,"
                                                       "\"allowModification\":true,\"keepFrom\":\"" +
                                                       base64::encode(encrypted) + "\",\"keepPassword\":\"u\"}"));
    // The call passed empty passwords and allowed printing, yet "o" still opens the result and
    // printing is refused. So `keepFrom` wins over the passwords and switches sent beside it.
    EXPECT_NE(qpdf_show_encryption(kept, "o").find("print high resolution: not allowed"), std::string::npos);
    // If the empty `userPassword` had been used instead of the kept one, this call would succeed.
    EXPECT_EQ(rejection(call("decrypt_pdf", "{\"data\":" + bytes_json(kept) + ",\"password\":\"\"}")), "Incorrect password");
    // Permissions one by one stand for the three switches.
    auto granted = answered_bytes(call("encrypt_pdf", "{\"data\":" + data +
                                                          ",\"userPassword\":\"\",\"ownerPassword\":\"\","
                                                          "\"allowPrinting\":true,\"allowCopying\":true,"
                                                          "\"allowModification\":true,\"permissions\":"
                                                          "{\"print_high\":false,\"print_low\":false}}"));
    // `allowPrinting` was true, so the refusal can only come from the `permissions` object. Keys
    // left out of that object count as granted, as the check on extraction shows.
    EXPECT_NE(qpdf_show_encryption(granted).find("print low resolution: not allowed"), std::string::npos);
    EXPECT_NE(qpdf_show_encryption(granted).find("extract for any purpose: allowed"), std::string::npos);
    // A number isn't accepted for a permission, not even 1 for true; the call fails as an argument
    // error.
    EXPECT_TRUE(rejection(call("encrypt_pdf", "{\"data\":" + data +
                                                  ",\"userPassword\":\"\",\"ownerPassword\":\"\","
                                                  "\"allowPrinting\":true,\"allowCopying\":true,"
                                                  "\"allowModification\":true,\"permissions\":{\"extract\":1}}"))
                    .starts_with("invalid args `permissions`"));
}

// Fixes the start of each refusal text and, through it, the stage that refuses: argument parsing,
// decoding, loading, or the work itself.
TEST_F(PdfCommandTable, RefusalTexts) {
    const std::string pdf = bytes_json(gs_pages(2));
    const std::string junk = bytes_json(to_bytes("junk"));
    struct Case {
        const char* name;
        std::string payload;
        std::string starts;  // the rejection begins with this
    };
    // Numbers sit at the edges of their types. Page 18446744073709551615 is 2^64 - 1, which still
    // parses and is then not found, while -1 fails as an argument. 2147483648 is one more than a
    // signed 32-bit integer holds. 256 is one more than a byte holds. Two good documents given to
    // `merge_pdfs` are refused as well.
    const std::vector<Case> cases = {
        {"merge_pdfs", "{\"pdfDataList\":[" + pdf + "," + pdf + "]}", kMergeOnFrontEnd},
        {"merge_pdfs", "{\"pdfDataList\":[[256]]}", "invalid args `pdfDataList` for command `merge_pdfs`: "},
        {"get_pdf_info", "{\"data\":[]}", "Failed to load PDF: "},
        {"get_pdf_info", "{\"data\":" + junk + "}", "Failed to load PDF: "},
        {"delete_pdf_page", "{\"data\":" + junk + ",\"pageNumber\":1}", "Failed to load PDF: "},
        {"delete_pdf_page", "{\"data\":" + pdf + ",\"pageNumber\":-1}", "invalid args `pageNumber`"},
        {"rotate_pdf_page", "{\"data\":" + pdf + ",\"pageNumber\":3,\"degrees\":90}", "Page 3 not found"},
        {"rotate_pdf_page", "{\"data\":" + pdf + ",\"pageNumber\":18446744073709551615,\"degrees\":90}",
         "Page 18446744073709551615 not found"},
        {"rotate_pdf_page", "{\"data\":" + pdf + ",\"pageNumber\":1,\"degrees\":2147483648}",
         "invalid args `degrees`"},
        {"extract_pdf_pages", "{\"data\":[],\"pageNumbers\":[1]}", "Failed to load PDF: "},
        {"repair_pdf", "{\"data\":" + junk + "}", "Failed to repair PDF: "},
        {"is_pdf_encrypted", "{\"data\":\"not base64!\"}", "Failed to decode data: "},
        {"is_pdf_encrypted", "{\"data\":\"" + base64::encode(to_bytes("junk")) + "\"}", "Failed to load PDF: "},
        {"inspect_pdf_forms", "{\"data\":\"abc\"}", "Failed to decode data: "},
        {"decrypt_pdf", "{\"data\":" + junk + ",\"password\":\"\"}", "Failed to load PDF: "},
        {"encrypt_pdf",
         "{\"data\":" + pdf + ",\"userPassword\":\"u\",\"allowPrinting\":true,\"allowCopying\":true,"
                              "\"allowModification\":true}",
         "invalid args `ownerPassword` for command `encrypt_pdf`: command encrypt_pdf missing required key "
         "ownerPassword"},
    };
    for (const auto& c : cases) {
        // Payloads can hold a whole PDF written out as numbers, so the trace keeps just the first
        // 80 characters, enough to tell cases of one command apart.
        SCOPED_TRACE(std::string(c.name) + " " + c.payload.substr(0, 80));
        const std::string text = rejection(call(c.name, c.payload));
        // Comparing the beginning leaves room for details after the prefix. Several cases share a
        // prefix, so the trace above is what identifies the failing one.
        EXPECT_TRUE(text.starts_with(c.starts)) << text;
    }
}

// Reads the table entries without running the commands. The failure kind matters for blocking work
// that breaks down outside the command's own code, which no payload above provokes.
TEST_F(PdfCommandTable, RepairFailuresOutsideTheWorkUseTheirOwnPrefix) {
    const shell::Command* repair = dispatcher.find("repair_pdf");
    // ASSERT stops the test here, since the next lines dereference the pointer.
    ASSERT_NE(repair, nullptr);
    EXPECT_EQ(repair->kind, shell::Kind::Blocking);
    EXPECT_EQ(repair->on_failure, shell::JoinFailure::RepairTaskFailed);
    for (const char* name : {"is_pdf_encrypted", "decrypt_pdf", "encrypt_pdf", "inspect_pdf_forms"}) {
        EXPECT_EQ(dispatcher.find(name)->kind, shell::Kind::Blocking) << name;
        EXPECT_EQ(dispatcher.find(name)->on_failure, shell::JoinFailure::TaskFailed) << name;
    }
    // For the synchronous commands just the kind is checked. Moving one of them to the pool means
    // moving its name to the list above together with the failure kind it should have.
    for (const char* name : {"get_pdf_info", "merge_pdfs", "delete_pdf_page", "rotate_pdf_page", "extract_pdf_pages"}) {
        EXPECT_EQ(dispatcher.find(name)->kind, shell::Kind::Sync) << name;
    }
}

}  // namespace
}  // namespace brevane::pdf
