/*
 * Checks PDF/A conversion from the option reading up to the JSON answer, with the real Ghostscript
 * and with shell scripts standing in for it. Text-only tests cover the definition, the options and
 * the search for a PDF/A identification. The sandboxed tests build a small PDF, convert it and
 * compare the level reported with what the output itself declares. Refusals runs the real program
 * first, then leaves only fakes on the path, so its steps depend on their order. Conversions are
 * also checked for leftover temporary files, after failures as well as successes.
 */
#include "src/external/pdfa.hpp"

#include "base/text.hpp"
#include "src/external/commands.hpp"
#include "tests/external/support.hpp"

namespace brevane::external::testing {
namespace {

using Pdfa = Sandbox;

// Makes a one-page PDF by running Ghostscript on a short PostScript text. The checks are EXPECT
// because ASSERT can't be used in a function that returns a value; a failed read therefore gives
// an empty vector, which the caller has to check for.
std::vector<std::uint8_t> small_pdf(const fs::path& dir) {
    const fs::path ps = dir / "doc.ps";
    const fs::path pdf = dir / "doc.pdf";
    EXPECT_TRUE(files::write_atomic(ps, "/Helvetica findfont 20 scalefont setfont 72 700 moveto (Archive me) show showpage\n",
                                    {.flush = false})
                    .has_value());
    must_run({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf.string(),
              ps.string()});
    auto bytes = files::read_all(pdf);
    EXPECT_TRUE(bytes.has_value());
    return bytes ? std::vector<std::uint8_t>(bytes->begin(), bytes->end()) : std::vector<std::uint8_t>{};
}

// Indexes count from zero, so lines[3] is the fourth line and lines[8] the ninth. The final line
// feed ends the tenth line and doesn't add an eleventh.
TEST(PdfaDefinition, IsTheFixedTenLines) {
    const auto lines = text::split_lines(kPdfaDefinition);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_TRUE(kPdfaDefinition.ends_with("/OutputIntent pdfmark\n"));
    EXPECT_EQ(lines[3], "[ /ICCProfile (/usr/share/color/icc/colord/sRGB.icc)");
    EXPECT_EQ(lines[8], "  /RegistryName (http://www.color.org)");
}

// An object is read by field name and ignores extra keys; an array is read by position and must
// hold exactly one element. A bare string is refused, even one that names a valid level.
TEST(PdfaOptionsReading, ObjectOrOneElementArray) {
    struct Case {
        std::string json;
        std::string expected;  // the level, or "!" and the error's start
    };
    const std::vector<Case> cases = {
        {R"({"conformance":"2b"})", "2b"},
        {R"({"conformance":"3b","extra":1})", "3b"},
        {R"(["3b"])", "3b"},
        {R"({})", "!missing field `conformance`"},
        {R"({"conformance":2})", "!invalid type: integer `2`"},
        {R"(["1b","2b"])", "!invalid length 2"},
        {R"("1b")", "!invalid type: string"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.json);
        ASSERT_TRUE(v.has_value());
        auto r = PdfaOptions::from_json(*v);
        if (c.expected.starts_with("!")) {
            ASSERT_FALSE(r.has_value()) << c.json;
            // Only the start is compared, after dropping the "!" marker: "!invalid length 2"
            // requires an error that begins with "invalid length 2".
            EXPECT_TRUE(r.error().starts_with(c.expected.substr(1))) << r.error();
        } else {
            ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error();
            EXPECT_EQ(r->conformance, c.expected);
        }
    }
}

// The search works on raw text, without needing well-formed XML. It accepts both kinds of quotes
// and spaces around the equals sign, and puts the letter in upper case: part 1 with "a" gives
// PDF/A-1A. A part of 9 gives no identification, even beside a valid letter.
TEST(PdfaIdentification, ReadsAttributeAndElementForms) {
    EXPECT_EQ(pdfa_identification("<rdf:Description pdfaid:part='2' pdfaid:conformance='B'/>"), "PDF/A-2B");
    EXPECT_EQ(pdfa_identification("<pdfaid:part>1</pdfaid:part><pdfaid:conformance>a</pdfaid:conformance>"),
              "PDF/A-1A");
    EXPECT_EQ(pdfa_identification("xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" pdfaid:part = \"3\" "
                                  "pdfaid:conformance=\"U\""),
              "PDF/A-3U");
    EXPECT_EQ(pdfa_identification("%PDF-1.4 no metadata"), std::nullopt);
    EXPECT_EQ(pdfa_identification("pdfaid:part='9' pdfaid:conformance='B'"), std::nullopt);
}

TEST_F(Pdfa, EveryLevelThroughGhostscript) {
    const auto pdf = small_pdf(root());
    ASSERT_FALSE(pdf.empty());
    struct Case {
        std::string level, answered;
    };
    // Ghostscript writes only the "b" conformance: an "a" request answers what the output names.
    const std::vector<Case> cases = {{"1b", "PDF/A-1B"}, {"2b", "PDF/A-2B"}, {"3b", "PDF/A-3B"},
                                     {"1a", "PDF/A-1B"}, {"2a", "PDF/A-2B"}, {"3a", "PDF/A-3B"}};
    for (const auto& c : cases) {
        auto r = convert_to_pdfa(pdf, {c.level});
        ASSERT_TRUE(r.has_value()) << c.level << ": " << r.error();
        const std::string out(r->data.begin(), r->data.end());
        EXPECT_TRUE(out.starts_with("%PDF-")) << c.level;
        // The first character of the level is the part number, so "3a" looks for pdfaid:part='3'.
        // The letter is left to the next check, because it can differ from the one asked for.
        EXPECT_NE(out.find(std::string("pdfaid:part='") + c.level[0] + "'"), std::string::npos) << c.level;
        EXPECT_EQ(r->conformance, c.answered);
        EXPECT_EQ(r->original_size, pdf.size());
        EXPECT_EQ(r->converted_size, r->data.size());
        // Checked in each round, so a file left behind is blamed on the level that left it.
        EXPECT_TRUE(leftovers().empty()) << c.level;
    }
}

// Members are compared by position, so their order is part of the answer's form. The data is an
// array with one element per byte, which is why its length must equal converted_size.
TEST_F(Pdfa, CommandAnswerForm) {
    const auto pdf = small_pdf(root());
    auto r = convert_to_pdfa_command(pdf, {"2b"});
    ASSERT_TRUE(r.has_value());
    auto v = json::parse(r->as_json());
    ASSERT_TRUE(v.has_value());
    const auto& o = v->as_object();
    ASSERT_EQ(o.size(), 4u);
    EXPECT_EQ(o[0].first, "data");
    EXPECT_TRUE(o[0].second.is_array());
    EXPECT_EQ(o[1].first, "original_size");
    EXPECT_EQ(o[1].second.as_double(), static_cast<double>(pdf.size()));
    EXPECT_EQ(o[2].first, "converted_size");
    EXPECT_EQ(o[2].second.as_double(), static_cast<double>(o[0].second.as_array().size()));
    EXPECT_EQ(o[3].first, "conformance");
    EXPECT_EQ(o[3].second.as_string(), "PDF/A-2B");
}

TEST_F(Pdfa, Refusals) {
    // Levels match exactly, with no trimming or change of case. The empty document shows that the
    // level is refused before the content matters. "2u" can't be requested, although the
    // identification reader understands the letter U in a file.
    for (const char* level : {"2B", " 2b", "", "4b", "2u"}) {
        auto r = convert_to_pdfa({}, {level});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), std::string("Invalid PDF/A conformance level: ") + level + ". Use: 1b, 2b, 3b, 1a, 2a, or 3a");
    }
    EXPECT_TRUE(leftovers().empty());

