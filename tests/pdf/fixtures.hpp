// PDFs made by the tests (by hand, with Ghostscript or with the qpdf program) and the
// independent readers that check what the commands write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brevane::pdf::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes to_bytes(const std::string& s);
std::string to_string(const Bytes& b);

// A PDF written object by object, with a correct cross-reference table that keeps each
// object's generation number.
struct RawObject {
    int number;
    int generation;
    std::string body;  // what stands between "obj" and "endobj"
};
std::string stream_body(const std::string& dict_entries, const std::string& data);
Bytes raw_pdf(const std::vector<RawObject>& objects, const std::string& root_ref);

// Ghostscript pages, each showing "Page N".
Bytes gs_pages(int count);
// Pages tree with three levels, inherited /Rotate, /MediaBox and /Resources, and objects
// with generation numbers above 0. Effective rotations: 180 180 90 90 270.
Bytes nested_tree();
// A root page node without kids.
Bytes empty_page_tree();
// The root's /Pages is an empty stream, not a page node.
Bytes stream_page_tree();
// One page with three text fields; one of them computes its value.
Bytes acroform();
// An XFA form over two AcroForm fields, its template computing a value.
Bytes hybrid_xfa();
// An XFA form without fields, the page only a placeholder.
Bytes dynamic_xfa();
// The same document with every cross-reference offset wrong.
Bytes damaged_xref(const Bytes& pdf);
// The first `keep` bytes.
Bytes truncated(const Bytes& pdf, std::size_t keep);

enum class Crypt { Rc4_40, Rc4_128, Aes128, Aes256R5, Aes256R6 };
const char* crypt_name(Crypt c);
inline const std::vector<Crypt> kAllCrypts = {Crypt::Rc4_40, Crypt::Rc4_128, Crypt::Aes128, Crypt::Aes256R5,
                                             Crypt::Aes256R6};
// With the qpdf program; passwords travel in a job file, never on the command line.
Bytes qpdf_encrypt(const Bytes& pdf, Crypt kind, const std::string& user, const std::string& owner);
// AES-256 by the qpdf program with its own restriction options, e.g. {"--print=none"}.
Bytes qpdf_restricted(const Bytes& pdf, const std::string& user, const std::string& owner,
                      const std::vector<std::string>& restrictions);

// Independent readers.
struct Check {
    int exit_code = -1;
    std::string out;
};
// qpdf --check: 0 clean, 3 warnings, 2 errors.
Check qpdf_check(const Bytes& pdf, const std::optional<std::string>& password = std::nullopt);
int qpdf_npages(const Bytes& pdf, const std::optional<std::string>& password = std::nullopt);
std::string qpdf_show_encryption(const Bytes& pdf, const std::optional<std::string>& password = std::nullopt);
// qpdf --show-attachment: the attached file's content, found by its name.
Check qpdf_show_attachment(const Bytes& pdf, const std::string& name);
// Each page's rotation as pdfinfo reports it.
std::vector<int> pdfinfo_rotations(const Bytes& pdf);
// Each page's size as pdfinfo reports it (its crop box within its media box, not turned).
std::vector<std::pair<double, double>> pdfinfo_sizes(const Bytes& pdf);
// Each page's text (pdftotext), trimmed.
std::vector<std::string> page_texts(const Bytes& pdf);

// A page rendered by pdftoppm at `dpi` (1-based page number), as RGB rows from the top.
struct Raster {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    // The pixel at (x, y) counted from the top left.
    std::array<int, 3> at(int x, int y) const;
};
Raster render_page(const Bytes& pdf, int page, int dpi = 72);
// Words of a page with their boxes (pdftotext -bbox: points, origin at the top left).
struct WordBox {
    std::string text;
    double x0, y0, x1, y1;
};
std::vector<WordBox> word_boxes(const Bytes& pdf, int page);
// The qpdf program's rewrite with compressed streams and object streams.
Bytes qpdf_compressed(const Bytes& pdf);
// Built with the PDF library: one page under `levels` page nodes, each the only kid of the one
// above, written with object streams (22,000 levels make about 600 KB).
Bytes deep_page_tree(int levels);
// One page node whose kids list the same page `times` times (100,000 make about 600 KB).
Bytes repeated_page(int times);
// A small JPEG of one colour made by Ghostscript (width x height pixels).
Bytes gs_jpeg(int width, int height, double r, double g, double b);

}  // namespace brevane::pdf::testing
