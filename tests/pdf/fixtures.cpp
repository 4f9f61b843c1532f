/*
 * Builds PDF inputs for tests as byte vectors held in memory and reads PDFs back through
 * command-line tools that parse them independently. Hand-written documents go through raw_pdf,
 * which computes the cross-reference table; others come from Ghostscript, the qpdf program or the
 * QPDF library. A function that needs a program takes a new temporary folder, writes its input
 * there, runs the tool and reads the result from a file or from the captured output, so calls
 * share no files. Builders throw std::runtime_error when a tool fails, while several readers hand
 * the exit code or the tool's messages back to the test to judge.
 */
#include "tests/pdf/fixtures.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace brevane::pdf::testing {

namespace {

// Callers keep the returned folder in a local variable for as long as they use paths inside it.
// The move takes the folder out of the result object instead of copying it.
files::TempDir temp() {
    auto dir = files::TempDir::create("pdf_test");
    if (!dir) throw std::runtime_error("no temporary folder: " + dir.error());
    return std::move(*dir);
}

void write(const std::filesystem::path& p, const std::string& bytes) {
    auto r = files::write_atomic(p, bytes, {.flush = false});
    if (!r) throw std::runtime_error("cannot write " + p.string() + ": " + r.error());
}

std::string read(const std::filesystem::path& p) {
    auto r = files::read_all(p);
    if (!r) throw std::runtime_error("cannot read " + p.string() + ": " + r.error());
    return *r;
}

// Throws only when the program could not be started. A non-zero exit is a normal return, since for
// readers such as qpdf_check the exit code is the answer; callers that need success test it
// themselves.
process::Outcome run(const std::vector<std::string>& argv) {
    auto r = process::run(argv);
    if (!r) throw std::runtime_error("cannot start " + argv[0] + ": " + r.error());
    return *r;
}

// The argument list of a qpdf run that reads `pdf`, with the password from a file.
std::vector<std::string> qpdf_reading(const files::TempDir& dir, const Bytes& pdf,
                                      const std::optional<std::string>& password) {
    // The input is stored under the fixed name in.pdf, and callers append that same path after
    // their own option, so the returned list is not yet a complete command.
    write(dir.path() / "in.pdf", to_string(pdf));
    std::vector<std::string> argv{"qpdf"};
    // No value means no password option at all, while an empty string still writes a password file
    // holding an empty line. qpdf takes the first line of the file as the password, without its
    // newline.
    if (password) {
        write(dir.path() / "pw", *password + "\n");
        argv.push_back("--password-file=" + (dir.path() / "pw").string());
    }
    return argv;
}

}  // namespace

Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string to_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// /Length counts only the data: the line break added before "endstream" is not part of it. For the
// data "abc" the dictionary says /Length 3.
std::string stream_body(const std::string& dict_entries, const std::string& data) {
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// Object numbers must start at 1, because entry 0 of the table is reserved. Gaps are allowed and
// become free entries. If a number is given twice, both bodies are written but the table points to
// the later one. Bodies are copied as they are, so a test can put invalid content inside a valid
// file frame.
Bytes raw_pdf(const std::vector<RawObject>& objects, const std::string& root_ref) {
    // The second line is a PDF comment made of bytes above 127, the customary sign that the file
    // must be handled as binary.
    std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    int highest = 0;
    std::vector<std::pair<std::size_t, int>> at;  // offset and generation by number
    for (const auto& o : objects) highest = std::max(highest, o.number);
    // The index is the object number, and generation -1 marks a number that no object uses.
    at.assign(highest + 1, {0, -1});
    for (const auto& o : objects) {
        // The offset has to be taken before the object is appended, so that it points at the first
        // digit of its number.
        at[o.number] = {out.size(), o.generation};
        out += std::to_string(o.number) + " " + std::to_string(o.generation) + " obj\n" + o.body + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(highest + 1) + "\n0000000000 65535 f \n";
    // A table entry must be exactly 20 bytes: 10 digits, a space, 5 digits, a space, the letter, a
    // space and a newline. The buffer holds that and the terminating zero.
    char line[32];
    for (int n = 1; n <= highest; ++n) {
        if (at[n].second < 0) {
            std::snprintf(line, sizeof line, "%010d %05d f \n", 0, 1);
        } else {
            std::snprintf(line, sizeof line, "%010zu %05d n \n", at[n].first, at[n].second);
        }
        out += line;
    }
    // /Size is the highest number plus one, not the count of objects: nested_tree goes up to 18
    // and gets /Size 19 although 7, 12 and 13 are unused.
    out += "trailer\n<< /Size " + std::to_string(highest + 1) + " /Root " + root_ref + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return to_bytes(out);
}

Bytes gs_pages(int count) {
    auto dir = temp();
    // The PostScript loop pushes the page number, which is stored as n, turned into text in a
    // 10-character string and shown after "Page ". Each showpage ends one page.
    const std::string ps = "/Helvetica findfont 24 scalefont setfont\n1 1 " + std::to_string(count) +
                           " { /n exch def 72 700 moveto (Page ) show n 10 string cvs show showpage } for\n";
    write(dir.path() / "pages.ps", ps);
    auto r = run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                  "-sOutputFile=" + (dir.path() / "out.pdf").string(), (dir.path() / "pages.ps").string()});
    if (!r.success()) throw std::runtime_error("gs failed: " + r.err);
    return to_bytes(read(dir.path() / "out.pdf"));
}

