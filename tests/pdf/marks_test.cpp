// The page-content edit session on pages made for the purpose, checked by rendering the
// pages with pdftoppm and reading their words back with pdftotext.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "src/pdf/document.hpp"
#include "src/pdf/mark_session.hpp"
#include <qpdf/QPDF.hh>
#include "tests/pdf/fixtures.hpp"

namespace brevane::pdf {
namespace {

using testing::Bytes;
using testing::RawObject;

// Four fonts whose widths come from four places. F1 gives none, so Helvetica's standard metrics
// apply; F2 has /Widths starting at code 65 (A is 500, B is 600); F3 has /W starting at CID 1
// (250, then 750); F4 is a Type 3 font whose glyph is drawn by object 70 and whose matrix scales
// by 0.01.
const std::string kFonts =
    "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    " /F2 << /Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar 65 /Widths [500 600] >>"
    " /F3 << /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /DescendantFonts [<< /Type /Font"
    " /Subtype /CIDFontType2 /BaseFont /Foo /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
    " /DW 1000 /W [1 [250 750]] >>] >>"
    " /F4 << /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 0 100 100]"
    " /CharProcs << /a 70 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97"
    " /Widths [50] /Resources << >> >> >>";

// Pages of 200 x 200 points; page i's content is contents[i]. Object 5 is the shared
// resource dictionary unless a page's resources are given.
Bytes document(const std::vector<std::string>& contents, const std::vector<RawObject>& extra = {},
               const std::string& resources = "5 0 R") {
    std::vector<RawObject> objs;
    std::string kids;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        // Pages are numbered from 10 and their contents from 30, so at most 20 pages fit before a
        // page number meets a content number. Objects passed in extra must also keep clear of 1,
        // 2, 5, 60 to 62 and 70.
        int page = 10 + static_cast<int>(i), content = 30 + static_cast<int>(i);
        kids += std::to_string(page) + " 0 R ";
        objs.push_back({page, 0,
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + resources +
                            " /Contents " + std::to_string(content) + " 0 R >>"});
        objs.push_back({content, 0, testing::stream_body("", contents[i])});
    }
    objs.push_back({1, 0, "<< /Type /Catalog /Pages 2 0 R >>"});
    // The page tree node is written after the loop because it needs the finished list of kids.
    objs.push_back({2, 0, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>"});
    // Sh1 runs from red at x = 0 to blue at x = 50. It has no /Extend, so it paints nothing beyond
    // those two ends, at whatever height.
    objs.push_back({5, 0,
                    "<< " + kFonts +
                        " /XObject << /Im1 60 0 R /Fm1 61 0 R /Fm2 62 0 R >> /Shading << /Sh1 << /ShadingType 2"
                        " /ColorSpace /DeviceRGB /Coords [0 0 50 0] /Function << /FunctionType 2 /Domain [0 1]"
                        " /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> >>"});
    // Im1 is one green pixel. The length 3 is given because the data starts with a zero byte,
    // which would otherwise end the string at once.
    objs.push_back({60, 0,
                    testing::stream_body("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB"
                                         " /BitsPerComponent 8",
                                         std::string("\x00\xff\x00", 3))});
    // Fm1 paints a blue square with operations 0 to 2 and a magenta one with 3 to 5; the form
    // edits below use these numbers.
    objs.push_back({61, 0,
                    testing::stream_body("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << >>",
                                         "0 0 1 rg 60 60 20 20 re f 1 0 1 rg 90 60 20 20 re f")});
    // Fm2 moves its content twice: the inner cm by (1, 1) and then its own /Matrix by (0, 5). Its
    // 5-point square therefore lands at [1, 6, 6, 11] when the page adds nothing.
    objs.push_back({62, 0,
                    testing::stream_body("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Matrix [1 0 0 1 0 5]"
                                         " /Resources << >>",
                                         "q 1 0 0 1 1 1 cm 0 g 0 0 5 5 re f Q")});
    objs.push_back({70, 0, testing::stream_body("", "50 0 0 0 100 100 d1 0 0 100 100 re f")});
    for (const auto& e : extra) objs.push_back(e);
    return testing::raw_pdf(objs, "1 0 R");
}

// Opens a document and calls the command functions directly, without a dispatcher. The id is kept,
// so a read after an edit sees the edited document. Each Session owns its MarkSession, which lets
// two of them be open in one test although a MarkSession drops its first document when a second is
// opened.
struct Session {
    MarkSession marks;
    std::string id;

    // A constructor cannot use ASSERT, which returns from the function. A failed open is recorded
    // by EXPECT and leaves id empty.
    explicit Session(const Bytes& pdf) {
        auto r = open_mark_session_command(marks, base64::encode(std::span<const std::uint8_t>(pdf)));
        EXPECT_TRUE(r.has_value());
        if (r) id = json::parse(r->json)->as_string();
    }
    // Returns the parsed answer. A failure is recorded with its error text and gives a default
    // value, so the test goes on.
    json::Value read(std::size_t page = 0) {
        auto r = read_page_marks_command(marks, id, page);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().as_string());
        return r ? *json::parse(r->json) : json::Value();
    }
    // An empty string means that the read worked, so comparing with "" checks for success.
    std::string read_error(std::size_t page = 0) {
        auto r = read_page_marks_command(marks, id, page);
        return r ? "" : r.error().as_string();
    }
    // Errors from parsing the edits and from the command come back the same way, as text, so a
    // refusal can be compared wherever it arises. On success the result is the whole saved
    // document. edits_json must itself be valid JSON, since the parse result is dereferenced
    // unchecked.
    std::expected<Bytes, std::string> edit(const std::string& edits_json, std::size_t page = 0,
                                           StreamIdArg stream = std::nullopt) {
        auto edits = marks::PageEdits::from_json(*json::parse(edits_json));
        if (!edits) return std::unexpected(edits.error());
        auto r = edit_page_marks_command(marks, id, page, edits->edits, stream);
        if (!r) return std::unexpected(r.error().as_string());
        EXPECT_EQ(r->form, shell::Answer::Form::Raw);
        return r->bytes;
    }
};

// The reference points into v, so v has to outlive it. Passing s.read() directly works only within
// one full expression.
const json::Value& objects(const json::Value& v) { return *v.find("objects"); }
std::string kind(const json::Value& m) { return m.find("kind")->as_string(); }
// The index runs from 0 to 3 for left, bottom, right and top in page points.
double bbox(const json::Value& m, int i) { return m.find("bbox")->as_array()[i].as_double(); }
std::size_t op_end(const json::Value& m) { return m.find("op_end")->as_unsigned(); }

// Each channel may be off by up to 40, so {215, 40, 40} still counts as red while {214, 0, 0} does
// not.
bool near(std::array<int, 3> px, std::array<int, 3> want) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(px[i] - want[i]) > 40) return false;
    return true;
}
constexpr std::array<int, 3> kWhite{255, 255, 255}, kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0};

