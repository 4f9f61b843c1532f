// The pages a print dialog's settings select.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brevane::external {

// Ranges name no document, so one without an end could ask for billions of pages:
// no more page numbers than this are taken from one selection.
inline constexpr std::size_t kMaxSelectedPages = 100000;

// A page index as the dialog writes it: an optional "+" and ASCII digits, at most 2^32-1.
std::optional<std::uint32_t> parse_page_index(std::string_view text);

void keep_odd_pages(std::vector<std::uint32_t>& pages);
void keep_even_pages(std::vector<std::uint32_t>& pages);

// settings: the a{sv} of the dialog's answer, or null. One-based page numbers, ascending
// and each once; none when the settings select no range of pages.
std::optional<std::vector<std::uint32_t>> parse_page_selection(GVariant* settings);

}  // namespace brevane::external