namespace {

// The parent's generation is passed separately because a reference must match it: pages under node
// A need "3 1 R", not "3 0 R".
std::string page(int parent, int parent_gen, const std::string& extra) {
    return "<< /Type /Page /Parent " + std::to_string(parent) + " " + std::to_string(parent_gen) + " R " + extra +
           " >>";
}

// The text goes into a PDF string literal without escaping, so it must not contain a backslash or
// an unbalanced parenthesis.
std::string content(const std::string& text) {
    return stream_body("", "BT /F1 24 Tf 72 300 Td (" + text + ") Tj ET");
}

}  // namespace

Bytes nested_tree() {
    // 2: root node (Rotate 90, MediaBox, Resources); 3 1: node A (Rotate 180) with pages 1, 2;
    // 8: node B; 9 2: node C under B with page 4; page 5 has its own Rotate 270.
    const std::string font = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
    // No page has its own /MediaBox or /Resources, so a reader must climb to object 2 for the size
    // 300 x 400 and the font. Rotation comes from the nearest node that sets it: page 4 climbs
    // from 10 through 9 and 8, which set none, to 2 and gets 90, while pages 1 and 2 stop at the
    // 180 of node A.
    return raw_pdf(
        {
            {1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, 0,
             "<< /Type /Pages /Kids [3 1 R 6 0 R 8 0 R] /Count 5 /Rotate 90 /MediaBox [0 0 300 400] /Resources " +
                 font + " >>"},
            {3, 1, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 3 R] /Count 2 /Rotate 180 >>"},
            {4, 0, page(3, 1, "/Contents 14 0 R")},
            {5, 3, page(3, 1, "/Contents 15 0 R")},
            {6, 0, page(2, 0, "/Contents 16 0 R")},
            {8, 0, "<< /Type /Pages /Parent 2 0 R /Kids [9 2 R 11 0 R] /Count 2 >>"},
            {9, 2, "<< /Type /Pages /Parent 8 0 R /Kids [10 0 R] /Count 1 >>"},
            {10, 0, page(9, 2, "/Contents 17 0 R")},
            {11, 0, page(8, 0, "/Contents 18 0 R /Rotate 270")},
            {14, 0, content("Page 1")},
            {15, 0, content("Page 2")},
            {16, 0, content("Page 3")},
            {17, 0, content("Page 4")},
            {18, 0, content("Page 5")},
        },
        "1 0 R");
}

