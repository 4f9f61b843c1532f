/*
 * Runs tesseract on one image and turns the TSV table it writes into paragraphs, lines and words
 * with boxes and confidences. run_ocr decodes and checks its input, writes the image to a
 * temporary folder, runs the program and hands the table to parse_tsv; to_json renders the result.
 * The checks must precede the run, because the language codes and the image's content decide which
 * files tesseract opens. Parsing reports no errors: short rows are skipped and unreadable numbers
 * get defaults.
 */
#include "src/external/ocr.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "src/external/lookup.hpp"
#include "src/shell/diagnostics.hpp"

namespace brevane::external {

namespace {

// Empty fields are kept so that column numbers hold: "a", tab, tab, "b" gives "a", "" and "b", and
// an empty line gives one empty field. The views point into the line, which must outlive them.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            out.push_back(line.substr(start));
            return out;
        }
        out.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

// The whole text must be a decimal number that fits 32 bits: "+7" gives 7 and "-3" gives -3, while
// "", "+", "7x" and "3000000000" give nothing.
std::optional<std::int32_t> read_int(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // from_chars takes a minus but not a plus. Text without digits has already returned, so
    // front() is valid.
    if (s.front() == '+') s.remove_prefix(1);
    std::int32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// As strict as read_int about leftover text: "-.5" and "1e3" are read, while ".", "5%" and a value
// too large for a float give nothing.
std::optional<float> read_float(std::string_view s) {
    std::string_view body = s;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    // Decimal numbers only: no "inf", "nan" or a second sign.
    if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.')) {
        return std::nullopt;
    }
    float v = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
    // The sign was cut off before parsing and is put back here.
    return !s.empty() && s.front() == '-' ? -v : v;
}

// Names a paragraph by block and paragraph number together, since paragraph numbers start again in
// each block.
struct Key {
    std::int32_t block = 0, paragraph = 0;
    bool operator==(const Key&) const = default;
};

// The table gives a corner and a size, the results two corners: left 10, top 20, width 30, height
// 5 becomes (10, 20) to (40, 25).
template <class T>
void set_box(T& item, float left, float top, float width, float height) {
    item.x0 = left;
    item.y0 = top;
    item.x1 = left + width;
    item.y1 = top + height;
}

json::Value box_member(float f) { return float_value(f); }

}  // namespace

// Casting 0.1f straight to double would show up in JSON as 0.10000000149011612. Going through the
// text "0.1" gives the double that prints as 0.1.
json::Value float_value(float f) {
    // Infinities become NaN too, so the JSON layer meets a single non-finite value.
    if (!std::isfinite(f)) return json::Value(std::numeric_limits<double>::quiet_NaN());
    // The shortest float digits, read as a double, are written back as those same digits.
    char buf[64];
    // to_chars writes no terminator and strtod needs one, so it is set at end. The shortest text
    // of a float is far below 64 characters, which leaves room.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
    if (ec != std::errc()) return json::Value(static_cast<double>(f));
    *end = '\0';
    return json::Value(std::strtod(buf, nullptr));
}

