/*
 * Exercises page counting, deletion, rotation and extraction on PDFs held in memory, mostly
 * through tables of cases looped over inside one test. An operation takes the bytes and gives back
 * either new bytes or an error text. The new bytes are then read again by separate helpers for
 * structure, page count, page text and rotation, so a fault in the library's own reading cannot
 * hide one in its writing. Page numbers start at 1. The operations differ on a number that names
 * no page: deletion and extraction ignore it, while rotation fails.
 */
#include "src/pdf/pages.hpp"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <limits>
#include <map>

#include "tests/pdf/fixtures.hpp"

namespace brevane::pdf {
namespace {

using namespace testing;

// The static local builds the document on the first call and hands out the same bytes afterwards,
// so the many tables using it pay for generation once. Callers needing a variant derive it from a
// copy.
const Bytes& six_pages() {
    static const Bytes b = gs_pages(6);
    return b;
}

// Each page's own /Rotate entry as stored (absent reads as nothing).
std::vector<std::optional<long long>> stored_rotations(const Bytes& pdf) {
    auto doc = Document::load(pdf);
    EXPECT_TRUE(doc.has_value());
    std::vector<std::optional<long long>> out;
    for (auto page : doc->qpdf().getAllPages()) {
        // getKey looks only in the page's own dictionary and does not climb to /Parent. A rotation
        // inherited from a tree node therefore yields nullopt here, though a viewer would apply
        // it.
        auto r = page.getKey("/Rotate");
        out.push_back(r.isInteger() ? std::optional<long long>(r.getIntValue()) : std::nullopt);
    }
    return out;
}

// qpdf's exit code 0 means neither errors nor warnings, so output that still needs repair fails
// even if it opens. This is what makes the damaged xref cases prove that a clean file was written.
void expect_sound(const Bytes& out, int pages) {
    auto check = qpdf_check(out);
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_EQ(qpdf_npages(out), pages);
}

struct Fixture {
    const char* name;
    Bytes pdf;
    std::size_t pages;
};

// Readable inputs with their true page counts. A zero-page tree, a damaged xref and encryption
// with an empty user password all count as readable, in contrast to the inputs refused in the next
// test.
std::vector<Fixture> fixtures() {
    return {
        {"ghostscript", six_pages(), 6},
        {"nested tree", nested_tree(), 5},
        {"empty tree", empty_page_tree(), 0},
        {"acroform", acroform(), 1},
        {"hybrid xfa", hybrid_xfa(), 1},
        {"dynamic xfa", dynamic_xfa(), 1},
        {"damaged xref", damaged_xref(nested_tree()), 5},
        {"encrypted, empty user password", qpdf_encrypt(six_pages(), Crypt::Aes256R6, "", "owner"), 6},
    };
}

TEST(PdfInfo, CountsThePagesOfEveryFixture) {
    for (const auto& f : fixtures()) {
        auto info = pdf_info(f.pdf);
        ASSERT_TRUE(info.has_value()) << f.name << ": " << info.error();
        EXPECT_EQ(info->page_count, f.pages) << f.name;
    }
}

// All four operations must fail while loading and with the same prefix. Page 1 and a turn of 90
// are ordinary arguments, so the refusal has to come from the document itself.
TEST(PdfPageCommands, RefuseWhatIsNoReadablePdf) {
    struct Bad {
        const char* name;
        Bytes pdf;
    };
    const std::vector<Bad> bad = {
        {"empty", {}},
        {"not a pdf", to_bytes("hello, this is plain text and no document at all\n")},
        {"page tree is a stream", stream_page_tree()},
        {"page tree is its own kid",
         raw_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, 0, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}},
                 "1 0 R")},
        {"no page tree", raw_pdf({{1, 0, "<< /Type /Catalog >>"}}, "1 0 R")},
        {"needs a password", qpdf_encrypt(six_pages(), Crypt::Aes128, "user", "owner")},
        {"truncated before the trailer", truncated(six_pages(), six_pages().size() / 2)},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        std::vector<std::string> errors;
        auto info = pdf_info(b.pdf);
        // Success is recorded as an empty string, which lacks the prefix and so fails the check
        // below. One loop thus covers both an unexpected success and a wrong message.
        errors.push_back(info ? "" : info.error());
        auto del = delete_page(b.pdf, 1);
        errors.push_back(del ? "" : del.error());
        auto rot = rotate_page(b.pdf, 1, 90);
        errors.push_back(rot ? "" : rot.error());
        auto ext = extract_pages(b.pdf, {1});
        errors.push_back(ext ? "" : ext.error());
        for (const auto& e : errors) EXPECT_TRUE(e.starts_with("Failed to load PDF: ")) << e;
    }
}