Bytes empty_page_tree() {
    return raw_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, 0, "<< /Type /Pages /Kids [] /Count 0 >>"}},
                   "1 0 R");
}

// Object 2 exists and its reference resolves, but it is a stream of length 0 whose dictionary has
// no /Type, /Kids or /Count.
Bytes stream_page_tree() {
    return raw_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, 0, stream_body("", "")}}, "1 0 R");
}

namespace {

// Field and widget annotation are merged in one dictionary, so the same object is listed in both
// /Fields and the page's /Annots. The box is 200 wide and 20 high: y = 700 gives [72 700 272 720].
// Font size 0 in /DA leaves the size to the viewer.
std::string field(const std::string& name, int page_obj, int y, const std::string& extra = "") {
    return "<< /FT /Tx /T (" + name + ") /Type /Annot /Subtype /Widget /Rect [72 " + std::to_string(y) + " 272 " +
           std::to_string(y + 20) + "] /P " + std::to_string(page_obj) + " 0 R /F 4 /DA (/Helv 0 Tf 0 g) " + extra +
           " >>";
}

// Defines the font name /Helv that the /DA string of each field refers to; it belongs inside the
// /AcroForm dictionary.
const char* kHelv = "/DR << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

}  // namespace

// The calculation hangs on the field "total" as its /AA /C action, object 7, which multiplies
// "price" by "quantity". Parentheses in the script carry a backslash because the script is itself
// a PDF string literal.
Bytes acroform() {
    return raw_pdf(
        {
            {1, 0, std::string("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R 6 0 R] ") + kHelv +
                       " >> >>"},
            {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R 6 0 R] >>"},
            {4, 0, field("price", 3, 700)},
            {5, 0, field("quantity", 3, 650)},
            {6, 0, field("total", 3, 600, "/AA << /C 7 0 R >>")},
            {7, 0, "<< /S /JavaScript /JS (AFSimple_Calculate\\(\"PRD\", new Array \\(\"price\", \"quantity\"\\)\\);) >>"},
        },
        "1 0 R");
}

// /XFA is an array here that pairs packet names with streams, and the AcroForm field names follow
// the template's path, such as form1[0].sum[0] for the field "sum" in "form1". Numbers 6 and 7 are
// unused and become free entries.
Bytes hybrid_xfa() {
    const std::string tmpl =
        "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\">"
        "<field name=\"a\"/><field name=\"sum\"><calculate><script>a * 2</script></calculate></field>"
        "</subform></template>";
    const std::string data = "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"/>";
    return raw_pdf(
        {
            {1, 0, std::string("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] ") + kHelv +
                       " /XFA [(template) 8 0 R (datasets) 9 0 R] >> >>"},
            {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R] >>"},
            {4, 0, field("form1[0].a[0]", 3, 700)},
            {5, 0, field("form1[0].sum[0]", 3, 650)},
            {8, 0, stream_body("", tmpl)},
            {9, 0, stream_body("", data)},
        },
        "1 0 R");
}