// Pixel (x, y) in PDF points of a 200-point page rendered at 72 dpi.
std::array<int, 3> at(const testing::Raster& r, double x, double y) {
    // PDF counts y upwards and the raster counts rows downwards: the point (30, 140) is column 30,
    // row 60. y must be above 0, as 0 would give row 200, one past the last.
    return r.at(static_cast<int>(x), static_cast<int>(200 - y));
}

// Every pixel outside the box [x0, y0, x1, y1] (points, with a margin) is unchanged.
void same_outside(const testing::Raster& a, const testing::Raster& b, std::vector<std::array<double, 4>> boxes) {
    // ASSERT leaves only this helper; the calling test carries on after the failure.
    ASSERT_EQ(a.width, b.width);
    int differing = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            // Pixels are judged by their centres, turned back into PDF points: the first pixel of
            // the top row is (0.5, 199.5).
            double px = x + 0.5, py = 200 - (y + 0.5);
            bool inside = false;
            // Each box grows by 2 points on every side, so [10, 10, 50, 50] excuses 8 to 52 and
            // leaves room for blurred edges. With no boxes the two pages must match completely.
            for (auto& bx : boxes)
                inside |= px >= bx[0] - 2 && px <= bx[2] + 2 && py >= bx[1] - 2 && py <= bx[3] + 2;
            // This comparison is exact, unlike near(): even a slight change of shade outside the
            // boxes counts.
            if (!inside && a.at(x, y) != b.at(x, y)) ++differing;
        }
    EXPECT_EQ(differing, 0);
}

// --- reading ------------------------------------------------------------------------

const std::string kEveryKind =
    "q 2 0 0 2 10 10 cm 1 0 0 rg 0 0 10 10 re f Q\n"   // 0-5: filled square [10,10,30,30]
    "5 w 20 100 m 80 100 l S\n"                        // 6-9: stroked line
    "q 100 100 50 50 re W n 0 1 0 rg 0 0 200 200 re f Q\n"  // 10-17: clipped fill
    "q 40 0 0 40 150 10 cm /Im1 Do Q\n"                // 18-21: image
    "q 10 0 0 10 5 150 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q\n"  // 22-25: inline image
    "q 0 0 50 50 re W n /Sh1 sh Q\n"                    // 26-31: shading
    "/Fm1 Do\n"                                         // 32: form drawn once
    "q 1 0 0 1 100 0 cm /Fm2 Do Q /Fm2 Do\n"           // 33-37: form drawn twice
    "BT /F1 10 Tf 20 180 Td (Hello) Tj ET\n"            // 38-42: standard font
    "BT /F2 10 Tf 20 170 Td (AB) Tj ET\n"               // 43-47: /Widths
    "BT /F3 10 Tf 20 160 Td <00010002> Tj ET\n"          // 48-52: /W
    "BT /F4 10 Tf 20 150 Td (aa) Tj ET\n"               // 53-57: type 3
    "BT /F1 10 Tf 2 0 0 2 100 180 Tm [(Hel) 1000 (lo)] TJ ET\n";  // 58-62: TJ and Tm