    // Not a PDF: Ghostscript's own complaint comes back.
    const std::string junk = "this is not a PDF";
    // This needs the real Ghostscript, so it has to run before the path is reduced to fakes.
    auto bad = convert_to_pdfa(std::vector<std::uint8_t>(junk.begin(), junk.end()), {"1b"});
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("PDF/A conversion failed: ")) << bad.error();
    EXPECT_TRUE(leftovers().empty());

    // No fake gs exists yet, so starting the program fails. Each later fake("gs", ...) replaces
    // the script before it.
    only_fakes_on_path();
    auto missing = convert_to_pdfa({}, {"1b"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Failed to run Ghostscript: No such file or directory");
    EXPECT_TRUE(leftovers().empty());

    // Standard error, one space, standard output; an output that names no level is no PDF/A.
    fake("gs", "echo ' out ' ; echo ' err ' >&2; exit 1");
    // Each stream is trimmed before joining: " err " and " out " become "err out". The joined text
    // isn't trimmed again, so an empty standard output leaves the trailing space in "err ".
    EXPECT_EQ(convert_to_pdfa({}, {"1b"}).error(), "PDF/A conversion failed: err out");
    fake("gs", "echo ' err ' >&2; exit 1");
    EXPECT_EQ(convert_to_pdfa({}, {"1b"}).error(), "PDF/A conversion failed: err ");
    // A zero exit status isn't enough: without an output file, the conversion fails at reading the
    // result.
    fake("gs", "exit 0");
    EXPECT_TRUE(convert_to_pdfa({}, {"1b"}).error().starts_with("Failed to read converted file: "));
    const fs::path args = root() / "args";
    // The fake writes its arguments to a file, one per line, then finds the -sOutputFile=
    // argument, strips that prefix and writes a bare PDF header to the path. The conversion thus
    // gets as far as looking for an identification and finds none.
    fake("gs", "printf '%s\\n' \"$@\" > " + args.string() +
                   "\nfor a; do case \"$a\" in -sOutputFile=*) echo '%PDF-1.4' > \"${a#-sOutputFile=}\";; esac; done");
    EXPECT_EQ(convert_to_pdfa({}, {"3a"}).error(),
              "PDF/A conversion failed: the output carries no PDF/A identification");
    auto got = files::read_all(args);
    ASSERT_TRUE(got.has_value());
    const auto lines = text::split_lines(*got);
    // Ten switches, then the output path, the definition and the input. Ghostscript handles its
    // arguments in order, so the definition is run before the document. The 3 in -dPDFA=3 comes
    // from the requested "3a".
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 10),
              (std::vector<std::string>{"-dPDFA", "-dPDFA=3", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-dNOOUTERSAVE",
                                        "-sDEVICE=pdfwrite", "-dPDFACompatibilityPolicy=1",
                                        "-sColorConversionStrategy=UseDeviceIndependentColor",
                                        "-dCompatibilityLevel=1.4"}));
    EXPECT_TRUE(lines[10].starts_with("-sOutputFile=" + tmp.string() + "/brevane_pdfa_"));
    EXPECT_TRUE(lines[11].ends_with("/definition.ps"));
    EXPECT_TRUE(lines[12].ends_with("/input.pdf"));
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace brevane::external::testing