// Unlike hybrid_xfa, /XFA is one stream holding the whole XDP document, and /Fields is empty. A
// reader that ignores XFA sees only the "Please wait..." page.
Bytes dynamic_xfa() {
    const std::string xdp =
        "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
        "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" layout=\"tb\">"
        "<field name=\"a\"/></subform></template></xdp:xdp>";
    return raw_pdf(
        {
            {1, 0, "<< /Type /Catalog /Pages 2 0 R /NeedsRendering true /AcroForm << /Fields [] /XFA 5 0 R >> >>"},
            {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"},
            {4, 0, stream_body("", "BT /F1 12 Tf 72 700 Td (Please wait...) Tj ET")},
            {5, 0, stream_body("", xdp)},
        },
        "1 0 R");
}

// Only the offsets of entries in use change, all to 7, which lies inside the header and never at
// an object. Generations stay, and the replacement has the same width, so the file length and the
// startxref value remain right and the table itself is still found.
Bytes damaged_xref(const Bytes& pdf) {
    std::string s = to_string(pdf);
    // The leading newline keeps "startxref" from matching, and searching from the end finds the
    // last table. A file that has only a cross-reference stream throws.
    const std::size_t xref = s.rfind("\nxref\n");
    if (xref == std::string::npos) throw std::runtime_error("no xref table");
    std::regex entry("\\d{10} (\\d{5}) n");
    // Splitting here keeps the replacement away from object bodies, where the same pattern could
    // occur by chance.
    std::string head = s.substr(0, xref), tail = s.substr(xref);
    tail = std::regex_replace(tail, entry, "0000000007 $1 n");
    return to_bytes(head + tail);
}

// `keep` must not exceed the size of the PDF, since the end iterator is computed without a check.
Bytes truncated(const Bytes& pdf, std::size_t keep) { return Bytes(pdf.begin(), pdf.begin() + keep); }

const char* crypt_name(Crypt c) {
    switch (c) {
        case Crypt::Rc4_40: return "rc4_40";
        case Crypt::Rc4_128: return "rc4_128";
        case Crypt::Aes128: return "aes128";
        case Crypt::Aes256R5: return "aes256_r5";
        case Crypt::Aes256R6: return "aes256_r6";
    }
    return "?";
}

Bytes qpdf_restricted(const Bytes& pdf, const std::string& user, const std::string& owner,
                      const std::vector<std::string>& restrictions) {
    auto dir = temp();
    write(dir.path() / "in.pdf", to_string(pdf));
    // The restriction options must stand between the key length and "--", which ends the
    // encryption options.
    std::vector<std::string> argv{"qpdf", "--encrypt", user, owner, "256"};
    argv.insert(argv.end(), restrictions.begin(), restrictions.end());
    argv.insert(argv.end(), {"--", (dir.path() / "in.pdf").string(), (dir.path() / "out.pdf").string()});
    auto r = run(argv);
    // Exit code 3 means that qpdf wrote the file with warnings, so it counts as success, which
    // matters for inputs that are damaged on purpose.
    if (!(r.exited && (r.exit_code == 0 || r.exit_code == 3))) throw std::runtime_error("qpdf --encrypt failed: " + r.err);
    return to_bytes(read(dir.path() / "out.pdf"));
}

Bytes qpdf_encrypt(const Bytes& pdf, Crypt kind, const std::string& user, const std::string& owner) {
    auto dir = temp();
    write(dir.path() / "in.pdf", to_string(pdf));
    json::Value bits = json::Object{};
    const char* key = "256bit";
    // Chooses the key-length section of the job and its options. The 128-bit section covers both
    // RC4 and AES, told apart by useAes. Aes256R5 falls through so that it also gets the
    // empty-owner rule: with no owner password its section holds both forceR5 and allowInsecure,
    // that of Aes256R6 only allowInsecure.
    switch (kind) {
        case Crypt::Rc4_40: key = "40bit"; break;
        case Crypt::Rc4_128: key = "128bit"; bits.as_object().push_back({"useAes", "n"}); break;
        case Crypt::Aes128: key = "128bit"; bits.as_object().push_back({"useAes", "y"}); break;
        case Crypt::Aes256R5: bits.as_object().push_back({"forceR5", ""}); [[fallthrough]];
        case Crypt::Aes256R6:
            if (owner.empty()) bits.as_object().push_back({"allowInsecure", ""});
            break;
    }
    json::Value job = json::object({
        {"inputFile", (dir.path() / "in.pdf").string()},
        {"outputFile", (dir.path() / "out.pdf").string()},
        {"allowWeakCrypto", ""},
        {"encrypt", json::object({{"userPassword", user}, {"ownerPassword", owner}, {key, bits}})},
    });
    write(dir.path() / "job.json", json::write_compact(job));
    auto r = run({"qpdf", "--job-json-file=" + (dir.path() / "job.json").string()});
    if (!(r.exited && (r.exit_code == 0 || r.exit_code == 3))) throw std::runtime_error("qpdf --encrypt failed: " + r.err);
    return to_bytes(read(dir.path() / "out.pdf"));
}

// Does not throw on a bad PDF: the exit code and the joined output go back to the test. -1 stands
// for a run that did not exit normally.
Check qpdf_check(const Bytes& pdf, const std::optional<std::string>& password) {
    auto dir = temp();
    auto argv = qpdf_reading(dir, pdf, password);
    argv.push_back("--check");
    argv.push_back((dir.path() / "in.pdf").string());
    auto r = run(argv);
    return {r.exited ? r.exit_code : -1, r.out + r.err};
}

// -1 covers every failed run, a refused password included, and cannot be mistaken for a page
// count.
int qpdf_npages(const Bytes& pdf, const std::optional<std::string>& password) {
    auto dir = temp();
    auto argv = qpdf_reading(dir, pdf, password);
    argv.push_back("--show-npages");
    argv.push_back((dir.path() / "in.pdf").string());
    auto r = run(argv);
    if (!r.success()) return -1;
    return std::stoi(r.out);
}

Check qpdf_show_attachment(const Bytes& pdf, const std::string& name) {
    auto dir = temp();
    auto argv = qpdf_reading(dir, pdf, std::nullopt);
    argv.push_back("--show-attachment=" + name);
    argv.push_back((dir.path() / "in.pdf").string());
    auto r = run(argv);
    return {r.exited ? r.exit_code : -1, r.out + r.err};
}

// The exit code is dropped, so a failure, such as a wrong password, shows only in the returned
// text.
std::string qpdf_show_encryption(const Bytes& pdf, const std::optional<std::string>& password) {
    auto dir = temp();
    auto argv = qpdf_reading(dir, pdf, password);
    argv.push_back("--show-encryption");
    argv.push_back((dir.path() / "in.pdf").string());
    auto r = run(argv);
    return r.out + r.err;
}

// Given a page range, pdfinfo prints one line for each page, like "Page    1 rot:  90". The large
// last page asks for all pages of any test file. The exit code is not looked at, so a file that
// pdfinfo cannot open gives an empty list.
std::vector<int> pdfinfo_rotations(const Bytes& pdf) {
    auto dir = temp();
    write(dir.path() / "in.pdf", to_string(pdf));
    auto r = run({"pdfinfo", "-f", "1", "-l", "100000", (dir.path() / "in.pdf").string()});
    std::vector<int> out;
    std::regex rot("Page +\\d+ rot: +(-?\\d+)");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), rot), end; it != end; ++it) {
        out.push_back(std::stoi((*it)[1]));
    }
    return out;
}