TEST(MarkSessionRead, EveryMarkKindWithItsBoxAndOperations) {
    Session s(document({kEveryKind}));
    auto v = s.read();
    const auto& objs = objects(v).as_array();
    std::vector<std::string> kinds;
    for (const auto& o : objs) kinds.push_back(kind(o));
    // Marks come in drawing order, and forms are opened up: Fm1 gives two paths, and Fm2 gives one
    // for each of its two draws. Paths that only clip (W n) are not listed, and the Type 3 text is
    // one text mark, not the squares its glyphs paint.
    EXPECT_EQ(kinds, (std::vector<std::string>{"path", "path", "path", "image", "image", "shading", "path", "path",
                                               "path", "path", "text", "text", "text", "text", "text"}));
    // The checks below index up to 14, so a wrong count has to end the test here.
    ASSERT_EQ(objs.size(), 15u);
    struct Want {
        std::size_t index, op_start, op_end;
        double box[4];
    };
    // Operation numbers count within the stream that holds the mark, which is why rows 6, 8 and 9
    // start again from low numbers. Row 0 is a 10-point square doubled and moved by 10, so 10 to
    // 30. Row 1 grows by 2.5, half of the width 5. Row 2 keeps its full size although a clip cuts
    // it, whereas the shading in row 5 has no size but its clip.
    const Want wants[] = {
        {0, 3, 4, {10, 10, 30, 30}},        // cm under q
        {1, 7, 9, {17.5, 97.5, 82.5, 102.5}},  // widened by half the line width
        {2, 15, 16, {0, 0, 200, 200}},
        {3, 20, 20, {150, 10, 190, 50}},
        {4, 24, 24, {5, 150, 15, 160}},
        {5, 30, 30, {0, 0, 50, 50}},        // the shading fills its clip
        {6, 1, 2, {60, 60, 80, 80}},        // inside Fm1
        {8, 3, 4, {101, 6, 106, 11}},       // Fm2 under the outer cm, its own matrix and cm
        {9, 3, 4, {1, 6, 6, 11}},
    };
    for (const auto& w : wants) {
        SCOPED_TRACE(w.index);
        const auto& m = objs[w.index];
        EXPECT_EQ(m.find("op_start")->as_unsigned(), w.op_start);
        EXPECT_EQ(op_end(m), w.op_end);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(bbox(m, i), w.box[i], 0.01) << i;
    }
    // A stroked line is not filled, and clipped is set only where a W came before within the same
    // q.
    EXPECT_TRUE(objs[0].find("filled")->as_bool());
    EXPECT_FALSE(objs[1].find("filled")->as_bool());
    EXPECT_FALSE(objs[1].find("clipped")->as_bool());
    EXPECT_TRUE(objs[2].find("clipped")->as_bool());
    EXPECT_EQ(objs[3].find("xobject")->as_string(), "Im1");
    // An inline image has no resource name, so the field is null.
    EXPECT_TRUE(objs[4].find("xobject")->is_null());
    // The outline is in page space: the line's two points.
    const auto& outline = objs[1].find("outline")->as_array();
    // One subpath, and without the stroke width that was added to the box: it starts at 20, not at
    // 17.5.
    ASSERT_EQ(outline.size(), 1u);
    EXPECT_EQ(json::write_compact(outline[0]), "[[20.0,100.0],[80.0,100.0]]");
    // Forms: stream ids, in_form, shared only for the one drawn twice.
    EXPECT_TRUE(objs[0].find("stream_id")->is_null());
    // The id is the form's object number and generation. Marks in the page's own content have null
    // instead.
    EXPECT_EQ(json::write_compact(*objs[6].find("stream_id")), "[61,0]");
    EXPECT_FALSE(objs[6].find("shared")->as_bool());
    EXPECT_TRUE(objs[6].find("in_form")->as_bool());
    EXPECT_EQ(json::write_compact(*objs[8].find("stream_id")), "[62,0]");
    EXPECT_TRUE(objs[8].find("shared")->as_bool());
    EXPECT_TRUE(objs[9].find("shared")->as_bool());
    // The three shifts add up: (100, 0) from the page, (0, 5) from the form's matrix and (1, 1)
    // from the cm inside it give (101, 6).
    EXPECT_EQ(json::write_compact(*objs[8].find("ctm")), "[1.0,0.0,0.0,1.0,101.0,6.0]");

    // Text widths from each kind of font metrics.
    struct Text {
        std::size_t index;
        double x0, x1, y0, y1;
    };
    // Each row holds the left and right edge, then bottom and top, where -1 leaves the height
    // unchecked. "Hello" is 722 + 556 + 222 + 222 + 556 = 2278 per mille, or 22.78 at size 10. In
    // the last row "Hel" is 15 wide, doubled by Tm to 30. The 1000 in TJ then steps back 20 to x =
    // 110, and "lo" ends at 125.56, short of 130.
    const Text texts[] = {
        {10, 20, 20 + 22.78, 180 - 2.18, 180 + 7.29},  // Helvetica: H e l l o
        {11, 20, 31, -1, -1},                          // 500 + 600 per mille at 10
        {12, 20, 30, -1, -1},                          // 250 + 750 from /W
        {13, 20, 30, 150, 160},                        // 2 x 50 glyph units of 0.01 at 10, box 0..100
        {14, 100, 130, -1, -1},  // "Hel" reaches furthest; TJ moves "lo" back over it
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.index);
        const auto& m = objs[t.index];
        EXPECT_NEAR(bbox(m, 0), t.x0, 0.01);
        EXPECT_NEAR(bbox(m, 2), t.x1, 0.01);
        if (t.y0 >= 0) {
            EXPECT_NEAR(bbox(m, 1), t.y0, 0.01);
            EXPECT_NEAR(bbox(m, 3), t.y1, 0.01);
        }
        // Text is shown by a single operator, so its range starts and ends on the same operation.
        EXPECT_EQ(m.find("op_start")->as_unsigned(), op_end(m));
    }
    // The matrix holds the position set by Td or Tm, not the font size: Td alone gives a scale of
    // 1, while the last line has the 2 from its Tm.
    EXPECT_EQ(json::write_compact(*objs[10].find("text_matrix")), "[1.0,0.0,0.0,1.0,20.0,180.0]");
    EXPECT_EQ(json::write_compact(*objs[14].find("text_matrix")), "[2.0,0.0,0.0,2.0,100.0,180.0]");
    EXPECT_TRUE(objs[0].find("text_matrix")->is_null());
    EXPECT_FALSE(objs[0].find("protected")->as_bool());
    EXPECT_EQ(v.find("stats")->find("painted_objects")->as_unsigned(), 15u);
    EXPECT_FALSE(v.find("stats")->find("too_many_marks")->as_bool());
}

TEST(MarkSessionRead, CompressedStreamsReadTheSame) {
    Bytes pdf = document({kEveryKind});
    // The same document is opened twice, once plain and once with its streams compressed. Both
    // sessions stay open for the comparison.
    Session plain(pdf), packed(testing::qpdf_compressed(pdf));
    auto a = plain.read(), b = packed.read();
    ASSERT_EQ(objects(a).as_array().size(), objects(b).as_array().size());
    for (std::size_t i = 0; i < objects(a).as_array().size(); ++i) {
        const auto &x = objects(a).as_array()[i], &y = objects(b).as_array()[i];
        EXPECT_EQ(json::write_compact(*x.find("bbox")), json::write_compact(*y.find("bbox"))) << i;
        // Edits address marks by these numbers, so they must not depend on how a stream is stored.
        EXPECT_EQ(op_end(x), op_end(y)) << i;
    }
}

TEST(MarkSessionRead, TextBoxesAgreeWithAnotherReaderOnGhostscriptOutput) {
    // Ghostscript embeds its own font programs and widths.
    Bytes pdf = testing::gs_pages(1);
    Session s(pdf);
    auto v = s.read();
    // The starting values lie far outside the page, so the first text mark replaces both.
    double x0 = 1e9, x1 = -1e9;
    for (const auto& m : objects(v).as_array())
        if (kind(m) == "text") {
            x0 = std::min(x0, bbox(m, 0));
            x1 = std::max(x1, bbox(m, 2));
        }
    auto words = testing::word_boxes(pdf, 1);
    ASSERT_FALSE(words.empty());
    double w0 = 1e9, w1 = -1e9;
    // Only the outermost edges are compared, because one text operator need not hold exactly one
    // word.
    for (const auto& w : words) {
        w0 = std::min(w0, w.x0);
        w1 = std::max(w1, w.x1);
    }
    // Two readers may round and measure differently, so one point of difference is allowed.
    EXPECT_NEAR(x0, w0, 1.0);
    EXPECT_NEAR(x1, w1, 1.0);
}

TEST(MarkSessionRead, StopsListingAfterFifteenThousandMarks) {
    std::string content;
    for (int i = 0; i < 15005; ++i) content += "0 0 1 1 re f\n";
    Session s(document({content}));
    auto v = s.read();
    // The list stops at 15,000, but counting goes on: painted_objects still reports all 15,005,
    // and too_many_marks tells the caller that the list is cut.
    EXPECT_EQ(objects(v).as_array().size(), 15000u);
    EXPECT_EQ(v.find("stats")->find("painted_objects")->as_unsigned(), 15005u);
    EXPECT_TRUE(v.find("stats")->find("too_many_marks")->as_bool());
}