// Works in two passes. The first reads the rows in order and hangs each on the paragraph and line
// opened last, so row order matters. The second joins the paragraph texts, averages their
// confidences and drops paragraphs without text.
OcrResult parse_tsv(std::string_view tsv, std::uint32_t width, std::uint32_t height) {
    OcrResult result;
    result.image_width = width;
    result.image_height = height;
    std::vector<std::string> words;
    // Key of the last paragraph in the result. Once it is set, paragraphs is not empty, which the
    // calls to back() below rely on.
    std::optional<Key> current;
    // True while the last paragraph has a line that words may join; a new paragraph closes it.
    bool line_open = false;
    float page_sum = 0;
    std::uint32_t page_count = 0;

    const auto lines = text::split_lines(tsv);
    // Row 0 holds the column names, so reading starts at 1; an empty table gives an empty result.
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const auto fields = split_tabs(lines[n]);
        // The text is field 11, so twelve fields are the least a row needs. A row whose text is
        // empty still has twelve, because split_tabs keeps the last empty field.
        if (fields.size() < 12) continue;
        // An unreadable level becomes 0, which no branch below takes, so the row is ignored.
        const std::int32_t level = read_int(fields[0]).value_or(0);
        const Key key{read_int(fields[2]).value_or(0), read_int(fields[3]).value_or(0)};
        const float left = read_float(fields[6]).value_or(0);
        const float top = read_float(fields[7]).value_or(0);
        const float w = read_float(fields[8]).value_or(0);
        const float h = read_float(fields[9]).value_or(0);
        // Level 3 is a paragraph, 4 a line and 5 a word. The other levels, page and block, add
        // nothing.
        if (level == 3) {
            OcrParagraph p;
            set_box(p, left, top, w, h);
            result.paragraphs.push_back(std::move(p));
            current = key;
            line_open = false;
        } else if (level == 4) {
            // A line with no paragraph yet, or with another key, opens a paragraph of its own.
            // That paragraph keeps this first line's box; later lines do not widen it.
            if (!current || !(*current == key)) {
                OcrParagraph p;
                set_box(p, left, top, w, h);
                result.paragraphs.push_back(std::move(p));
                current = key;
            }
            OcrLine l;
            set_box(l, left, top, w, h);
            result.paragraphs.back().lines.push_back(std::move(l));
            line_open = true;
        } else if (level == 5) {
            // Tabs inside the recognised text split it into extra fields; they are joined again so
            // that no text is lost.
            std::string joined(fields[11]);
            for (std::size_t i = 12; i < fields.size(); ++i) {
                joined += '\t';
                joined += fields[i];
            }
            const std::string trimmed(text::trim(joined));
            // Without an open line there is nothing for the word to join. Blank words are left out
            // of both text and averages.
            if (!line_open || trimmed.empty()) continue;
            // A missing or unreadable confidence counts as -1. Such a word keeps its text but
            // stays out of the page average.
            const float confidence = read_float(fields[10]).value_or(-1);
            if (confidence >= 0) {
                page_sum += confidence;
                ++page_count;
            }
            words.push_back(trimmed);
            OcrLine& line = result.paragraphs.back().lines.back();
            if (!line.text.empty()) line.text += ' ';
            line.text += trimmed;
            OcrWord word;
            word.text = trimmed;
            // Negative confidences are stored as 0, and the paragraph average below uses this
            // stored value.
            word.confidence = confidence > 0 ? confidence : 0;
            set_box(word, left, top, w, h);
            line.words.push_back(std::move(word));
        }
    }

    std::vector<OcrParagraph> kept;
    for (auto& p : result.paragraphs) {
        // Unlike the page average, this one counts each word. Words with 90 and -1 give the page
        // 90 / 1 = 90 but the paragraph (90 + 0) / 2 = 45.
        float sum = 0;
        std::uint32_t count = 0;
        for (const auto& line : p.lines) {
            if (!line.text.empty()) {
                if (!p.text.empty()) p.text += ' ';
                p.text += line.text;
            }
            for (const auto& word : line.words) {
                sum += word.confidence;
                ++count;
            }
        }
        p.confidence = count == 0 ? 0 : sum / static_cast<float>(count);
        // The move comes last because the text and words of p are read above. A paragraph row
        // without words, or with blank words only, ends here.
        if (!text::trim(p.text).empty()) kept.push_back(std::move(p));
    }
    result.paragraphs = std::move(kept);
    // The page text joins the words with single spaces, also across lines and paragraphs; the
    // breaks survive only in the paragraph structure.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) result.text += ' ';
        result.text += words[i];
    }
    // With no counted word the confidence is 0, which avoids dividing by zero.
    result.confidence = page_count == 0 ? 0 : page_sum / static_cast<float>(page_count);
    return result;
}

