/*
 * Builds the width and height table for one font dictionary. Composite fonts fill a map keyed by
 * code, while simple fonts fill an array of 256 widths. When a font carries no /Widths, the
 * numbers come from built-in tables picked by its /BaseFont name, with the first table standing in
 * for an unknown name. Widths stay in glyph units and need Metrics::scale to reach text space,
 * while ascent and descent are stored already scaled.
 */
#include "src/pdf/fonts.hpp"

#include <qpdf/QPDFObjectHandle.hh>

#include <cmath>
#include <cstring>

namespace brevane::pdf::fonts {

namespace {

struct NamedWidth {
    const char* name;
    double width;
};

// A symbolic font is looked up by character code in builtin, and the others by glyph name in
// named. Ascent, descent and widths are in thousandths of the font size.
struct StandardFontData {
    const char* name;
    int symbolic;
    double ascent, descent;
    double builtin[256];
    std::vector<NamedWidth> named;
};

#include "src/pdf/standard_fonts_data.inc"

// Reduces a font name to one of the table's own names and returns null when none matches, so the
// caller picks the fallback. "ABCDEF+Arial,BoldItalic" loses its seven leading characters, starts
// with Arial, holds both Bold and Italic, and ends as "Helvetica-BoldOblique".
const StandardFontData* standard_font(std::string base) {
    if (auto plus = base.find('+'); plus == 6) base = base.substr(7);  // subset prefix
    auto is = [&](const char* n) { return base == n; };
    std::string canon = base;
    // Common names of the same faces.
    if (base.rfind("Arial", 0) == 0 || base.rfind("Helvetica", 0) == 0) {
        bool bold = base.find("Bold") != std::string::npos;
        bool italic = base.find("Italic") != std::string::npos || base.find("Oblique") != std::string::npos;
        canon = std::string("Helvetica") + (bold && italic ? "-BoldOblique" : bold ? "-Bold" : italic ? "-Oblique" : "");
    } else if (base.rfind("Times", 0) == 0) {
        bool bold = base.find("Bold") != std::string::npos;
        bool italic = base.find("Italic") != std::string::npos;
        // The regular face of this family has a suffix of its own, unlike the other two, so plain
        // "TimesNewRoman" has to become "Times-Roman" to be found.
        canon = std::string("Times-") + (bold && italic ? "BoldItalic" : bold ? "Bold" : italic ? "Italic" : "Roman");
    } else if (base.rfind("Courier", 0) == 0) {
        bool bold = base.find("Bold") != std::string::npos;
        bool italic = base.find("Italic") != std::string::npos || base.find("Oblique") != std::string::npos;
        canon = std::string("Courier") + (bold && italic ? "-BoldOblique" : bold ? "-Bold" : italic ? "-Oblique" : "");
    } else if (is("Symbol") || is("ZapfDingbats")) {
        canon = base;
    }
    for (const auto& f : kStandardFonts)
        if (canon == f.name) return &f;
    return nullptr;
}

// Answers -1 for a name the font lacks, which callers tell apart from a real width of 0. The font
// must be an element of kStandardFonts, because its position in that array selects the index.
double named_width(const StandardFontData& f, std::string_view name) {
    // One index per font, built on first use.
    static const auto index = [] {
        std::vector<std::unordered_map<std::string_view, double>> all;
        for (const auto& font : kStandardFonts) {
            auto& m = all.emplace_back();
            // The keys are views of the table's own strings, which live as long as the program. Of
            // two entries with the same name, emplace keeps the first.
            for (const auto& n : font.named) m.emplace(n.name, n.width);
        }
        return all;
    }();
    const auto& m = index[static_cast<std::size_t>(&f - kStandardFonts)];
    auto it = m.find(name);
    return it == m.end() ? -1 : it->second;
}

// Fills heights and all 256 widths from a built-in table. The base encoding turns a code into a
// glyph name and the name into a width, and then /Differences overrides single codes. Encodings
// other than WinAnsi are read as the standard one.
void fill_standard(Metrics& m, const StandardFontData& f, QPDFObjectHandle encoding) {
    m.ascent = f.ascent / 1000;
    m.descent = f.descent / 1000;
    const char* const* names = kStandardEncoding;
    QPDFObjectHandle diffs;
    if (encoding.isName() && encoding.getName() == "/WinAnsiEncoding") names = kWinAnsiEncoding;
    if (encoding.isDictionary()) {
        auto b = encoding.getKey("/BaseEncoding");
        if (b.isName() && b.getName() == "/WinAnsiEncoding") names = kWinAnsiEncoding;
        diffs = encoding.getKey("/Differences");
    }
    double fallback = named_width(f, "space");
    for (int c = 0; c < 256; ++c) {
        double w = -1;
        if (f.symbolic) w = f.builtin[c];
        else if (names[c][0]) w = named_width(f, names[c]);
        // A code without a known glyph gets the width of the space, or 500 when the font has no
        // usable space, so the text after it still advances.
        m.widths[c] = w >= 0 ? w : (fallback > 0 ? fallback : 500);
    }
    // A number sets the current code and each name after it takes the next one: [65 /A /B 97 /a]
    // assigns 65, 66 and 97. An unknown name keeps the width from the base encoding but still uses
    // up its code, or the later names would slip by one.
    if (!f.symbolic && diffs.isArray()) {
        int code = 0;
        for (auto& item : diffs.aitems()) {
            if (item.isNumber()) {
                code = static_cast<int>(item.getNumericValue());
            } else if (item.isName()) {
                if (code >= 0 && code < 256) {
                    double w = named_width(f, item.getName().substr(1));
                    if (w >= 0) m.widths[code] = w;
                }
                ++code;
            }
        }
    }
}

void read_descriptor(Metrics& m, QPDFObjectHandle font, double scale_y) {
    auto fd = font.getKey("/FontDescriptor");
    if (!fd.isDictionary()) return;
    auto asc = fd.getKey("/Ascent"), desc = fd.getKey("/Descent");
    double a = asc.isNumber() ? asc.getNumericValue() : 0, d = desc.isNumber() ? desc.getNumericValue() : 0;
    // Heights of zero on both sides count as missing, and the bottom and top of the font box take
    // their place. If those are zero or absent too, the metrics keep the values they had.
    if (a == 0 && d == 0) {
        auto bb = fd.getKey("/FontBBox");
        if (bb.isArray() && bb.getArrayNItems() == 4 && bb.getArrayItem(1).isNumber() && bb.getArrayItem(3).isNumber()) {
            d = bb.getArrayItem(1).getNumericValue();
            a = bb.getArrayItem(3).getNumericValue();
        }
    }
    if (a != 0 || d != 0) {
        m.ascent = a * scale_y;
        m.descent = d * scale_y;
    }
}

double num(QPDFObjectHandle h, double dflt) { return h.isNumber() ? h.getNumericValue() : dflt; }

}  // namespace

double Metrics::width(std::uint32_t code) const {
    if (!two_byte) return code < 256 ? widths[code] : default_width;
    auto it = cid_widths.find(code);
    return it == cid_widths.end() ? default_width : it->second;
}

Metrics helvetica() {
    Metrics m;
    fill_standard(m, kStandardFonts[0], QPDFObjectHandle::newNull());
    return m;
}

Metrics read(QPDFObjectHandle font) {
    if (!font.isDictionary()) return helvetica();
    Metrics m;
    auto subtype = font.getKey("/Subtype");
    std::string st = subtype.isName() ? subtype.getName() : "";
    if (st == "/Type0") {
        m.two_byte = true;
        m.default_width = 1000;
        auto desc = font.getKey("/DescendantFonts");
        // A value that is not a filled array is tried as the descendant font itself.
        QPDFObjectHandle cid = desc.isArray() && desc.getArrayNItems() > 0 ? desc.getArrayItem(0) : desc;
        if (cid.isDictionary()) {
            m.default_width = num(cid.getKey("/DW"), 1000);
            auto w = cid.getKey("/W");
            if (w.isArray()) {
                int n = w.getArrayNItems();
                // /W mixes two forms. In [10 [500 600] 20 22 700] the first gives code 10 width
                // 500 and code 11 width 600, and the second gives codes 20 to 22 width 700. The
                // index moves by 2 or 3 accordingly, and an entry of neither form ends the reading
                // with what was gathered so far.
                for (int i = 0; i < n;) {
                    auto first = w.getArrayItem(i);
                    if (!first.isNumber() || i + 1 >= n) break;
                    auto next = w.getArrayItem(i + 1);
                    auto c0 = static_cast<std::uint32_t>(first.getNumericValue());
                    if (next.isArray()) {
                        std::uint32_t c = c0;
                        for (auto& v : next.aitems()) m.cid_widths[c++] = num(v, m.default_width);
                        i += 2;
                    } else if (i + 2 < n && next.isNumber()) {
                        auto c1 = static_cast<std::uint32_t>(next.getNumericValue());
                        double v = num(w.getArrayItem(i + 2), m.default_width);
                        // The limit of 65536 codes keeps a damaged range from filling the map with
                        // billions of entries.
                        for (std::uint32_t c = c0; c <= c1 && c - c0 < 65536; ++c) m.cid_widths[c] = v;
                        i += 3;
                    } else {
                        break;
                    }
                }
            }
            read_descriptor(m, cid, 0.001);
        }
        return m;
    }
    double scale_y = 0.001;
    if (st == "/Type3") {
        auto fm = font.getKey("/FontMatrix");
        if (fm.isArray() && fm.getArrayNItems() == 6) {
            m.scale = num(fm.getArrayItem(0), 0.001);
            scale_y = num(fm.getArrayItem(3), 0.001);
        }
        auto bb = font.getKey("/FontBBox");
        if (bb.isArray() && bb.getArrayNItems() == 4) {
            m.descent = num(bb.getArrayItem(1), 0) * scale_y;
            m.ascent = num(bb.getArrayItem(3), 0) * scale_y;
            if (m.ascent == m.descent) {  // an empty box says nothing
                m.ascent = 0.75;
                m.descent = -0.25;
            }
        }
    }
    auto widths = font.getKey("/Widths");
    if (widths.isArray()) {
        auto fd = font.getKey("/FontDescriptor");
        double missing = fd.isDictionary() ? num(fd.getKey("/MissingWidth"), 0) : 0;
        // Codes outside the range /Widths covers get the descriptor's missing width, or 0. With
        // /FirstChar 32, the first array entry belongs to code 32.
        for (double& w : m.widths) w = missing;
        int first = static_cast<int>(num(font.getKey("/FirstChar"), 0));
        int i = 0;
        for (auto& v : widths.aitems()) {
            int c = first + i++;
            if (c >= 0 && c < 256) m.widths[c] = num(v, missing);
        }
        m.default_width = missing;
        // Type 3 heights were already taken from the font's own box and matrix above, so the
        // descriptor is not consulted for them.
        if (st != "/Type3") read_descriptor(m, font, scale_y);
        return m;
    }
    auto base = font.getKey("/BaseFont");
    const StandardFontData* f = base.isName() ? standard_font(base.getName().substr(1)) : nullptr;
    fill_standard(m, f ? *f : kStandardFonts[0], font.getKey("/Encoding"));
    return m;
}

}  // namespace brevane::pdf::fonts
