/*
 * Covers text recognition from the table tesseract writes to the JSON answer. The parser is fed
 * hand-built tables first, so paragraph grouping, confidences and boxes can be compared exactly.
 * After that run_ocr is driven from base64 image to result, with pages rendered by Ghostscript and
 * the real tesseract, and with shell scripts in its place that record their arguments or fail in
 * chosen ways. Tests that swap the program also narrow the search path, and some reset the
 * remembered lookup as well.
 */
#include "src/external/ocr.hpp"

#include "base/base64.hpp"
#include "base/text.hpp"
#include "tests/external/support.hpp"

namespace brevane::external::testing {
namespace {

// Puts the column names in front, because the parser skips the first line whatever it holds.
std::string tsv(const std::vector<std::string>& rows) {
    std::string out = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";
    for (const auto& r : rows) out += r + "\n";
    return out;
}

// level, block, paragraph, box and confidence, text
std::string row(int level, int block, int par, const std::string& box, const std::string& conf,
                const std::string& text) {
    // Gives twelve columns: box brings four of them, already joined by tabs. Page, line and word
    // numbers are fixed at 1, so lines are told apart by their level 4 rows and not by number.
    return std::to_string(level) + "\t1\t" + std::to_string(block) + "\t" + std::to_string(par) + "\t1\t1\t" + box +
           "\t" + conf + "\t" + text;
}

TEST(ParseTsv, BuildsParagraphsLinesAndWords) {
    const std::string out = tsv({
        row(1, 0, 0, "0\t0\t600\t400", "-1", ""),
        row(2, 1, 0, "10\t10\t300\t100", "-1", ""),
        row(3, 1, 1, "10\t10\t300\t100", "-1", ""),
        row(4, 1, 1, "10\t10\t300\t40", "-1", ""),
        row(5, 1, 1, "10\t10\t100\t40", "90", "Hello"),
        row(5, 1, 1, "120\t10\t100\t40", "-1", "world"),
        row(4, 1, 1, "10\t60\t300\t40", "-1", ""),  // a line without words stays
        row(4, 1, 1, "10\t110\t300\t40", "-1", ""),
        row(5, 1, 1, "10\t110\t50\t40", "80.5", "again"),
        row(3, 2, 1, "0\t300\t10\t10", "-1", ""),  // no word: dropped
    });
    const OcrResult r = parse_tsv(out, 640, 480);
    EXPECT_EQ(r.text, "Hello world again");
    // The word with confidence -1 is left out of the page's mean: 170.5 / 2 = 85.25.
    EXPECT_FLOAT_EQ(r.confidence, (90.0f + 80.5f) / 2);
    EXPECT_EQ(r.image_width, 640u);
    EXPECT_EQ(r.image_height, 480u);
    ASSERT_EQ(r.paragraphs.size(), 1u);
    const auto& p = r.paragraphs[0];
    EXPECT_EQ(p.text, "Hello world again");
    EXPECT_FLOAT_EQ(p.confidence, (90.0f + 0.0f + 80.5f) / 3);  // the unreadable word counts as 0 here
    ASSERT_EQ(p.lines.size(), 3u);
    EXPECT_EQ(p.lines[0].text, "Hello world");
    EXPECT_EQ(p.lines[1].text, "");
    EXPECT_TRUE(p.lines[1].words.empty());
    EXPECT_EQ(p.lines[0].words[1].confidence, 0);
    // Boxes arrive as left, top, width and height and are kept as corners: 120 + 100 = 220 and 10
    // + 40 = 50.
    EXPECT_EQ(p.lines[0].words[1].x1, 220);
    EXPECT_EQ(p.lines[0].words[1].y1, 50);
    EXPECT_EQ(json::write_compact(to_json(r)).substr(0, 62),
              R"({"text":"Hello world again","confidence":85.25,"paragraphs":[{)");
}

TEST(ParseTsv, EdgeRows) {
    struct Case {
        std::string name;
        std::string text;
        std::string expected;  // the whole answer as JSON
    };
    // A row of eleven columns, a blank word and words with no open line are dropped, and a
    // paragraph left without words goes with them. The text column is the rest of the row, so a
    // tab inside it survives while the outer spaces are trimmed. In the CRLF case the line box x,
    // 1.5, +2, 1e1 reads as 0, 1.5, 2 and 10, giving corners 0, 1.5, 2 and 11.5. Without a level 3
    // row, a line opens its own paragraph and lends it its box.
    const std::vector<Case> cases = {
        {"heading only", tsv({}), R"({"text":"","confidence":0.0,"paragraphs":[],"image_width":1,"image_height":2})"},
        {"no text at all", "", R"({"text":"","confidence":0.0,"paragraphs":[],"image_width":1,"image_height":2})"},
        {"word before any line, short rows, blank word",
         tsv({row(5, 1, 1, "0\t0\t1\t1", "90", "lost"), row(3, 1, 1, "0\t0\t9\t9", "-1", ""),
              row(5, 1, 1, "0\t0\t1\t1", "90", "lost too"), "4\t1\t1\t1\t1\t1\t0\t0\t9\t9\t-1",
              row(4, 1, 1, "0\t0\t9\t9", "-1", ""), row(5, 1, 1, "0\t0\t1\t1", "95", "   ")}),
         R"({"text":"","confidence":0.0,"paragraphs":[],"image_width":1,"image_height":2})"},
        {"tab inside a word, bad numbers count as 0, CRLF",
         "heading\r\n" + row(4, 1, 1, "x\t1.5\t+2\t1e1", "-1", "") + "\r\n" +
             row(5, 1, 1, "1\t2\t3\t4", "0.1", " a\tb ") + "\r\n",
         R"({"text":"a\tb","confidence":0.1,"paragraphs":[{"text":"a\tb","confidence":0.1,"x0":0.0,"y0":1.5,"x1":2.0,)"
         R"("y1":11.5,"lines":[{"text":"a\tb","x0":0.0,"y0":1.5,"x1":2.0,"y1":11.5,"words":[{"text":"a\tb",)"
         R"("confidence":0.1,"x0":1.0,"y0":2.0,"x1":4.0,"y1":6.0}]}]}],"image_width":1,"image_height":2})"},
        {"90 and -1: paragraph 45, page 90; a new key opens a paragraph",
         tsv({row(4, 1, 1, "0\t0\t1\t1", "-1", ""), row(5, 1, 1, "0\t0\t1\t1", "90", "one"),
              row(5, 1, 1, "0\t0\t1\t1", "-1", "two"), row(4, 2, 1, "5\t5\t1\t1", "-1", ""),
              row(5, 2, 1, "0\t0\t1\t1", "nan", "three")}),
         R"({"text":"one two three","confidence":90.0,"paragraphs":[{"text":"one two","confidence":45.0,"x0":0.0,)"
         R"("y0":0.0,"x1":1.0,"y1":1.0,"lines":[{"text":"one two","x0":0.0,"y0":0.0,"x1":1.0,"y1":1.0,"words":[)"
         R"({"text":"one","confidence":90.0,"x0":0.0,"y0":0.0,"x1":1.0,"y1":1.0},{"text":"two","confidence":0.0,)"
         R"("x0":0.0,"y0":0.0,"x1":1.0,"y1":1.0}]}]},{"text":"three","confidence":0.0,"x0":5.0,"y0":5.0,"x1":6.0,)"
         R"("y1":6.0,"lines":[{"text":"three","x0":5.0,"y0":5.0,"x1":6.0,"y1":6.0,"words":[{"text":"three",)"
         R"("confidence":0.0,"x0":0.0,"y0":0.0,"x1":1.0,"y1":1.0}]}]}],"image_width":1,"image_height":2})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::write_compact(to_json(parse_tsv(c.text, 1, 2))), c.expected) << c.name;
    }
}

// A level 3 row starts a paragraph even when block and paragraph numbers repeat; were rows grouped
// by those numbers alone, a and b would share one.
TEST(ParseTsv, TwoParagraphRowsWithTheSameNumbersStayTwo) {
    const auto r = parse_tsv(tsv({row(3, 1, 1, "0\t0\t1\t1", "-1", ""), row(4, 1, 1, "0\t0\t1\t1", "-1", ""),
                                  row(5, 1, 1, "0\t0\t1\t1", "50", "a"), row(3, 1, 1, "0\t9\t1\t1", "-1", ""),
                                  row(4, 1, 1, "0\t9\t1\t1", "-1", ""), row(5, 1, 1, "0\t9\t1\t1", "50", "b")}),
                             1, 1);
    ASSERT_EQ(r.paragraphs.size(), 2u);
    EXPECT_EQ(r.paragraphs[1].y0, 9);
}

TEST(OcrWriting, FloatsInShortestForm) {
    // Printed as a double, 90.3f would read 90.30000305175781, so the digits must be the fewest
    // that give the same float back.
    EXPECT_EQ(json::write_compact(float_value(90.3f)), "90.3");
    EXPECT_EQ(json::write_compact(float_value(0.1f)), "0.1");
    EXPECT_EQ(json::write_compact(float_value(96.0f)), "96.0");
    EXPECT_EQ(json::write_compact(float_value(1.0f / 3)), "0.33333334");
    EXPECT_EQ(json::write_compact(float_value(std::numeric_limits<float>::infinity())), "null");
}

TEST(OcrChecks, LanguageCodesAndImageSignatures) {
    // A slash is fine in script/Latin but not in a/b. A plus sign joins languages on tesseract's
    // command line and a leading hyphen reads as an option, so neither may pass as a code.
    for (const char* ok : {"eng", "chi_sim", "script/Latin", "deu", "osd"}) EXPECT_TRUE(is_language_code(ok)) << ok;
    for (const char* bad : {"", "../eng", "/etc/x", "eng+deu", "script/", "a/b", "-l", "eng "}) {
        EXPECT_FALSE(is_language_code(bad)) << bad;
    }
    using namespace std::string_view_literals;
    EXPECT_TRUE(looks_like_image("\x89PNG\r\n\x1a\n...."sv));
    EXPECT_TRUE(looks_like_image("\xff\xd8\xff\xe0"sv));
    // The sv suffix keeps the zero byte; built from a plain pointer the view would end after three
    // characters.
    EXPECT_TRUE(looks_like_image("II*\0...."sv));
    EXPECT_TRUE(looks_like_image("P6\n1 1\n255\n"sv));
    // Plain text must not pass, since tesseract would read such a file as a list of image paths.
    EXPECT_FALSE(looks_like_image("/etc/passwd\n"sv));
    EXPECT_FALSE(looks_like_image(""sv));
    EXPECT_FALSE(looks_like_image("%PDF-1.4"sv));
}

using Ocr = Sandbox;

// A page of known text rendered by Ghostscript, as PNG bytes.
std::string render(const fs::path& dir, const std::string& postscript, int dpi, int width_pt, int height_pt) {
    const fs::path ps = dir / "page.ps";
    const fs::path png = dir / "page.png";
    EXPECT_TRUE(files::write_atomic(ps, postscript, {.flush = false}).has_value());
    // The page size is fixed in points and the resolution in dots per inch, so the image measures
    // points * dpi / 72 pixels: 300 points at 150 dpi give 625.
    must_run({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pnggray", "-r" + std::to_string(dpi),
              "-dDEVICEWIDTHPOINTS=" + std::to_string(width_pt), "-dDEVICEHEIGHTPOINTS=" + std::to_string(height_pt),
              "-dFIXEDMEDIA", "-sOutputFile=" + png.string(), ps.string()});
    auto bytes = files::read_all(png);
    EXPECT_TRUE(bytes.has_value());
    return bytes ? *bytes : std::string();
}

// PostScript counts upwards from the lower edge, so the text at 200 is the upper line and is read
// first.
const char* kTextPage =
    "/Helvetica findfont 28 scalefont setfont\n"
    "40 200 moveto (Quick brown foxes jump) show\n"
    "40 150 moveto (over seven lazy dogs) show\n"
    "showpage\n";

TEST_F(Ocr, RecognisesARenderedPage) {
    const std::string png = render(root(), kTextPage, 150, 400, 300);
    const std::uint32_t width = 400 * 150 / 72, height = 300 * 150 / 72;
    // White space around the base64 text is accepted; a line break inside it is refused, as a
    // later test shows.
    auto r = run_ocr("\n " + base64::encode(png) + " \n", width, height, {});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->text, "Quick brown foxes jump over seven lazy dogs");
    EXPECT_GT(r->confidence, 80);
    std::size_t words = 0;
    for (const auto& p : r->paragraphs) {
        for (const auto& l : p.lines) {
            for (const auto& w : l.words) {
                ++words;
                EXPECT_GT(w.confidence, 80) << w.text;
                EXPECT_GE(w.x0, 0);
                EXPECT_GE(w.y0, 0);
                EXPECT_LT(w.x0, w.x1);
                EXPECT_LT(w.y0, w.y1);
                EXPECT_LE(w.x1, width);
                EXPECT_LE(w.y1, height);
            }
        }
    }
    EXPECT_EQ(words, 8u);
    EXPECT_TRUE(leftovers().empty());

    // A language tesseract lacks makes it fail, and its words say why.
    auto failed = run_ocr(base64::encode(png), width, height, {"zzz"});
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("OCR failed: ")) << failed.error();
    EXPECT_NE(failed.error().find("zzz"), std::string::npos) << failed.error();
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Ocr, BlankPageAnswersNothingFound) {
    const std::string png = render(root(), "showpage\n", 100, 300, 200);
    // The rendered page is larger than 5 by 7, yet the answer repeats these numbers: the size is
    // taken from the caller and not read from the image.
    auto r = run_ocr(base64::encode(png), 5, 7, {"eng"});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(json::write_compact(to_json(*r)),
              R"({"text":"","confidence":0.0,"paragraphs":[],"image_width":5,"image_height":7})");
}

TEST_F(Ocr, RefusalsBeforeTesseractRuns) {
    // Leaves a file behind on any call, so its absence below shows that not even a --version probe
    // was made.
    fake("tesseract", "echo ran >> " + (root() / "ran").string() + "\nexit 0");
    only_fakes_on_path();
    struct Case {
        std::string image;
        std::vector<std::string> languages;
        std::string starts;
    };
    const std::string listing = base64::encode(std::string_view("/etc/hostname\n"));
    // The data URL prefix, eleven characters without padding and an inner line break each fail to
    // decode. Empty text decodes to no bytes and fails only at the image check. The last image
    // passes, which leaves the language as the reason.
    const std::vector<Case> cases = {
        {"data:image/png;base64,AAAA", {}, "Failed to decode image: "},
        {"iVBORw0KGgo", {}, "Failed to decode image: "},
        {"AA\nAA", {}, "Failed to decode image: "},
        {listing, {}, "Unsupported image format: "},
        {"", {}, "Unsupported image format: "},
        {base64::encode(std::string_view("\x89PNG\r\n\x1a\n")), {"../../tmp/x"}, "Invalid OCR language: \"../../tmp/x\""},
    };
    for (const auto& c : cases) {
        auto r = run_ocr(c.image, 1, 1, c.languages);
        ASSERT_FALSE(r.has_value()) << c.image;
        EXPECT_TRUE(r.error().starts_with(c.starts)) << r.error();
    }
    EXPECT_FALSE(fs::exists(root() / "ran"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Ocr, ProgramFailuresAndArguments) {
    only_fakes_on_path();
    const std::string png = base64::encode(std::string_view("\x89PNG\r\n\x1a\nrest"));
    auto missing = run_ocr(png, 1, 1, {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Could not run OCR using tesseract: No such file or directory");

    // Forgets the earlier lookup before the new places are set, so that the app prefix with its
    // tessdata folder is used.
    reset_lookup_for_testing();
    set_lookup_places({.executable = root() / "exe" / "prog", .app_prefix = root() / "app"});
    fs::create_directories(root() / "app" / "share" / "tessdata");
    const fs::path args = root() / "args";
    // Records its arguments and TESSDATA_PREFIX, then writes output when asked to.
    fake("tesseract",
         "[ \"$1\" = --version ] && exit 0\n"
         "printf '%s\\n' \"$@\" \"$TESSDATA_PREFIX\" > " + args.string() + "\n"
         "case \"$4\" in fail) exit 3;; quiet) exit 2;; bad) printf '\\377' > \"$2.tsv\"; exit 0;; none) exit 0;; esac\n"
         "printf 'h\\n4\\t1\\t1\\t1\\t1\\t0\\t1\\t2\\t3\\t4\\t-1\\t\\n5\\t1\\t1\\t1\\t1\\t1\\t1\\t2\\t3\\t4\\t96.5\\tword\\n' > \"$2.tsv\"");
    // Answering --version with 0 gets the script chosen as tesseract. In the real run $2 is the
    // output name without extension, so the script writes $2.tsv, where run_ocr looks for it.
    auto ok = run_ocr(png, 3, 4, {"deu", "eng"});
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->text, "word");
    auto lines = files::read_all(args);
    ASSERT_TRUE(lines.has_value());
    const auto got = text::split_lines(*lines);
    // Seven arguments, with TESSDATA_PREFIX on the last line. Languages are joined by a plus sign
    // in the order given.
    ASSERT_EQ(got.size(), 8u);
    EXPECT_TRUE(got[0].ends_with("/page.png"));
    EXPECT_TRUE(got[1].ends_with("/page"));
    EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.begin() + 7),
              (std::vector<std::string>{"-l", "deu+eng", "--psm", "3", "tsv"}));
    EXPECT_EQ(got[7], (root() / "app" / "share" / "tessdata").string());

    // The remembered choice is the bare name, so replacing the script is enough to change what
    // runs; no new lookup is needed.
    fake("tesseract", "[ \"$1\" = --version ] && exit 0\necho '  bad language  ' >&2\nexit 1");
    EXPECT_EQ(run_ocr(png, 1, 1, {}).error(), "OCR failed: bad language");
    fake("tesseract", "[ \"$1\" = --version ] && exit 0\nexit 1");
    EXPECT_EQ(run_ocr(png, 1, 1, {}).error(), "OCR failed: ");
    // Status 0 is not enough: the output file must exist, and in the next case its byte 0xFF makes
    // it invalid UTF-8, which is reported as a read failure too.
    fake("tesseract", "[ \"$1\" = --version ] && exit 0\nexit 0");
    EXPECT_TRUE(run_ocr(png, 1, 1, {}).error().starts_with("Failed to read OCR output: "));
    fake("tesseract", "[ \"$1\" = --version ] && exit 0\nprintf 'h\\n\\377\\n' > \"$2.tsv\"");
    EXPECT_TRUE(run_ocr(png, 1, 1, {}).error().starts_with("Failed to read OCR output: "));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Ocr, ListsLanguages) {
    // The real tesseract knows English.
    auto real = list_ocr_languages();
    EXPECT_NE(std::find(real.begin(), real.end(), "eng"), real.end());

    only_fakes_on_path();
    reset_lookup_for_testing();
    set_lookup_places({.executable = root() / "exe" / "prog", .app_prefix = root() / "app"});
    EXPECT_TRUE(list_ocr_languages().empty()) << "no tesseract";
    // The heading line is skipped, carriage returns and outer spaces are trimmed and the blank
    // line is dropped.
    fake("tesseract", "[ \"$1\" = --version ] && exit 0\nprintf 'List of available languages (2):\\r\\neng\\r\\n\\n  deu  \\n'");
    EXPECT_EQ(list_ocr_languages(), (std::vector<std::string>{"eng", "deu"}));
    fake("tesseract", "[ \"$1\" = --version ] && exit 0\necho heading; echo eng; exit 1");
    EXPECT_TRUE(list_ocr_languages().empty());
}

}  // namespace
}  // namespace brevane::external::testing