// Built from the inside out, each finished array moved into its parent. Paragraphs and words carry
// a confidence, lines do not. Floats go through float_value so that they keep their short form.
json::Value to_json(const OcrResult& r) {
    json::Array paragraphs;
    for (const auto& p : r.paragraphs) {
        json::Array lines;
        for (const auto& l : p.lines) {
            json::Array words;
            for (const auto& w : l.words) {
                words.push_back(json::object({{"text", w.text},
                                              {"confidence", float_value(w.confidence)},
                                              {"x0", box_member(w.x0)},
                                              {"y0", box_member(w.y0)},
                                              {"x1", box_member(w.x1)},
                                              {"y1", box_member(w.y1)}}));
            }
            lines.push_back(json::object({{"text", l.text},
                                          {"x0", box_member(l.x0)},
                                          {"y0", box_member(l.y0)},
                                          {"x1", box_member(l.x1)},
                                          {"y1", box_member(l.y1)},
                                          {"words", std::move(words)}}));
        }
        paragraphs.push_back(json::object({{"text", p.text},
                                           {"confidence", float_value(p.confidence)},
                                           {"x0", box_member(p.x0)},
                                           {"y0", box_member(p.y0)},
                                           {"x1", box_member(p.x1)},
                                           {"y1", box_member(p.y1)},
                                           {"lines", std::move(lines)}}));
    }
    return json::object({{"text", r.text},
                         {"confidence", float_value(r.confidence)},
                         {"paragraphs", std::move(paragraphs)},
                         {"image_width", static_cast<std::uint64_t>(r.image_width)},
                         {"image_height", static_cast<std::uint64_t>(r.image_height)}});
}

// Accepts "eng", "chi_sim" and "script/Latin"; refuses "", "script/", "../eng" and "eng+deu". Only
// one leading "script/" is removed, so a further slash fails, and a plus is refused because
// run_ocr uses it to join codes.
bool is_language_code(std::string_view code) {
    if (code.starts_with("script/")) code.remove_prefix(7);
    if (code.empty()) return false;
    for (char c : code) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Looks at the leading bytes only; a match does not mean that the image can be decoded.
bool looks_like_image(std::string_view b) {
    auto starts = [&](std::string_view sig) { return b.starts_with(sig); };
    using namespace std::string_view_literals;
    if (starts("\x89PNG\r\n\x1a\n"sv)) return true;
    if (starts("\xff\xd8\xff"sv)) return true;                                  // JPEG
    // The sv suffix keeps the zero bytes in the signature; as a plain C string "II*" would lose
    // its last byte. The two forms are the little-endian and big-endian ones.
    if (starts("II*\0"sv) || starts("MM\0*"sv)) return true;                    // TIFF
    // A BMP file header takes 14 bytes, so shorter data cannot be one.
    if (starts("BM"sv) && b.size() >= 14) return true;                          // BMP
    if (starts("GIF87a"sv) || starts("GIF89a"sv)) return true;
    // RIFF also holds other formats such as WAV. The format name stands at offset 8, after the tag
    // and a four-byte size.
    if (b.size() >= 12 && starts("RIFF"sv) && b.substr(8, 4) == "WEBP"sv) return true;
    if (starts("\0\0\0\x0cjP  \r\n\x87\n"sv) || starts("\xff\x4f\xff\x51"sv)) return true;  // JPEG 2000
    // PNM: "P1" to "P7" and white space.
    if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' &&
        (b[2] == ' ' || b[2] == '\n' || b[2] == '\r' || b[2] == '\t')) {
        return true;
    }
    return false;
}

namespace {

// When no data folder is found, the variable is left unset and tesseract uses its own default. The
// deadline is up to the caller: recognition and listing set different ones.
process::Options tesseract_options() {
    process::Options o;
    if (auto dir = bundled_tessdata_dir()) o.set_env.emplace_back("TESSDATA_PREFIX", *dir);
    return o;
}

}  // namespace

