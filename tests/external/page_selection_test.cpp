// The pages a print dialog's settings select.
#include <gtest/gtest.h>

#include "src/external/page_selection.hpp"

namespace brevane::external {
namespace {

// A missing selection prints as "none" and an empty list as an empty string, so a case expecting
// "none" also proves that no empty list came back.
std::string show(const std::optional<std::vector<std::uint32_t>>& pages) {
    if (!pages) return "none";
    std::string out;
    for (auto p : *pages) out += (out.empty() ? "" : ",") + std::to_string(p);
    return out;
}

// Null stands for no settings at all; other text is read in GVariant's text format. A text that
// doesn't parse gives "?", which no case expects, so a typo in a case can't pass as "none".
std::string select(const char* settings_text) {
    if (!settings_text) return show(parse_page_selection(nullptr));
    GError* err = nullptr;
    GVariant* v = g_variant_parse(nullptr, settings_text, nullptr, nullptr, &err);
    EXPECT_NE(v, nullptr) << settings_text << ": " << (err ? err->message : "");
    if (!v) {
        g_error_free(err);
        return "?";
    }
    g_variant_ref_sink(v);
    std::string out = show(parse_page_selection(v));
    g_variant_unref(v);
    return out;
}

// Ranges count only when print-pages is exactly the string 'ranges'. Zero-based indexes become
// sorted one-based pages without repeats: '4,0-2,2' gives 1,2,3,5. A malformed part is dropped by
// itself, and a selection left with no pages is "none".
TEST(PageSelection, Settings) {
    struct Case {
        const char* settings;
        // The page-set filter looks at the one-based number: '0-5' with 'odd' keeps 1,3,5, while
        // '1' with 'odd' is page 2 and leaves nothing.
        std::string expected;
    } cases[] = {
        {nullptr, "none"},
        {"@a{sv} {}", "none"},
        {"<'ranges'>", "none"},
        {"{'page-ranges': <'0-2'>}", "none"},
        {"{'print-pages': <'all'>, 'page-ranges': <'0-2'>}", "none"},
        {"{'print-pages': <'Ranges'>, 'page-ranges': <'0-2'>}", "none"},
        {"{'print-pages': <uint32 1>, 'page-ranges': <'0-2'>}", "none"},
        {"{'print-pages': <'ranges'>}", "none"},
        {"{'print-pages': <'ranges'>, 'page-ranges': <uint32 3>}", "none"},
        {"{'print-pages': <'ranges'>, 'page-ranges': <'0-2,4'>}", "1,2,3,5"},
        {"{'print-pages': <'ranges'>, 'page-ranges': <' 0 - 2 , 4 '>}", "1,2,3,5"},
        {"{'print-pages': <'ranges'>, 'page-ranges': <'4,0-2,2'>}", "1,2,3,5"},
        {"{'print-pages': <'ranges'>, 'page-ranges': <'5-3'>}", "none"},
        {"{'print-pages': <'ranges'>, 'page-ranges': <'-3,3-,a-b,1-2-3,1.5,+,- ,0'>}", "1"},
        {"{'print-pages': <'ranges'>, 'page-ranges': <'+2,007'>}", "3,8"},
        {"{'print-pages': <'ranges'>, 'page-ranges': <'+-2,++2,1 2'>}", "none"},
        {"{'print-pages': <'ranges'>, 'page-ranges': <'0-5'>, 'page-set': <'odd'>}", "1,3,5"},
        {"{'print-pages': <'ranges'>, 'page-ranges': <'0-5'>, 'page-set': <'even'>}", "2,4,6"},
        {"{'print-pages': <'ranges'>, 'page-ranges': <'0-5'>, 'page-set': <'all'>}", "1,2,3,4,5,6"},
        {"{'print-pages': <'ranges'>, 'page-ranges': <'0-5'>, 'page-set': <uint32 1>}", "1,2,3,4,5,6"},
        {"{'print-pages': <'ranges'>, 'page-ranges': <'1'>, 'page-set': <'odd'>}", "none"},
        {"{'print-pages': <'ranges'>, 'page-ranges': <' , ,, '>}", "none"},
        {"{'print-pages': <'ranges'>, 'page-ranges': <'4294967296,3'>}", "4"},
        // The last index has no one-based number in 32 bits.
        {"{'print-pages': <'ranges'>, 'page-ranges': <'4294967295'>}", "none"},
        {"{'print-pages': <'ranges'>, 'page-ranges': <'4294967293-4294967295'>}", "4294967294,4294967295"},
        {"{'print-pages': <'all'>, 'page-ranges': <'0-5'>, 'page-set': <'odd'>}", "none"},
        {"{'print-pages': <'ranges'>, 'page-ranges': <'0\u00a0-\u20032'>}", "1,2,3"},
    };
    for (const auto& c : cases) EXPECT_EQ(select(c.settings), c.expected) << (c.settings ? c.settings : "(none)");
}

// An open-ended range stays within memory; ordinary ranges are whole.
TEST(PageSelection, UnboundedRangeIsCapped) {
    // Index 4294967294 is page 4294967295, the highest a 32-bit number holds, so uncapped the list
    // would have that many entries.
    auto capped = select("{'print-pages': <'ranges'>, 'page-ranges': <'0-4294967294'>}");
    std::string expected_tail = "," + std::to_string(kMaxSelectedPages);
    // Commas stand only between pages, so the number of pages is one more than the number of
    // commas.
    EXPECT_EQ(std::count(capped.begin(), capped.end(), ',') + 1, static_cast<long>(kMaxSelectedPages));
    EXPECT_EQ(capped.substr(0, 6), "1,2,3,");
    // The leading comma makes the whole last number match, not just its final digits.
    EXPECT_EQ(capped.substr(capped.size() - expected_tail.size()), expected_tail);
    // A second range that overlaps a capped one adds neither repeats nor pages beyond the cap.
    auto two = select("{'print-pages': <'ranges'>, 'page-ranges': <'0-4294967294,0-1'>}");
    EXPECT_EQ(std::count(two.begin(), two.end(), ',') + 1, static_cast<long>(kMaxSelectedPages));
}

}  // namespace
}  // namespace brevane::external