// A number outside the document is no error: the call succeeds and the page count stays as it was.
// The nested tree shows rotations 180, 180, 90, 90, 270 before deletion, so dropping page 4 must
// leave 180, 180, 90, 270 even where the angle came from a parent node.
TEST(PdfDeletePage, RemovesOnePageAndKeepsInheritedAttributes) {
    struct Case {
        const char* name;
        Bytes pdf;
        std::size_t page;
        int pages_after;
        std::vector<std::string> texts_after;  // empty: not checked
        std::vector<int> rotations_after;      // empty: not checked
    };
    // The largest value catches narrowing: turned into a signed integer of the same width it would
    // become -1.
    const std::size_t huge = std::numeric_limits<std::size_t>::max();
    const std::vector<Case> cases = {
        {"first of six", six_pages(), 1, 5, {"Page 2", "Page 3", "Page 4", "Page 5", "Page 6"}, {}},
        {"last of six", six_pages(), 6, 5, {"Page 1", "Page 2", "Page 3", "Page 4", "Page 5"}, {}},
        {"zero names no page", six_pages(), 0, 6, {}, {}},
        {"beyond the end", six_pages(), 7, 6, {}, {}},
        {"huge number", six_pages(), huge, 6, {}, {}},
        {"nested, first page", nested_tree(), 1, 4, {"Page 2", "Page 3", "Page 4", "Page 5"}, {180, 90, 90, 270}},
        {"nested, deepest page", nested_tree(), 4, 4, {"Page 1", "Page 2", "Page 3", "Page 5"}, {180, 180, 90, 270}},
        {"empty tree", empty_page_tree(), 1, 0, {}, {}},
        {"damaged xref", damaged_xref(nested_tree()), 2, 4, {"Page 1", "Page 3", "Page 4", "Page 5"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = delete_page(c.pdf, c.page);
        ASSERT_TRUE(out.has_value()) << out.error();
        expect_sound(*out, c.pages_after);
        if (!c.texts_after.empty()) {
            EXPECT_EQ(page_texts(*out), c.texts_after);
        }
        if (!c.rotations_after.empty()) {
            EXPECT_EQ(pdfinfo_rotations(*out), c.rotations_after);
        }
    }
}

// The remainder keeps the sign of the sum and is not shifted into 0 to 359. So -90 and -180 give
// -270, while 270 and 180 give 450 and then 90. With the largest 32-bit turn, 90 + 2147483647 =
// 2147483737, which leaves 217.
TEST(PdfRotatePage, Arithmetic) {
    struct Case {
        std::int64_t current;
        std::int32_t degrees;
        std::int64_t expected;
    };
    const std::vector<Case> cases = {
        {0, 90, 90},     {0, -90, -90},  {0, 450, 90},  {90, 270, 0},     {270, 180, 90}, {-90, -180, -270},
        {180, -90, 90},  {0, 360, 0},    {0, -720, 0},  {90, -450, -0},
        // Beyond 32 bits the sum still comes out as the mathematics says, never wrapped.
        {90, std::numeric_limits<std::int32_t>::max(), (90 + 2147483647LL) % 360},
        {-90, std::numeric_limits<std::int32_t>::min(), (-90 - 2147483648LL) % 360},
        {std::numeric_limits<std::int64_t>::max(), 0, std::numeric_limits<std::int64_t>::max() % 360},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(combined_rotation(c.current, c.degrees), c.expected) << c.current << " + " << c.degrees;
    }
}

// Two views of one result are compared. Turning page 1 by -90 stores -90, yet pdfinfo reports 270.
// Page 5 of the nested tree goes from 270 by 90 to 360, stored as an explicit 0; with the entry
// merely removed, the inherited angle would show again. The other pages' angles must stay
// unchanged.
TEST(PdfRotatePage, CountsInheritedRotationAndReadsBackInOtherReaders) {
    struct Case {
        const char* name;
        Bytes pdf;
        std::size_t page;
        std::int32_t degrees;
        std::vector<int> effective;  // pdfinfo, every page
        long long stored;            // the page's own entry afterwards
    };
    const std::vector<Case> cases = {
        {"plain page", six_pages(), 2, 90, {0, 90, 0, 0, 0, 0}, 90},
        {"plain page, negative", six_pages(), 1, -90, {270, 0, 0, 0, 0, 0}, -90},
        {"plain page, over a turn", six_pages(), 6, 450, {0, 0, 0, 0, 0, 90}, 90},
        {"inherited from the middle node", nested_tree(), 1, 90, {270, 180, 90, 90, 270}, 270},
        {"inherited from the root", nested_tree(), 4, 90, {180, 180, 90, 180, 270}, 180},
        {"own entry over an inherited one", nested_tree(), 5, 90, {180, 180, 90, 90, 0}, 0},
        {"generation above 0", nested_tree(), 2, -180, {180, 0, 90, 90, 270}, 0},
        {"damaged xref", damaged_xref(nested_tree()), 3, 180, {180, 180, 270, 90, 270}, 270},
        {"encrypted, opens without a password", qpdf_encrypt(nested_tree(), Crypt::Aes256R6, "", "owner"), 3, 90,
         {180, 180, 180, 90, 270}, 180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = rotate_page(c.pdf, c.page, c.degrees);
        ASSERT_TRUE(out.has_value()) << out.error();
        // The effective list has one entry per page, so its length doubles as the expected page
        // count.
        expect_sound(*out, static_cast<int>(c.effective.size()));
        EXPECT_EQ(pdfinfo_rotations(*out), c.effective);
        // The document keeps its encryption.
        EXPECT_EQ(qpdf_show_encryption(*out).find("File is not encrypted") == std::string::npos,
                  qpdf_show_encryption(c.pdf).find("File is not encrypted") == std::string::npos);
        auto stored = stored_rotations(*out);
        // Stops before the index below could run past the end; page numbers start at 1, the vector
        // at 0.
        ASSERT_GE(stored.size(), c.page);
        EXPECT_EQ(stored[c.page - 1], c.stored);
    }
}

// Unlike deletion, rotation reports a missing page, quoting the number as given. The largest value
// must print in full as unsigned, which assumes a 64-bit size_t.
TEST(PdfRotatePage, NamesTheMissingPage) {
    struct Case {
        Bytes pdf;
        std::size_t page;
        std::string text;
    };
    const std::vector<Case> cases = {
        {six_pages(), 0, "Page 0 not found"},
        {six_pages(), 7, "Page 7 not found"},
        {six_pages(), std::numeric_limits<std::size_t>::max(), "Page 18446744073709551615 not found"},
        {empty_page_tree(), 1, "Page 1 not found"},
    };
    for (const auto& c : cases) {
        auto out = rotate_page(c.pdf, c.page, 90);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), c.text);
    }
}

// The list acts as a set. From 5, 2, 5, 0, 99 and the huge number, the repeat and the strays drop
// out and pages 2 and 5 remain, in the document's order and not the list's.
TEST(PdfExtractPages, KeepsExactlyTheNamedPagesInDocumentOrder) {
    const std::size_t huge = std::numeric_limits<std::size_t>::max();
    struct Case {
        const char* name;
        Bytes pdf;
        std::vector<std::size_t> keep;
        std::vector<std::string> texts;
        std::vector<int> rotations;  // empty: not checked
    };
    const std::vector<Case> cases = {
        {"order, duplicates and strays", six_pages(), {5, 2, 5, 0, 99, huge}, {"Page 2", "Page 5"}, {}},
        {"all", six_pages(), {1, 2, 3, 4, 5, 6}, {"Page 1", "Page 2", "Page 3", "Page 4", "Page 5", "Page 6"}, {}},
        {"nested keeps inherited attributes", nested_tree(), {4, 1, 5}, {"Page 1", "Page 4", "Page 5"}, {180, 90, 270}},
        {"damaged xref", damaged_xref(nested_tree()), {3}, {"Page 3"}, {90}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = extract_pages(c.pdf, c.keep);
        ASSERT_TRUE(out.has_value()) << out.error();
        expect_sound(*out, static_cast<int>(c.texts.size()));
        EXPECT_EQ(page_texts(*out), c.texts);
        if (!c.rotations.empty()) {
            EXPECT_EQ(pdfinfo_rotations(*out), c.rotations);
        }
    }
}

// Keeping nothing is a valid request and not an error. The zero-page result must also load again
// through pdf_info.
TEST(PdfExtractPages, AnEmptyListDeletesEveryPage) {
    for (const Bytes& pdf : {six_pages(), nested_tree(), empty_page_tree()}) {
        auto out = extract_pages(pdf, {});
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(qpdf_npages(*out), 0);
        EXPECT_EQ(pdf_info(*out)->page_count, 0u);
    }
}

// Page 4 becomes the sole page, hence index 0. The keys are read from the page's own dictionary,
// so a MediaBox or font left behind on a tree node would not be found.
TEST(PdfExtractPages, MediaBoxAndResourcesTravelWithThePage) {
    auto out = extract_pages(nested_tree(), {4});
    ASSERT_TRUE(out.has_value());
    auto doc = Document::load(*out);
    ASSERT_TRUE(doc.has_value());
    auto page = doc->qpdf().getAllPages().at(0);
    EXPECT_TRUE(page.getKey("/MediaBox").isArray());
    EXPECT_TRUE(page.getKey("/Resources").getKey("/Font").getKey("/F1").isDictionary());
}

}  // namespace
}  // namespace brevane::pdf
