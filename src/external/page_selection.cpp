/*
 * Reads the page ranges from a print dialog's settings and turns their zero-based indices into
 * one-based page numbers. parse_page_selection expands the comma-separated pieces into one list,
 * filters it by odd or even, then sorts it and drops repeats. Pieces that do not parse are passed
 * over without failing the rest.
 */
#include "src/external/page_selection.hpp"

#include <algorithm>
#include <string>

#include "base/text.hpp"

namespace brevane::external {

namespace {

// The string under key, or none when absent or of another type.
std::optional<std::string> string_setting(GVariant* settings, const char* key) {
    GVariant* v = g_variant_lookup_value(settings, key, G_VARIANT_TYPE_STRING);
    if (!v) return std::nullopt;
    // Copied before the unref, as the characters belong to the variant.
    std::string out = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return out;
}

// Appends the one-based numbers of indices first..last, while room remains.
void append_range(std::vector<std::uint32_t>& pages, std::uint32_t first, std::uint32_t last) {
    // The last index has no one-based number in 32 bits.
    if (last == UINT32_MAX) last = UINT32_MAX - 1;
    if (first > last) return;
    for (std::uint64_t i = first; i <= last && pages.size() < kMaxSelectedPages; ++i) {
        pages.push_back(static_cast<std::uint32_t>(i + 1));
    }
}

}  // namespace

std::optional<std::uint32_t> parse_page_index(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so value is at most 2^32-1 before the next step, and ten times
        // that plus nine fits in 64 bits. "4294967296" answers none.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

void keep_odd_pages(std::vector<std::uint32_t>& pages) {
    std::erase_if(pages, [](std::uint32_t p) { return p % 2 == 0; });
}

void keep_even_pages(std::vector<std::uint32_t>& pages) {
    std::erase_if(pages, [](std::uint32_t p) { return p % 2 != 0; });
}

std::optional<std::vector<std::uint32_t>> parse_page_selection(GVariant* settings) {
    if (!settings || !g_variant_is_of_type(settings, G_VARIANT_TYPE_VARDICT) || g_variant_n_children(settings) == 0) {
        return std::nullopt;
    }
    if (string_setting(settings, "print-pages") != "ranges") return std::nullopt;
    auto ranges = string_setting(settings, "page-ranges");
    if (!ranges) return std::nullopt;

    std::vector<std::uint32_t> pages;
    std::string_view rest = *ranges;
    while (true) {
        // "0-2, 5" gives pages 1, 2, 3 and 6, while "5-2", "3-" and "x" add nothing. For the last
        // piece comma is npos, and substr takes all that remains.
        std::size_t comma = rest.find(',');
        std::string_view piece = text::trim(rest.substr(0, comma));
        if (!piece.empty()) {
            std::size_t dash = piece.find('-');
            if (dash != std::string_view::npos) {
                auto first = parse_page_index(text::trim(piece.substr(0, dash)));
                auto last = parse_page_index(text::trim(piece.substr(dash + 1)));
                if (first && last) append_range(pages, *first, *last);
            } else if (auto one = parse_page_index(piece)) {
                append_range(pages, *one, *one);
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }

    auto set = string_setting(settings, "page-set");
    // The filters see one-based numbers: indices 0-3 are pages 1 to 4, and "odd" keeps 1 and 3. A
    // missing page-set equals neither word, so nothing is filtered.
    if (set == "odd") {
        keep_odd_pages(pages);
    } else if (set == "even") {
        keep_even_pages(pages);
    }
    // unique drops only neighbouring repeats, so the sort must come first.
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    if (pages.empty()) return std::nullopt;
    return pages;
}

}  // namespace brevane::external