TEST(MarkSessionRead, FormsDrawingFormsOverAndOverStopInTime) {
    // Ten draws of the next form on each of eight levels: 10^8 squares.
    std::vector<RawObject> forms;
    std::string draws;
    for (int i = 0; i < 10; ++i) draws += "/N Do ";
    for (int level = 0; level < 8; ++level) {
        // Forms 80 to 87 are chained through the name /N. Levels 0 to 6 draw the next form ten
        // times, and level 7 paints one square, so a single /Deep Do leads to 10^7 of them. Level
        // 7 names an object 88 that does not exist, but never draws it.
        int self = 80 + level, next = self + 1;
        std::string body = level == 7 ? "0 0 1 1 re f" : draws;
        forms.push_back({self, 0,
                         testing::stream_body("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject"
                                              " << /N " + std::to_string(next) + " 0 R >> >>",
                                              body)});
    }
    // /Deep is not in the shared dictionary, so the page brings its own resources in place of
    // object 5.
    Bytes pdf = document({"/Deep Do"}, forms, "<< /XObject << /Deep 80 0 R >> >>");
    Session s(pdf);
    auto v = s.read();
    EXPECT_TRUE(v.find("stats")->find("too_many_marks")->as_bool());
    // The list is filled to its limit and no further. The painted count is left unchecked here, as
    // the walk may end before all squares are met.
    EXPECT_EQ(objects(v).as_array().size(), 15000u);
}

TEST(MarkSessionRead, DamagedContentAndSessionErrors) {
    struct Case {
        const char* content;
        std::size_t marks;  // when readable
        const char* error;  // start of the error text otherwise
    };
    // With a null error the content must be readable and give that many marks. Otherwise marks is
    // ignored and the error must begin with the given text. "0 0 10 10 re f " is 15 bytes long, so
    // the unclosed string starts at byte 15.
    const Case cases[] = {
        {"0 0 10 10 re f Q Q Q q", 1, nullptr},                  // unbalanced Q and q
        {"0 0 10 10 re f 1 2 foo bar /Nope Do /F9 10 Tf", 1, nullptr},  // unknown operators, missing resources
        {"BT /F9 10 Tf (x) Tj ET", 1, nullptr},                  // a missing font still shows text
        {"0 0 10 10 re f (unterminated", 0, "Could not read page content: unterminated string at byte 15"},
        // Read as viewers draw them: the open array and what it swallowed are left out.
        {"[1 2 re", 0, nullptr},
        {"0 0 10 10 re f [1 2 re f", 1, nullptr},
        {"0 0 10 10 re f /Dict << /A 1", 1, nullptr},
        {"0 0 10 10 re f BI /W 1 /H 1 /BPC 8 /CS /G ID \x7f", 2, nullptr},  // an inline image without EI
        {"0 0 10 10 re f [ (a) 1 Tj ] TJ", 2, nullptr},  // the word is an element; the text shows
        {"0 0 10 10 re f ) x", 0, "Could not read page content: unexpected \")\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Session s(document({c.content}));
        if (!c.error) {
            EXPECT_EQ(objects(s.read()).as_array().size(), c.marks);
        } else {
            // rfind with position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(s.read_error().rfind(c.error, 0), 0u) << s.read_error();
        }
    }
    Session s(document({"0 0 10 10 re f"}));
    // Pages are passed counting from 0 and named in messages counting from 1: index 1 is "Page 2".
    EXPECT_EQ(s.read_error(1), "Page 2 is not in this document.");
    // An id that was never given out gets the same answer as one that has been closed.
    auto other = read_page_marks_command(s.marks, "another-session", 0);
    EXPECT_EQ(other.error().as_string(), kSessionClosed);
    // Closing an unknown id is not an error, so a late or repeated close does no harm.
    EXPECT_TRUE(close_mark_session_command(s.marks, "another-session").has_value());
    EXPECT_EQ(s.read_error(), "");  // closing another id leaves this one open
    EXPECT_TRUE(close_mark_session_command(s.marks, s.id).has_value());
    EXPECT_EQ(s.read_error(), kSessionClosed);
}

TEST(MarkSessionLifecycle, OpenRestoreAndUnusable) {
    // A bare MarkSession instead of the Session helper, because this test needs an open that fails
    // and several ids on one object.
    MarkSession m;
    auto bad = open_mark_session_command(m, base64::encode(std::string_view("not a pdf at all")));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().as_string().rfind("Failed to load PDF: ", 0), 0u);

    Bytes one = document({"0 0 10 10 re f"}), two = document({"0 0 10 10 re f 20 20 5 5 re f"});
    // Blanks and line breaks around the base64 text must be accepted.
    auto opened = open_mark_session_command(m, "  \n" + base64::encode(std::span<const std::uint8_t>(one)) + "\n");
    ASSERT_TRUE(opened.has_value());
    std::string id = json::parse(opened->json)->as_string();
    // The id has the shape of a random UUID: 36 characters with the version digit 4 at index 14.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    // Restoring keeps the id and holds the new bytes; bad bytes leave the held ones.
    EXPECT_FALSE(restore_mark_session_command(m, id, base64::encode(std::string_view("junk"))).has_value());
    // One mark shows that the first document is still held after the failed restore; the second
    // document has two.
    EXPECT_EQ(json::parse(read_page_marks_command(m, id, 0)->json)->find("objects")->as_array().size(), 1u);
    auto restored = restore_mark_session_command(m, id, base64::encode(std::span<const std::uint8_t>(two)));
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->json, "null");
    EXPECT_EQ(json::parse(read_page_marks_command(m, id, 0)->json)->find("objects")->as_array().size(), 2u);
    // A second open drops the first session.
    auto again = open_mark_session_command(m, base64::encode(std::span<const std::uint8_t>(one)));
    std::string id2 = json::parse(again->json)->as_string();
    EXPECT_NE(id2, id);
    // The old id answers as closed although nobody closed it: a MarkSession holds one document at
    // a time.
    EXPECT_EQ(read_page_marks_command(m, id, 0).error().as_string(), kSessionClosed);

    // From here on even the right id is refused, with a different error from a closed session, and
    // so is an edit with an empty list.
    poison_for_test(m);
    EXPECT_EQ(read_page_marks_command(m, id2, 0).error().as_string(), kSessionUnusable);
    EXPECT_EQ(edit_page_marks_command(m, id2, 0, {}, std::nullopt).error().as_string(), kSessionUnusable);
    // Opening a document again gives a usable session.
    auto fresh = open_mark_session_command(m, base64::encode(std::span<const std::uint8_t>(one)));
    ASSERT_TRUE(fresh.has_value());
    EXPECT_TRUE(read_page_marks_command(m, json::parse(fresh->json)->as_string(), 0).has_value());
}

