/*
 * Damages PDFs in known ways and checks that repair either returns a file that qpdf accepts, with
 * its page count and turns intact, or refuses with a message of a fixed form. One table lists
 * input that can still be rebuilt, another input that cannot. A separate test loads a repaired
 * file with recovery switched off.
 */
#include "src/pdf/repair.hpp"

#include <gtest/gtest.h>

#include "src/pdf/pages.hpp"
#include "tests/pdf/fixtures.hpp"

namespace brevane::pdf {
namespace {

using namespace testing;

const Bytes& six_pages() {
    // Generated once and shared by reference; the tests damage copies of it.
    static const Bytes b = gs_pages(6);
    return b;
}

// Cut just before the trailer: every object, the catalogue included, survived.
Bytes cut_before_trailer(const Bytes& pdf) {
    std::string s = to_string(pdf);
    return truncated(pdf, s.rfind("xref"));
}

TEST(PdfRepair, RebuildsWhatRecoveryCanRebuild) {
    struct Case {
        const char* name;
        Bytes pdf;
        int pages;
        // Given where the turns matter: a rebuilt tree has to keep them page by page.
        std::vector<int> rotations;  // empty: not checked
    };
    const std::vector<Case> cases = {
        {"intact", six_pages(), 6, {}},
        {"damaged xref", damaged_xref(six_pages()), 6, {}},
        {"damaged xref, nested tree with generations", damaged_xref(nested_tree()), 5, {180, 180, 90, 90, 270}},
        {"cut off before the trailer", cut_before_trailer(six_pages()), 6, {}},
        {"cut off inside the last object", truncated(nested_tree(), to_string(nested_tree()).rfind("endobj")), 5, {}},
        {"encrypted, empty user password", qpdf_encrypt(damaged_xref(six_pages()), Crypt::Aes128, "", "o"), 6, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = repair(c.pdf);
        ASSERT_TRUE(out.has_value()) << out.error();
        auto check = qpdf_check(*out);
        EXPECT_EQ(check.exit_code, 0) << check.out;
        EXPECT_EQ(qpdf_npages(*out), c.pages);
        if (!c.rotations.empty()) {
            EXPECT_EQ(pdfinfo_rotations(*out), c.rotations);
        }
    }
}

TEST(PdfRepair, ARepairedFileNeedsNoRecoveryToRead) {
    auto out = repair(damaged_xref(nested_tree()));
    ASSERT_TRUE(out.has_value());
    // With recovery on, a file whose cross-reference table is still broken would load anyway and
    // hide the fault.
    auto strict = Document::load(*out, {}, /*attempt_recovery=*/false);
    ASSERT_TRUE(strict.has_value()) << strict.error().detail;
    EXPECT_EQ(pdf_info(*out)->page_count, 5u);
}

TEST(PdfRepair, RefusesWhenNothingCanBeRebuilt) {
    const Bytes six = six_pages();
    struct Case {
        const char* name;
        Bytes pdf;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"not a pdf", to_bytes("%!PS-Adobe-3.0\nshowpage\n")},
        {"only the header", to_bytes("%PDF-1.7\n")},
        {"catalogue lost", truncated(six, to_string(six).find("/Type /Catalog") - 10)},
        {"no pages", empty_page_tree()},
        {"needs a password", qpdf_encrypt(six, Crypt::Aes256R6, "user", "owner")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = repair(c.pdf);
        ASSERT_FALSE(out.has_value());
        // The fixed beginning is what callers can rely on; the reason after it varies.
        EXPECT_TRUE(out.error().starts_with("Failed to repair PDF: ")) << out.error();
    }
}

}  // namespace
}  // namespace brevane::pdf