std::vector<std::pair<double, double>> pdfinfo_sizes(const Bytes& pdf) {
    auto dir = temp();
    write(dir.path() / "in.pdf", to_string(pdf));
    auto r = run({"pdfinfo", "-f", "1", "-l", "100000", (dir.path() / "in.pdf").string()});
    std::vector<std::pair<double, double>> out;
    std::regex size("Page +\\d+ size: +([0-9.]+) x ([0-9.]+) pts");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), size), end; it != end; ++it)
        out.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    return out;
}

// Only text closed by a form feed counts as a page: "A\fB\f" gives "A" and "B", and a blank page
// gives an empty string, so positions in the list still match page numbers.
std::vector<std::string> page_texts(const Bytes& pdf) {
    auto dir = temp();
    write(dir.path() / "in.pdf", to_string(pdf));
    auto r = run({"pdftotext", "-layout", (dir.path() / "in.pdf").string(), "-"});
    std::vector<std::string> out;
    std::string all = r.out;
    std::size_t start = 0;
    // Pages end with a form feed.
    for (std::size_t ff = all.find('\f'); ff != std::string::npos; ff = all.find('\f', start)) {
        out.push_back(std::string(text::trim(all.substr(start, ff - start))));
        start = ff + 1;
    }
    return out;
}