// --- editing ------------------------------------------------------------------------

const std::string kEditPage =
    "1 0 0 rg 10 10 40 40 re f\n"          // 0-2 red square
    "0 0 1 rg 120 10 40 40 re f\n"         // 3-5 blue square
    "q 40 0 0 40 10 120 cm /Im1 Do Q\n"    // 6-9 green picture
    "0 g BT /F1 20 Tf 10 80 Td (AB) Tj ( CD) Tj ET\n"  // 10 g, 11 BT, 12 Tf, 13 Td, 14 AB, 15 CD, 16 ET
    "q 10 0 0 10 150 150 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q\n";  // 17 q 18 cm 19 BI 20 Q

// Finds the nth word with this text, counting from 0 in list order, or null when there are fewer.
// nth goes down only on a match, since && skips it otherwise. The pointer leads into words, so
// that vector must stay alive.
const testing::WordBox* word(const std::vector<testing::WordBox>& words, const std::string& text, int nth = 0) {
    for (const auto& w : words)
        if (w.text == text && nth-- == 0) return &w;
    return nullptr;
}

TEST(MarkSessionEdit, DeleteMoveAndDuplicateChangeOnlyTheirPixels) {
    Bytes pdf = document({kEditPage});
    auto before = testing::render_page(pdf, 1);
    // The colours are checked before any edit; otherwise a white pixel later on would not prove
    // that something was removed.
    ASSERT_TRUE(near(at(before, 30, 30), kRed));
    ASSERT_TRUE(near(at(before, 30, 140), kGreen));

    {  // delete the red square
        // Each block opens the original again, so the edits do not build on one another and before
        // stays the right page to compare with.
        Session s(pdf);
        auto out = s.edit(R"([{"kind":"delete","op_end":2}])");
        ASSERT_TRUE(out) << out.error();
        auto after = testing::render_page(*out, 1);
        EXPECT_TRUE(near(at(after, 30, 30), kWhite));
        same_outside(before, after, {{10, 10, 50, 50}});
        EXPECT_EQ(testing::qpdf_check(*out).exit_code, 0);
    }
    {  // move the picture 100 points right
        Session s(pdf);
        // The matrix works in page space, not in the picture's own: under the cm that scales by
        // 40, a shift of 100 still moves the picture by 100 points, from 10 to 110. A null ctm is
        // accepted.
        auto out = s.edit(R"([{"kind":"transform","op_start":8,"op_end":8,"matrix":[1,0,0,1,100,0],"ctm":null}])");
        ASSERT_TRUE(out) << out.error();
        auto after = testing::render_page(*out, 1);
        EXPECT_TRUE(near(at(after, 30, 140), kWhite));
        EXPECT_TRUE(near(at(after, 130, 140), kGreen));
        same_outside(before, after, {{10, 120, 50, 160}, {110, 120, 150, 160}});
    }
    {  // duplicate the blue square 50 points up, with the ctm the page was told
        Session s(pdf);
        auto out = s.edit(
            R"([{"kind":"duplicate","op_start":4,"op_end":5,"matrix":[1,0,0,1,0,50],"ctm":[1,0,0,1,0,0]}])");
        ASSERT_TRUE(out) << out.error();
        auto after = testing::render_page(*out, 1);
        EXPECT_TRUE(near(at(after, 140, 30), kBlue));
        EXPECT_TRUE(near(at(after, 140, 80), kBlue));
        // Only the area of the copy is excused, so the original square must stay exactly as it
        // was.
        same_outside(before, after, {{120, 60, 160, 100}});
        // The session holds the change: the page now has one more mark.
        EXPECT_EQ(objects(s.read()).as_array().size(), 7u);
    }
    {  // scale the red square about its corner: the transform a resize sends
        Session s(pdf);
        // The matrix halves and then adds 5: 10 stays at 10 and 50 becomes 30. The lower left
        // corner holds still, and (40, 40) falls outside the smaller square.
        auto out = s.edit(R"([{"kind":"transform","op_start":1,"op_end":2,"matrix":[0.5,0,0,0.5,5,5],"ctm":null}])");
        ASSERT_TRUE(out) << out.error();
        auto after = testing::render_page(*out, 1);
        EXPECT_TRUE(near(at(after, 15, 15), kRed));
        EXPECT_TRUE(near(at(after, 40, 40), kWhite));
    }
}

TEST(MarkSessionEdit, TextMovesCopiesAndDeletesKeepTheRestOfTheLine) {
    Bytes pdf = document({kEditPage});
    auto words = testing::word_boxes(pdf, 1);
    // Both pointers lead into words, which lives to the end of the test, and give the original
    // places that all three blocks compare with.
    const auto* ab = word(words, "AB");
    const auto* cd = word(words, "CD");
    ASSERT_TRUE(ab && cd);
    {
        Session s(pdf);
        auto out = s.edit(R"([{"kind":"movetext","op_end":14,"dx":0,"dy":50}])");
        ASSERT_TRUE(out) << out.error();
        auto moved = testing::word_boxes(*out, 1);
        ASSERT_TRUE(word(moved, "AB") && word(moved, "CD"));
        // dy counts upwards in PDF points while the word boxes count y downwards, so 50 up makes
        // y0 smaller by 50.
        EXPECT_NEAR(word(moved, "AB")->y0, ab->y0 - 50, 0.5);
        EXPECT_NEAR(word(moved, "AB")->x0, ab->x0, 0.5);
        // CD follows AB in the same text object and has no position of its own. It stays in place
        // only if the edit still moves the text position on by the width of AB.
        EXPECT_NEAR(word(moved, "CD")->x0, cd->x0, 0.5);
        EXPECT_NEAR(word(moved, "CD")->y0, cd->y0, 0.5);
    }
    {
        Session s(pdf);
        auto out = s.edit(R"([{"kind":"copytext","op_end":14,"dx":5,"dy":-40}])");
        ASSERT_TRUE(out) << out.error();
        auto copied = testing::word_boxes(*out, 1);
        // The original is the first AB in the list and the copy, 40 points lower, the second.
        const auto* second = word(copied, "AB", 1);
        ASSERT_TRUE(word(copied, "AB") && second);
        EXPECT_NEAR(second->y0, ab->y0 + 40, 0.5);
        EXPECT_NEAR(second->x0, ab->x0 + 5, 0.5);
        EXPECT_NEAR(word(copied, "CD")->x0, cd->x0, 0.5);
    }
    {
        Session s(pdf);
        auto out = s.edit(R"([{"kind":"delete","op_end":14}])");
        ASSERT_TRUE(out) << out.error();
        auto left = testing::word_boxes(*out, 1);
        EXPECT_EQ(word(left, "AB"), nullptr);
        ASSERT_TRUE(word(left, "CD"));
        // Deleting AB leaves a gap: CD must not slide left into the free space.
        EXPECT_NEAR(word(left, "CD")->x0, cd->x0, 0.5);
    }
}

