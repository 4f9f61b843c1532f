/*
 * Converts a PDF to PDF/A by running Ghostscript on files in a temporary folder, and reports the
 * level that the result itself names. from_json takes the requested level as a string;
 * convert_to_pdfa checks it, writes the input and the PostScript definition, runs the program and
 * reads the output back. pdfa_identification then looks for the XMP marks in that output, and
 * to_json_text passes the finished record on.
 */
#include "src/external/pdfa.hpp"

#include <array>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "src/external/lookup.hpp"
#include "src/shell/command.hpp"
#include "src/shell/diagnostics.hpp"

namespace brevane::external {

const std::string_view kPdfaDefinition =
    "% PDF/A definition for Ghostscript\n"
    "[/Title (PDF/A Document)\n"
    " /DOCINFO pdfmark\n"
    "[ /ICCProfile (/usr/share/color/icc/colord/sRGB.icc)\n"
    "  /N 3\n"
    "  /OutputConditionIdentifier (sRGB IEC61966-2.1)\n"
    "  /Info (sRGB IEC61966-2.1)\n"
    "  /OutputCondition (sRGB IEC61966-2.1)\n"
    "  /RegistryName (http://www.color.org)\n"
    "/OutputIntent pdfmark\n";

namespace {

// Compared exactly, so "2B" is refused. Only the digit reaches Ghostscript, which means "2a" and
// "2b" start the same command.
constexpr std::array<std::string_view, 6> kLevels = {"1b", "2b", "3b", "1a", "2a", "3a"};

// The value after "name" in XMP, written as an attribute (name="v", name='v') or an element (<name>v<).
std::optional<std::string> xmp_value(std::string_view xmp, std::string_view name) {
    std::size_t at = 0;
    while ((at = xmp.find(name, at)) != std::string_view::npos) {
        // at moves past the match first, so each continue resumes behind it and the loop comes to
        // an end. <pdfaid:part>2</pdfaid:part> and pdfaid:part="2" both give "2".
        std::size_t p = at + name.size();
        at = p;
        while (p < xmp.size() && (xmp[p] == ' ' || xmp[p] == '\t' || xmp[p] == '\r' || xmp[p] == '\n')) ++p;
        if (p >= xmp.size()) break;
        std::size_t start, end;
        if (xmp[p] == '=') {
            ++p;
            while (p < xmp.size() && (xmp[p] == ' ' || xmp[p] == '\t' || xmp[p] == '\r' || xmp[p] == '\n')) ++p;
            if (p >= xmp.size() || (xmp[p] != '"' && xmp[p] != '\'')) continue;
            const char quote = xmp[p];
            start = p + 1;
            end = xmp.find(quote, start);
        } else if (xmp[p] == '>') {
            start = p + 1;
            end = xmp.find('<', start);
        } else {
            continue;
        }
        // A value that is never closed ends the search; an empty or blank one does not, and the
        // next occurrence is tried.
        if (end == std::string_view::npos) break;
        std::string v(text::trim(xmp.substr(start, end - start)));
        if (!v.empty()) return v;
    }
    return std::nullopt;
}

// Ghostscript reads "%d" and the like in an output name as a page-number template.
std::string output_file_argument(const std::string& path) {
    std::string out = "-sOutputFile=";
    for (char c : path) {
        // Doubling stands for a literal percent sign: "/tmp/a%d" becomes "/tmp/a%%d".
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

}  // namespace

std::expected<PdfaOptions, std::string> PdfaOptions::from_json(const json::Value& v) {
    const json::Value* level = nullptr;
    // Both {"conformance":"2b"} and ["2b"] are accepted. level points into v, so v must stay alive
    // until the string is copied out; an unknown level is refused later, in convert_to_pdfa.
    if (v.is_object()) {
        level = v.find("conformance");
        if (!level) return std::unexpected(json::fault::missing_field("conformance"));
    } else if (v.is_array()) {
        const auto& a = v.as_array();
        if (a.size() != 1) {
            return std::unexpected("invalid length " + std::to_string(a.size()) + ", expected struct PdfaOptions with 1 element");
        }
        level = &a.front();
    } else {
        return std::unexpected(json::fault::invalid_type(json::fault::describe(v), "struct PdfaOptions"));
    }
    if (!level->is_string()) return std::unexpected(json::fault::invalid_type(json::fault::describe(*level), "a string"));
    return PdfaOptions{level->as_string()};
}

// Moves r.data into parts, so a record can be written only once. The sizes are fields of their own
// and stay right after the move.
std::string to_json_text(PdfaResult& r, shell::PartsWriter& parts) {
    // The document goes as a binary part: it may be large.
    return "{\"data\":" + parts.add(std::move(r.data)) + ",\"original_size\":" + std::to_string(r.original_size) +
           ",\"converted_size\":" + std::to_string(r.converted_size) + ",\"conformance\":" + json::quote(r.conformance) +
           "}";
}

std::optional<std::string> pdfa_identification(std::string_view pdf) {
    auto part = xmp_value(pdf, "pdfaid:part");
    auto conformance = xmp_value(pdf, "pdfaid:conformance");
    if (!part || !conformance) return std::nullopt;
    // The part must be one digit from 1 to 4, and the letter a, b or u in either case. For "2" and
    // "b" the last line computes 98 - 97 + 65 = 66, which is "B", and answers "PDF/A-2B".
    if (part->size() != 1 || (*part)[0] < '1' || (*part)[0] > '4') return std::nullopt;
    std::string letter = text::to_lower(*conformance);
    if (letter != "a" && letter != "b" && letter != "u") return std::nullopt;
    return "PDF/A-" + *part + static_cast<char>(letter[0] - 'a' + 'A');
}

std::expected<PdfaResult, std::string> convert_to_pdfa(const std::vector<std::uint8_t>& data,
                                                       const PdfaOptions& options) {
    bool known = false;
    for (auto level : kLevels) known = known || options.conformance == level;
    if (!known) {
        return std::unexpected("Invalid PDF/A conformance level: " + options.conformance +
                               ". Use: 1b, 2b, 3b, 1a, 2a, or 3a");
    }
    auto work = files::TempDir::create("pdfa");
    if (!work) return std::unexpected("Failed to write temp file: " + work.error());
    const auto input = work->path() / "input.pdf";
    const auto output = work->path() / "output.pdf";
    const auto definition = work->path() / "definition.ps";
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    if (auto w = files::write_atomic(input, bytes, {.private_file = true, .flush = false}); !w) {
        return std::unexpected("Failed to write temp file: " + w.error());
    }
    // A missing definition file only costs the output intent; Ghostscript decides.
    (void)files::write_atomic(definition, kPdfaDefinition, {.private_file = true, .flush = false});

    const std::string program = resolve_bundled_binary("gs");
    // The definition stands before the input because Ghostscript runs its files in order, and the
    // pdfmarks must be set before the pages are processed. Policy 1 lets it leave out features
    // PDF/A forbids and carry on instead of aborting.
    const std::vector<std::string> argv = {
        program,
        "-dPDFA",
        std::string("-dPDFA=") + options.conformance[0],
        "-dBATCH",
        "-dNOPAUSE",
        "-dQUIET",
        "-dNOOUTERSAVE",
        "-sDEVICE=pdfwrite",
        "-dPDFACompatibilityPolicy=1",
        "-sColorConversionStrategy=UseDeviceIndependentColor",
        "-dCompatibilityLevel=1.4",
        output_file_argument(text::lossy_utf8(output.native())),
        text::lossy_utf8(definition.native()),
        text::lossy_utf8(input.native()),
    };
    process::Options run_options;
    run_options.deadline = ghostscript_deadline(data.size());
    auto run = process::run(argv, run_options);
    if (!run) return std::unexpected("Failed to run Ghostscript: " + run.error());
    if (!run->success()) {
        diagnostics::note("pdfa", program + " ended with " +
                                      (run->exited ? "status " + std::to_string(run->exit_code)
                                                   : "signal " + std::to_string(run->signal)));
        // Both streams go into the message, since Ghostscript prints many of its errors to
        // standard output.
        return std::unexpected("PDF/A conversion failed: " + std::string(text::trim(text::lossy_utf8(run->err))) + " " +
                               std::string(text::trim(text::lossy_utf8(run->out))));
    }
    auto converted = files::read_all(output);
    if (!converted) return std::unexpected("Failed to read converted file: " + converted.error());
    // Ghostscript makes only the "b" level, and may fall back further: answer what the output names.
    auto reached = pdfa_identification(*converted);
    // A zero exit status does not prove PDF/A, so an output without the marks is an error and not
    // answered as converted.
    if (!reached) return std::unexpected(std::string("PDF/A conversion failed: the output carries no PDF/A identification"));
    PdfaResult r;
    r.original_size = data.size();
    r.converted_size = converted->size();
    r.data.assign(converted->begin(), converted->end());
    // Written as "PDF/A-1B", unlike the "1b" of the request, and it may differ from what was
    // asked: "1a" can come back as "PDF/A-1B".
    r.conformance = *reached;
    return r;
}

}  // namespace brevane::external
