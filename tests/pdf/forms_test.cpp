/*
 * Checks what inspect_forms reports about a document: whether it has XFA, whether that form is
 * dynamic, how many AcroForm fields there are and whether values are computed. The fixtures supply
 * the documents, and one test edits their bytes to isolate a single feature.
 */
#include "src/pdf/forms.hpp"

#include <gtest/gtest.h>

#include "tests/pdf/fixtures.hpp"

namespace brevane::pdf {
namespace {

using namespace testing;

TEST(PdfInspectForms, LayoutOfEachKindOfForm) {
    struct Case {
        const char* name;
        Bytes pdf;
        bool has_xfa, is_dynamic;
        std::size_t fields;
        bool computes;
    };
    const std::vector<Case> cases = {
        {"no form", gs_pages(1), false, false, 0, false},
        {"acroform", acroform(), false, false, 3, true},
        {"hybrid xfa", hybrid_xfa(), true, false, 2, true},
        {"dynamic xfa", dynamic_xfa(), true, true, 0, false},
        {"hybrid xfa, encrypted without a user password",
         qpdf_encrypt(hybrid_xfa(), Crypt::Aes256R6, "", "owner"), true, false, 2, true},
        {"dynamic xfa after a damaged xref", damaged_xref(dynamic_xfa()), true, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto layout = inspect_forms(c.pdf);
        // The asserts stop the whole test, because the lines below dereference the result.
        ASSERT_TRUE(layout.has_value()) << layout.error();
        EXPECT_EQ(layout->has_xfa, c.has_xfa);
        EXPECT_EQ(layout->is_dynamic, c.is_dynamic);
        EXPECT_EQ(layout->acroform_field_count, c.fields);
        EXPECT_EQ(layout->computes_values, c.computes);
    }
}

TEST(PdfInspectForms, TemplateCalculationsAndMissingFieldsDecide) {
    // Without a calculation in its template (and no field scripts) the hybrid form computes nothing.
    std::string s = to_string(hybrid_xfa());
    // Each replacement has the length of the original, 11 and 12 characters, so the stream's
    // /Length and the table's offsets stay valid.
    s.replace(s.find("<calculate>"), 11, "<validate >");
    s.replace(s.find("</calculate>"), 12, "</validate >");
    auto layout = inspect_forms(to_bytes(s));
    ASSERT_TRUE(layout.has_value());
    EXPECT_TRUE(layout->has_xfa);
    EXPECT_FALSE(layout->is_dynamic);
    EXPECT_FALSE(layout->computes_values);

    std::string no_calc = to_string(dynamic_xfa());
    const std::string flag = "/NeedsRendering true ";
    // Blanks out the flag without moving any bytes. The form must still count as dynamic, having
    // XFA but no AcroForm fields.
    no_calc.replace(no_calc.find(flag), flag.size(), std::string(flag.size(), ' '));
    layout = inspect_forms(to_bytes(no_calc));
    ASSERT_TRUE(layout.has_value());
    EXPECT_TRUE(layout->has_xfa);
    EXPECT_TRUE(layout->is_dynamic);
}

TEST(PdfInspectForms, RefusesUnreadableBytes) {
    // Covers input with no bytes and input that is another format.
    for (const Bytes& bad : {Bytes{}, to_bytes("<html></html>")}) {
        auto layout = inspect_forms(bad);
        ASSERT_FALSE(layout.has_value());
        EXPECT_TRUE(layout.error().starts_with("Failed to load PDF: ")) << layout.error();
    }
}

}  // namespace
}  // namespace brevane::pdf