TEST(MarkSessionEdit, NextLineShowsMoveLikeTheirPlainForm) {
    // ops: 0 BT, 1 Tf, 2 TL, 3 Td, 4 Tj, 5 ', 6 ", 7 Tj, 8 ET
    Bytes pdf = document({"BT /F1 20 Tf 24 TL 10 150 Td (AB) Tj (CD) ' 1 0.5 (EF) \" ( GH) Tj ET"});
    auto words = testing::word_boxes(pdf, 1);
    ASSERT_TRUE(word(words, "CD") && word(words, "EF") && word(words, "GH"));
    // Operation 5 (') steps to the next line and shows CD; operation 6 (") also sets word and
    // character spacing before it shows EF. GH comes after both without a position of its own, so
    // a move that lost the line step or the spacing would shift it.
    for (int op : {5, 6}) {
        SCOPED_TRACE(op);
        Session s(pdf);
        auto out = s.edit(R"([{"kind":"movetext","op_end":)" + std::to_string(op) + R"(,"dx":40,"dy":0}])");
        ASSERT_TRUE(out) << out.error();
        auto moved = testing::word_boxes(*out, 1);
        const char* name = op == 5 ? "CD" : "EF";
        ASSERT_TRUE(word(moved, name) && word(moved, "GH"));
        EXPECT_NEAR(word(moved, name)->x0, word(words, name)->x0 + 40, 0.5);
        EXPECT_NEAR(word(moved, name)->y0, word(words, name)->y0, 0.5);
        EXPECT_NEAR(word(moved, "GH")->x0, word(words, "GH")->x0, 0.5);  // spacing from " still applies
        EXPECT_NEAR(word(moved, "GH")->y0, word(words, "GH")->y0, 0.5);
    }
}

TEST(MarkSessionEdit, RefusalsLeaveTheHeldDocumentUnchanged) {
    struct Case {
        const char* edits;
        const char* error;
    };
    // The numbers refer to kEditPage: 2 fills the red square, 12 is Tf, 14 shows AB and 19 is the
    // inline image. In the case that pairs 2 with 19 the first edit is valid by itself, yet the
    // whole list is refused and the red square must stay.
    const Case cases[] = {
        {R"([{"kind":"delete","op_end":19}])", "Inline images cannot be edited."},
        {R"([{"kind":"transform","op_start":19,"op_end":19,"matrix":[1,0,0,1,5,5],"ctm":null}])",
         "Inline images cannot be edited."},
        {R"([{"kind":"transform","op_start":5,"op_end":2,"matrix":[1,0,0,1,5,5],"ctm":null}])",
         "The range 5 to 2 runs backwards."},
        {R"([{"kind":"transform","op_start":14,"op_end":14,"matrix":[1,0,0,1,5,5],"ctm":null}])",
         "Text is moved with movetext and copytext."},
        {R"([{"kind":"duplicate","op_start":12,"op_end":12,"matrix":[1,0,0,1,5,5],"ctm":null}])",
         "Only paths and pictures can be moved or repeated."},
        {R"([{"kind":"movetext","op_end":2,"dx":1,"dy":1}])", "Only text is moved with movetext and copytext."},
        {R"([{"kind":"delete","op_end":12}])", "Operation 12 paints nothing."},
        {R"([{"kind":"delete","op_end":99}])", "Operation 99 is not in this content."},
        {R"([{"kind":"delete","op_end":2},{"kind":"delete","op_end":2}])", "Two edits change operation 2."},
        {R"([{"kind":"delete","op_end":2},{"kind":"delete","op_end":19}])", "Inline images cannot be edited."},
        {R"([{"kind":"rotate","op_end":2}])",
         "unknown variant `rotate`, expected one of `delete`, `transform`, `duplicate`, `movetext`, `copytext`"},
    };
    // One session serves all the cases, so a trace left by a refused edit would also show in those
    // that follow.
    Session s(document({kEditPage}));
    std::string marks_before = json::write_compact(s.read());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edits);
        auto r = s.edit(c.edits);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(json::write_compact(s.read()), marks_before);
    }
    // Object 60 exists, but it is a picture and not a stream of drawing operations on this page.
    auto unknown_stream = s.edit(R"([{"kind":"delete","op_end":0}])", 0, std::array<std::uint32_t, 2>{60, 0});
    EXPECT_EQ(unknown_stream.error(), "The content stream 60 0 is not drawn on this page.");
    auto wrong_page = s.edit(R"([{"kind":"delete","op_end":0}])", 3);
    EXPECT_EQ(wrong_page.error(), "Page 4 is not in this document.");
}

TEST(MarkSessionEdit, FormStreamsKeepTheirIdsAcrossEdits) {
    Bytes pdf = document({"/Fm1 Do 1 0 0 rg 10 10 20 20 re f"});
    auto before = testing::render_page(pdf, 1);
    ASSERT_TRUE(near(at(before, 70, 70), kBlue));
    Session s(pdf);
    std::array<std::uint32_t, 2> form{61, 0};
    // With a stream given, op_end counts inside the form, where 2 fills its blue square. In the
    // page's own content the same number would be another operation.
    auto first = s.edit(R"([{"kind":"delete","op_end":2}])", 0, form);  // the blue square inside the form
    ASSERT_TRUE(first) << first.error();
    auto after = testing::render_page(*first, 1);
    EXPECT_TRUE(near(at(after, 70, 70), kWhite));
    same_outside(before, after, {{60, 60, 80, 80}});
    // The page is told the same stream id again and a second edit on it works.
    auto v = s.read();
    // The form's magenta square and the page's red one are left, the form's first because it is
    // drawn first.
    ASSERT_EQ(objects(v).as_array().size(), 2u);
    EXPECT_EQ(json::write_compact(*objects(v).as_array()[0].find("stream_id")), "[61,0]");
    // The magenta square is still operations 4 to 5 after the delete, so the numbers the page
    // already knows remain usable. It moves from y 60-80 to 110-130.
    auto second = s.edit(R"([{"kind":"transform","op_start":4,"op_end":5,"matrix":[1,0,0,1,0,50],"ctm":null}])", 0,
                         form);
    ASSERT_TRUE(second) << second.error();
    auto moved = testing::render_page(*second, 1);
    EXPECT_TRUE(near(at(moved, 100, 120), {255, 0, 255}));
    EXPECT_TRUE(near(at(moved, 100, 70), kWhite));
}

