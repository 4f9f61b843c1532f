#include "src/pdf/repair.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cctype>
#include <optional>
#include <string_view>

#include "src/pdf/pages.hpp"
#include "src/shell/diagnostics.hpp"

namespace brevane::pdf {

namespace {

struct ObjectRef {
    unsigned long long number = 0;
    unsigned long long generation = 0;
};

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// Reads "<number> <generation> obj" ending just before `at` (the position of "obj").
std::optional<ObjectRef> header_before(std::string_view text, std::size_t at) {
    std::size_t i = at;
    auto skip_space = [&] {
        std::size_t n = 0;
        while (i > 0 && is_space(text[i - 1])) --i, ++n;
        return n;
    };
    auto digits = [&](unsigned long long& out) {
        std::size_t end = i;
        while (i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1]))) --i;
        if (i == end || end - i > 10) return false;
        out = std::stoull(std::string(text.substr(i, end - i)));
        return true;
    };
    ObjectRef ref;
    if (skip_space() == 0 || !digits(ref.generation)) return std::nullopt;
    if (skip_space() == 0 || !digits(ref.number)) return std::nullopt;
    if (i > 0 && !is_space(text[i - 1])) return std::nullopt;
    return ref;
}

bool is_catalog_body(std::string_view body) {
    // "/Type /Catalog" with any white space (or none) between the two names.
    for (std::size_t p = body.find("/Type"); p != std::string_view::npos; p = body.find("/Type", p + 5)) {
        std::size_t q = p + 5;
        while (q < body.size() && is_space(body[q])) ++q;
        if (body.substr(q, 8) == "/Catalog") return true;
    }
    return false;
}

// A file cut off before its trailer has no way to name its catalogue. When an object that
// declares itself the catalogue survived, a trailer naming it (and an object count above
// every number seen) lets the cross-reference recovery rebuild the rest.
std::optional<Bytes> with_standin_trailer(const Bytes& data) {
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    std::optional<ObjectRef> catalog;
    unsigned long long highest = 0;
    for (std::size_t at = text.find("obj"); at != std::string_view::npos; at = text.find("obj", at + 3)) {
        auto ref = header_before(text, at);
        if (!ref) continue;
        if (ref->number > highest) highest = ref->number;
        std::size_t end = text.find("endobj", at);
        std::string_view body = text.substr(at + 3, end == std::string_view::npos ? 4096 : end - at - 3);
        if (is_catalog_body(body.substr(0, 4096))) catalog = ref;
    }
    if (!catalog) return std::nullopt;
    std::string trailer = "\ntrailer\n<< /Size " + std::to_string(highest + 1) + " /Root " +
                          std::to_string(catalog->number) + " " + std::to_string(catalog->generation) + " R >>\n";
    Bytes out = data;
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

std::string repair_failure(std::string_view detail) { return "Failed to repair PDF: " + std::string(detail); }

}  // namespace

std::expected<Bytes, std::string> repair(Bytes data) {
    std::optional<Bytes> standin;
    auto doc = Document::load(data);
    if (!doc && !doc.error().wrong_password) {
        standin = with_standin_trailer(data);
        if (standin) {
            auto second = Document::load(std::move(*standin));
            if (second) {
                diagnostics::note("pdf", "repair: used a stand-in trailer");
                doc = std::move(second);
            }
        }
    }
    if (!doc) return std::unexpected(repair_failure(doc.error().detail));
    // What the library had to drop or replace is exactly what a repair gives up to save the rest.
    doc->tolerate_damage();
    std::size_t pages = 0;
    try {
        const std::size_t listed = doc->qpdf().getAllPages().size();
        if (listed > 0) rebuild_page_tree(*doc, std::vector<bool>(listed, true));
        pages = doc->qpdf().getAllPages().size();
    } catch (...) {
        return std::unexpected(repair_failure(describe_current_exception()));
    }
    if (pages == 0) return std::unexpected(repair_failure("no pages could be recovered"));
    auto out = doc->save();
    if (!out) return std::unexpected(repair_failure(out.error()));
    // The result must read cleanly without recovery, or it is no repair.
    auto check = Document::load(*out, {}, false);
    if (!check) return std::unexpected(repair_failure(check.error().detail));
    try {
        if (check->qpdf().getAllPages().size() != pages) {
            return std::unexpected(repair_failure("the rebuilt page tree does not read back"));
        }
    } catch (...) {
        return std::unexpected(repair_failure(describe_current_exception()));
    }
    diagnostics::note("pdf", "repair: rebuilt " + std::to_string(pages) + " pages");
    return out;
}

}  // namespace brevane::pdf