std::expected<OcrResult, std::string> run_ocr(shell::Base64Bytes given, std::uint32_t width,
                                              std::uint32_t height, const std::vector<std::string>& languages) {
    // Decoding comes first because the signature test and the deadline need the real bytes. The
    // later view points into image, which must stay alive until the file is written.
    auto image = std::move(given).take(base64::decode_trimmed);
    if (!image) return std::unexpected("Failed to decode image: " + image.error());
    // A code is looked up as a file under tesseract's data folder: no other folder may be named.
    for (const auto& code : languages) {
        // One bad code refuses the whole request, before anything is written or started.
        if (!is_language_code(code)) return std::unexpected("Invalid OCR language: " + json::fault::describe_string(code));
    }
    // tesseract reads anything that is not an image as a list of further files to read.
    const std::string_view bytes(reinterpret_cast<const char*>(image->data()), image->size());
    if (!looks_like_image(bytes)) {
        return std::unexpected(std::string("Unsupported image format: expected a PNG, JPEG, TIFF, BMP, GIF, WebP, PNM or "
                                           "JPEG 2000 image"));
    }

    auto work = files::TempDir::create("ocr");
    if (!work) return std::unexpected("Failed to write temp image: " + work.error());
    // The name is fixed whatever the format is, as tesseract goes by the content and not by the
    // extension.
    const auto image_path = work->path() / "page.png";
    const auto output_base = work->path() / "page";
    // tesseract adds ".tsv" to the output base itself, so this name must stay in step with
    // output_base.
    const auto output_path = work->path() / "page.tsv";
    // No flush is asked for: the copy is needed only during this call.
    if (auto w = files::write_atomic(image_path, bytes, {.private_file = true, .flush = false}); !w) {
        return std::unexpected("Failed to write temp image: " + w.error());
    }

    // tesseract takes several languages as one argument, in the given order: "deu" and "eng"
    // become "deu+eng". An empty list falls back to "eng", so "-l" is not left without a value.
    std::string language;
    for (const auto& code : languages) {
        if (!language.empty()) language += '+';
        language += code;
    }
    if (language.empty()) language = "eng";

    const std::string program = tesseract_binary();
    process::Options recognise = tesseract_options();
    // Starts at two minutes and grows with the decoded size up to ten. Counted per MiB as for
    // Ghostscript, 3 MiB gets 2 + 3 = 5 minutes and 8 MiB reaches the limit.
    recognise.deadline = process::scaled_deadline(bytes.size(), std::chrono::minutes(2), std::chrono::minutes(1),
                                                  std::chrono::minutes(10));
    // The closing "tsv" names the output configuration and must follow the options; without it
    // there would be no table to read.
    auto run = process::run({program, text::lossy_utf8(image_path.native()), text::lossy_utf8(output_base.native()),
                             "-l", language, "--psm", "3", "tsv"},
                            recognise);
    if (!run) return std::unexpected("Could not run OCR using " + program + ": " + run.error());
    if (!run->success()) {
        // How the program ended goes to the diagnostics, while the caller gets the program's own
        // error text.
        diagnostics::note("ocr", program + " ended with " +
                                     (run->exited ? "status " + std::to_string(run->exit_code)
                                                  : "signal " + std::to_string(run->signal)));
        return std::unexpected("OCR failed: " + std::string(text::trim(text::lossy_utf8(run->err))));
    }
    auto output = files::read_all(output_path);
    if (!output) return std::unexpected("Failed to read OCR output: " + output.error());
    // A table with broken UTF-8 is refused as a whole, with the system's wording for EILSEQ, so no
    // damaged text gets into the result.
    if (!text::is_valid_utf8(*output)) {
        return std::unexpected("Failed to read OCR output: " + files::describe_errno(EILSEQ));
    }
    return parse_tsv(*output, width, height);
}

// Empty when tesseract cannot be run, fails or has no languages; callers cannot tell these apart.
// It uses the same program and data folder as run_ocr, so the list matches what recognition can
// load.
std::vector<std::string> list_ocr_languages() {
    process::Options list = tesseract_options();
    list.deadline = kProbeDeadline;
    auto run = process::run({tesseract_binary(), "--list-langs"}, list);
    if (!run || !run->success()) return {};
    const std::string out = text::lossy_utf8(run->out);
    const auto lines = text::split_lines(out);
    std::vector<std::string> codes;
    // The first line is a heading, not a code: a heading, "eng" and "osd" give "eng" and "osd".
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto t = text::trim(lines[i]);
        if (!t.empty()) codes.emplace_back(t);
    }
    return codes;
}

}  // namespace brevane::external