TEST(MarkSessionEdit, PageContentSplitOverSeveralStreams) {
    // The split falls inside an operation, as it may: viewers read the streams as one.
    Bytes pdf = testing::raw_pdf(
        {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
         {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
         {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R 5 0 R] >>"},
         {4, 0, testing::stream_body("", "1 0 0 rg 10 10 40")},
         {5, 0, testing::stream_body("", "40 re f 0 0 1 rg 120 10 40 40 re f")}},
        "1 0 R");
    Session s(pdf);
    // The first stream ends after three of the four operands of re, so reading the streams one by
    // one would break the red square.
    ASSERT_EQ(objects(s.read()).as_array().size(), 2u);
    // Numbering runs on across the streams: the blue fill is operation 5, although it is only the
    // fourth operator in the second stream.
    auto out = s.edit(R"([{"kind":"delete","op_end":5}])");
    ASSERT_TRUE(out) << out.error();
    auto after = testing::render_page(*out, 1);
    EXPECT_TRUE(near(at(after, 30, 30), kRed));
    EXPECT_TRUE(near(at(after, 140, 30), kWhite));
}

TEST(MarkSessionEdit, AFailedSaveLeavesTheDocumentAsItWas) {
    Bytes pdf = document({kEditPage, "0 1 0 rg 0 150 200 50 re f"});
    // This works on the Document below the session commands, since a commit of the test's own has
    // to be passed in.
    auto doc = Document::load(pdf);
    ASSERT_TRUE(doc.has_value());
    auto pages = doc->qpdf().getAllPages();
    // The reference copy is saved after getAllPages, so anything that call does to the page
    // objects is already in it. Comparing by bytes relies on two saves of an unchanged document
    // being identical.
    auto untouched = doc->save();
    ASSERT_TRUE(untouched.has_value());
    // The change functions take the commit as a callback. This one reports an error, so each
    // change has to undo what it did to the document.
    const marks::Commit failing = [] { return std::expected<void, std::string>(std::unexpected("disk full")); };
    auto edits = marks::PageEdits::from_json(*json::parse(
        R"([{"kind":"delete","op_end":2},{"kind":"movetext","op_end":14,"dx":3,"dy":3}])"));
    // One grey pixel with one sample byte is a valid picture, so the replacement gets past the
    // size check and fails only at the commit.
    marks::NewImage img;
    img.width = img.height = img.components = 1;
    img.samples = base64::encode(std::string_view("\x10", 1));
    std::vector<std::function<std::expected<void, std::string>()>> changes = {
        [&] { return marks::edit_stream(doc->qpdf(), pages[0], std::nullopt, edits->edits, failing); },
        [&] {
            return marks::replace_image(doc->qpdf(), pages[0], std::nullopt, "Im1", 8, 8, {0, 0, 1, 1},
                                        {40, 0, 0, 40, 10, 120}, true, img, failing);
        },
        [&] {
            return marks::copy_marks(doc->qpdf(), pages[0], std::nullopt, {{1, 2}, {14, 14}}, pages[1],
                                     {1, 0, 0, 1, 0, 0}, failing);
        },
    };
    // The three changes run one after another on the same document, so leftovers of one would also
    // spoil the comparison after the next.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        auto r = changes[i]();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "disk full");
        auto again = doc->save();
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(testing::to_string(*again), testing::to_string(*untouched));
    }
}

// --- pictures and copies ----------------------------------------------------------

TEST(MarkSessionImage, ReplacesThePictureOnThisPageOnly) {
    // Both pages share resource dictionary 5 and draw the same picture.
    Bytes pdf = document({kEditPage, "q 40 0 0 40 10 120 cm /Im1 Do Q"});
    {
        Session s(pdf);
        marks::NewImage img;
        img.width = 2;
        img.height = 1;
        img.components = 3;
        // Two blue pixels of three components make 6 bytes. The length is given because the data
        // contains zero bytes.
        img.samples = base64::encode(std::string_view("\x00\x00\xff\x00\x00\xff", 6));
        auto r = replace_page_image_command(s.marks, s.id, 0, std::nullopt, "Im1", 8, 8, {10, 120, 50, 160},
                                            {40, 0, 0, 40, 10, 120}, false, img);
        ASSERT_TRUE(r.has_value()) << r.error().as_string();
        auto page1 = testing::render_page(r->bytes, 1), page2 = testing::render_page(r->bytes, 2);
        EXPECT_TRUE(near(at(page1, 30, 140), kBlue));
        EXPECT_TRUE(near(at(page1, 12, 158), kBlue));  // stretched over the whole old place
        // Page 2 uses the same resource dictionary and picture object, so the replacement must not
        // be written into either of them.
        EXPECT_TRUE(near(at(page2, 30, 140), kGreen));
        // Keeping the aspect centres the 2:1 picture: the top of the old place is empty.
        auto kept = replace_page_image_command(s.marks, s.id, 1, std::nullopt, "Im1", 2, 2, {10, 120, 50, 160},
                                               {40, 0, 0, 40, 10, 120}, true, img);
        ASSERT_TRUE(kept.has_value()) << kept.error().as_string();
        auto page2b = testing::render_page(kept->bytes, 2);
        // The old place is 40 x 40 points. A 2:1 picture fills its width and is 20 high, so it
        // covers y 130 to 150, and both 158 and 122 show the bare page. On this page the picture
        // is drawn by operation 2.
        EXPECT_TRUE(near(at(page2b, 30, 140), kBlue));
        EXPECT_TRUE(near(at(page2b, 30, 158), kWhite));
        EXPECT_TRUE(near(at(page2b, 30, 122), kWhite));
        // Fm1 is in the resources, but as a form, so it does not count as a picture.
        auto missing = replace_page_image_command(s.marks, s.id, 0, std::nullopt, "Fm1", 8, 8, {0, 0, 1, 1},
                                                  {1, 0, 0, 1, 0, 0}, false, img);
        EXPECT_EQ(missing.error().as_string(), "There is no picture called Fm1 on this page.");
        // 3 bytes are too few for 2 x 1 pixels of 3 components, which need 6.
        img.samples = base64::encode(std::string_view("\x00\x00\xff", 3));
        auto short_samples = replace_page_image_command(s.marks, s.id, 0, std::nullopt, "Im1", 8, 8, {0, 0, 1, 1},
                                                        {1, 0, 0, 1, 0, 0}, false, img);
        EXPECT_EQ(short_samples.error().as_string(), "The new picture's samples do not match its size.");
    }
    {  // a grey picture with a soft mask: the transparent half shows the page
        Session s(pdf);
        marks::NewImage img;
        img.width = 2;
        img.height = 1;
        img.components = 1;
        img.samples = base64::encode(std::string_view("\x00\x00", 2));
        // One alpha byte per pixel: the left one is opaque and the right one transparent. Over a
        // place from x 10 to 50 the halves meet at 30, so 20 is black and 40 shows the white page.
        img.alpha = base64::encode(std::string_view("\xff\x00", 2));
        auto r = replace_page_image_command(s.marks, s.id, 0, std::nullopt, "Im1", 8, 8, {10, 120, 50, 160},
                                            {40, 0, 0, 40, 10, 120}, false, img);
        ASSERT_TRUE(r.has_value()) << r.error().as_string();
        auto page = testing::render_page(r->bytes, 1);
        EXPECT_TRUE(near(at(page, 20, 140), {0, 0, 0}));
        EXPECT_TRUE(near(at(page, 40, 140), kWhite));
        EXPECT_EQ(testing::qpdf_check(r->bytes).exit_code, 0);
    }
}

