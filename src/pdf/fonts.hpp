// Glyph advances and heights of the fonts a page draws with, from the font dictionary:
// /Widths of simple fonts, /W and /DW of composite ones, the glyph matrix of type 3 fonts,
// and the built-in metrics of the fourteen standard fonts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QPDFObjectHandle;

namespace brevane::pdf::fonts {

struct Metrics {
    bool two_byte = false;      // composite font: codes are two bytes
    double scale = 0.001;       // glyph units to text space (type 3: the glyph matrix)
    double ascent = 0.75;       // in text space for a size of 1
    double descent = -0.25;
    double widths[256] = {};    // simple fonts, in glyph units
    double default_width = 500; // missing widths (composite: /DW)
    std::unordered_map<std::uint32_t, double> cid_widths;

    double width(std::uint32_t code) const;
};

// Metrics of a font dictionary; a missing or unreadable one gets Helvetica's.
Metrics read(QPDFObjectHandle font);
Metrics helvetica();

}  // namespace brevane::pdf::fonts