// Outside the image the result is -1 three times, which no byte sample can equal. Inside, rows
// follow each other without padding: at width 200 the pixel (5, 2) starts at (2 * 200 + 5) * 3 =
// 1215.
std::array<int, 3> Raster::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1};
    std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

Raster render_page(const Bytes& pdf, int page, int dpi) {
    auto dir = temp();
    write(dir.path() / "in.pdf", to_string(pdf));
    // With -singlefile the tool adds no page number to the output name, so the file is out.ppm
    // whatever page was asked for.
    auto r = run({"pdftoppm", "-r", std::to_string(dpi), "-f", std::to_string(page), "-l", std::to_string(page),
                  "-singlefile", (dir.path() / "in.pdf").string(), (dir.path() / "out").string()});
    if (!r.success()) throw std::runtime_error("pdftoppm failed: " + r.err);
    std::string ppm = read(dir.path() / "out.ppm");
    // P6 <w> <h> <max> then the samples.
    std::size_t pos = 0;
    // Returns the next header word and leaves `pos` on the whitespace after it, which the step
    // before the samples relies on.
    auto field = [&]() {
        while (pos < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
        std::size_t from = pos;
        while (pos < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
        return ppm.substr(from, pos - from);
    };
    if (field() != "P6") throw std::runtime_error("pdftoppm wrote no P6 image");
    Raster out;
    out.width = std::stoi(field());
    out.height = std::stoi(field());
    // The maximum sample value is read only to move past it; samples are taken as one byte each.
    field();
    // Exactly one whitespace byte separates header and samples. Skipping more would lose data,
    // because a sample may itself have the value of a space or newline.
    ++pos;
    out.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(pos), ppm.end());
    if (out.rgb.size() < static_cast<std::size_t>(out.width) * out.height * 3) throw std::runtime_error("short PPM");
    return out;
}

// Scans the tool's markup for word elements without a full XML parser. The text is returned as it
// stands there, so an ampersand in a word stays "&amp;".
std::vector<WordBox> word_boxes(const Bytes& pdf, int page) {
    auto dir = temp();
    write(dir.path() / "in.pdf", to_string(pdf));
    auto r = run({"pdftotext", "-bbox", "-f", std::to_string(page), "-l", std::to_string(page),
                  (dir.path() / "in.pdf").string(), "-"});
    if (!r.success()) throw std::runtime_error("pdftotext failed: " + r.err);
    std::vector<WordBox> words;
    std::size_t pos = 0;
    while ((pos = r.out.find("<word ", pos)) != std::string::npos) {
        WordBox w{};
        // Looks from the start of the current word, so the first match belongs to it. The number
        // begins after the name, the equals sign and the quote, for xMin 4 + 2 = 6 characters on,
        // and stod stops at the closing quote.
        auto attr = [&](const char* name) {
            auto a = r.out.find(std::string(name) + "=\"", pos);
            return std::stod(r.out.substr(a + std::strlen(name) + 2));
        };
        w.x0 = attr("xMin");
        w.y0 = attr("yMin");
        w.x1 = attr("xMax");
        w.y1 = attr("yMax");
        auto gt = r.out.find('>', pos), end = r.out.find("</word>", pos);
        w.text = r.out.substr(gt + 1, end - gt - 1);
        words.push_back(w);
        pos = end;
    }
    return words;
}


// Objects packed into object streams need a cross-reference stream instead of a table, so the
// result is not suitable as input for damaged_xref.
Bytes qpdf_compressed(const Bytes& pdf) {
    auto dir = temp();
    write(dir.path() / "in.pdf", to_string(pdf));
    auto r = run({"qpdf", "--compress-streams=y", "--object-streams=generate", (dir.path() / "in.pdf").string(),
                  (dir.path() / "out.pdf").string()});
    if (!r.exited || (r.exit_code != 0 && r.exit_code != 3)) throw std::runtime_error("qpdf failed: " + r.err);
    return to_bytes(read(dir.path() / "out.pdf"));
}

namespace {

// The memory output must be chosen before write(), and the buffer can be fetched only after it.
// The bytes are copied, so the result outlives the writer.
Bytes written(QPDF& q, bool object_streams) {
    QPDFWriter w(q);
    w.setOutputMemory();
    if (object_streams) w.setObjectStreamMode(qpdf_o_generate);
    w.write();
    auto buf = w.getBufferSharedPointer();
    return Bytes(buf->getBuffer(), buf->getBuffer() + buf->getSize());
}

// The page is made indirect so that /Kids can refer to it and repeated_page can list one object
// many times. The caller must still set /Parent. Its content is a blue square of 100 points on a
// 200-point page.
QPDFObjectHandle a_page(QPDF& q) {
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 200] >>");
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, "0 0 1 rg 10 10 100 100 re f\n"));
    return q.makeIndirectObject(page);
}

}  // namespace