TEST(MarkSessionImage, JpegDataIsKeptAsItIs) {
    Bytes pdf = document({kEditPage});
    Bytes jpeg = testing::gs_jpeg(8, 8, 1, 0, 0);
    Session s(pdf);
    marks::NewImage img;
    img.width = 8;
    img.height = 8;
    img.components = 3;
    // JPEG data goes into dct and samples stays unset; the size and component count are still
    // given separately.
    img.dct = base64::encode(std::span<const std::uint8_t>(jpeg));
    auto r = replace_page_image_command(s.marks, s.id, 0, std::nullopt, "Im1", 8, 8, {10, 120, 50, 160},
                                        {40, 0, 0, 40, 10, 120}, true, img);
    ASSERT_TRUE(r.has_value()) << r.error().as_string();
    EXPECT_TRUE(near(at(testing::render_page(r->bytes, 1), 30, 140), kRed));
    // Searching the saved file for the JPEG works only if its stream is stored with no further
    // compression around it.
    std::string saved = testing::to_string(r->bytes);
    EXPECT_NE(saved.find(testing::to_string(jpeg)), std::string::npos);  // the JPEG bytes, not re-encoded
    EXPECT_EQ(testing::qpdf_check(r->bytes).exit_code, 0);
}

TEST(MarkSessionCopy, CopiesMarksWithTheirStateToAnotherPage) {
    Bytes pdf = document({kEditPage, "0 1 0 rg 0 150 200 50 re f"});
    Session s(pdf);
    auto before1 = testing::render_page(pdf, 1);
    // The pairs are the red square, the text AB and the picture. The square's pair leaves out
    // operation 0, which sets red, so the copy has to take the colour from the state in force at
    // that point.
    auto r = copy_marks_to_page_command(s.marks, s.id, 0, std::nullopt, {{1, 2}, {14, 14}, {8, 8}}, 1,
                                        {1, 0, 0, 1, 0, 20});
    ASSERT_TRUE(r.has_value()) << r.error().as_string();
    auto page2 = testing::render_page(r->bytes, 2);
    EXPECT_TRUE(near(at(page2, 30, 50), kRed));      // the red square, 20 points up, in its own colour
    EXPECT_TRUE(near(at(page2, 30, 20), kWhite));
    EXPECT_TRUE(near(at(page2, 30, 170), kGreen));   // the page's own content is still drawn
    EXPECT_TRUE(near(at(page2, 30, 158), kGreen));   // and the picture at 140 + 20
    // No boxes are excused: copying must not change a pixel of the source page.
    same_outside(before1, testing::render_page(r->bytes, 1), {});
    auto words = testing::word_boxes(r->bytes, 2);
    ASSERT_NE(word(words, "AB"), nullptr);
    // CD is in the same text object as AB but was not selected, so it must not come along.
    EXPECT_EQ(word(words, "CD"), nullptr);
    auto page1_words = testing::word_boxes(pdf, 1);
    EXPECT_NEAR(word(words, "AB")->y0, word(page1_words, "AB")->y0 - 20, 0.5);
    // The session holds the copy: page 2 now has its own mark and the three copied ones.
    EXPECT_EQ(objects(s.read(1)).as_array().size(), 4u);

    // A shading keeps the clipping it was drawn under.
    Session shaded(document({"q 0 0 50 50 re W n /Sh1 sh Q", ""}));
    // Operation 4 is sh alone. The clip is set by operations 1 to 3, outside the selected range,
    // and has to be carried over all the same.
    auto sh = copy_marks_to_page_command(shaded.marks, shaded.id, 0, std::nullopt, {{4, 4}}, 1, {1, 0, 0, 1, 0, 0});
    ASSERT_TRUE(sh.has_value()) << sh.error().as_string();
    auto sh_page = testing::render_page(sh->bytes, 2);
    EXPECT_FALSE(near(at(sh_page, 25, 25), kWhite));
    EXPECT_TRUE(near(at(sh_page, 25, 100), kWhite));  // inside the axis, outside the clip

    auto nothing = copy_marks_to_page_command(s.marks, s.id, 0, std::nullopt, {}, 1, {1, 0, 0, 1, 0, 0});
    EXPECT_EQ(nothing.error().as_string(), "Nothing was selected to copy.");
    auto same = copy_marks_to_page_command(s.marks, s.id, 0, std::nullopt, {{1, 2}}, 0, {1, 0, 0, 1, 0, 0});
    // The refusal depends on the target page being the source page, whatever the offset.
    EXPECT_EQ(same.error().as_string(), "That is the page the selection is already on.");
    auto far = copy_marks_to_page_command(s.marks, s.id, 0, std::nullopt, {{1, 2}}, 5, {1, 0, 0, 1, 0, 0});
    EXPECT_EQ(far.error().as_string(), "Page 6 is not in this document.");
}

}  // namespace
}  // namespace brevane::pdf