// `levels` includes the root node: 3 adds two nodes below it, and 1 or less puts the page directly
// under the root. Handles share the object they refer to, so changing `parent` changes the node
// already placed in the tree. The loop avoids recursion, whatever the depth.
Bytes deep_page_tree(int levels) {
    QPDF q;
    q.emptyPDF();
    QPDFObjectHandle top = q.getRoot().getKey("/Pages");
    QPDFObjectHandle parent = top;
    for (int i = 1; i < levels; ++i) {
        QPDFObjectHandle node = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Count 1 >>"));
        node.replaceKey("/Parent", parent);
        parent.replaceKey("/Kids", QPDFObjectHandle::newArray({node}));
        parent.replaceKey("/Count", QPDFObjectHandle::newInteger(1));
        parent = node;
    }
    QPDFObjectHandle page = a_page(q);
    page.replaceKey("/Parent", parent);
    parent.replaceKey("/Kids", QPDFObjectHandle::newArray({page}));
    parent.replaceKey("/Count", QPDFObjectHandle::newInteger(1));
    return written(q, true);
}

Bytes repeated_page(int times) {
    QPDF q;
    q.emptyPDF();
    QPDFObjectHandle top = q.getRoot().getKey("/Pages");
    QPDFObjectHandle page = a_page(q);
    page.replaceKey("/Parent", top);
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    // Appends the same reference each time, so the file has one page object but /Count says
    // `times`.
    for (int i = 0; i < times; ++i) kids.appendItem(page);
    top.replaceKey("/Kids", kids);
    top.replaceKey("/Count", QPDFObjectHandle::newInteger(times));
    return written(q, true);
}

Bytes gs_jpeg(int width, int height, double r, double g, double b) {
    auto dir = temp();
    char ps[200];
    // Colour parts run from 0 to 1. The rectangle is measured in points, and at the 72 dpi set
    // below one point is one pixel, so it fills the whole image.
    std::snprintf(ps, sizeof ps, "%g %g %g setrgbcolor 0 0 %d %d rectfill showpage\n", r, g, b, width, height);
    write(dir.path() / "in.ps", ps);
    auto out = run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=jpeg", "-r72",
                    "-g" + std::to_string(width) + "x" + std::to_string(height),
                    "-sOutputFile=" + (dir.path() / "out.jpg").string(), (dir.path() / "in.ps").string()});
    if (!out.success()) throw std::runtime_error("gs failed: " + out.err);
    return to_bytes(read(dir.path() / "out.jpg"));
}

}  // namespace brevane::pdf::testing
