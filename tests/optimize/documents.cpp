/*
 * Writes small PDF documents in memory from object bodies spelled out as text. A builder lists
 * numbered objects, using the helpers in the unnamed namespace for pages, page text, form fields
 * and the form dictionary, and passes the list to raw_pdf together with the root reference and any
 * further trailer entries. References between objects are plain numbers inside the strings, so
 * renumbering an object means changing each string that points to it. The builders share no
 * changing state, and the same arguments give the same document.
 */
#include "tests/optimize/documents.hpp"

#include <cstdio>

namespace brevane::optimize::testing {

using pdf::testing::raw_pdf;
using pdf::testing::stream_body;

namespace {

// Written inline wherever a font is needed, so it takes up no object number. Helvetica is one of
// the standard PDF fonts, so no font program has to be embedded.
const char* kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// Field and widget in one dictionary, 20 units high: y = 700 gives /Rect [72 700 300 720]. `page`
// is the object number of the page, not its index. The name goes unescaped into a PDF string and
// also forms the value, so "total" holds "total value". `extra` adds further keys, such as /AA.
std::string text_field(const std::string& name, int page, int y, const std::string& extra = "") {
    return "<< /Type /Annot /Subtype /Widget /FT /Tx /T (" + name + ") /V (" + name + " value) /Rect [72 " +
           std::to_string(y) + " 300 " + std::to_string(y + 20) + "] /P " + std::to_string(page) +
           " 0 R /F 4 /DA (/Helv 12 Tf 0 g) " + extra + " >>";
}

// `fields` is a list of references separated by spaces. /DR defines the /Helv that text_field
// names in its /DA, and /NeedAppearances asks the viewer to draw the fields, since their widgets
// carry no appearance stream.
std::string acroform(const std::string& fields) {
    return "/AcroForm << /Fields [" + fields + "] /DR << /Font << /Helv " + kFont + " >> >> /NeedAppearances true >>";
}

// The parent is fixed, so a document using this must keep its page tree in object 2. /F1 is the
// font name that text_content selects.
std::string page_with(const std::string& extra) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + std::string(kFont) +
           " >> >> " + extra + " >>";
}

std::string text_content(const std::string& text) {
    return stream_body("", "BT /F1 18 Tf 72 720 Td (" + text + ") Tj ET");
}

}  // namespace

// Works byte by byte with a zero high byte, so "A" becomes <FEFF0041> and an empty string <FEFF>.
// Reading the characters as unsigned keeps a byte above 0x7F from being sign-extended to more than
// four digits.
std::string utf16_hex(const std::string& ascii) {
    std::string out = "<FEFF";
    char buf[8];
    for (unsigned char c : ascii) {
        std::snprintf(buf, sizeof buf, "%04X", c);
        out += buf;
    }
    return out + ">";
}

// The script and the destinations sit in the same /Names dictionary. The outline item and the link
// both reach page object 4 through the name "chapter2", so dropping /Names as a whole would take
// their target away along with the script.
Bytes document_script() {
    return raw_pdf(
        {
            {1, 0, "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R /Names << /JavaScript 8 0 R /Dests 10 0 R >> >>"},
            {2, 0, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
            {3, 0, page_with("/Contents 5 0 R /Annots [11 0 R]")},
            {4, 0, page_with("/Contents 12 0 R")},
            {5, 0, text_content("First page")},
            {6, 0, "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>"},
            {7, 0, "<< /Title (Chapter two) /Parent 6 0 R /Dest (chapter2) >>"},
            {8, 0, "<< /Names [(init) 9 0 R] >>"},
            {9, 0, "<< /S /JavaScript /JS (app.alert\\('hello'\\);) >>"},
            {10, 0, "<< /Names [(chapter2) [4 0 R /Fit]] >>"},
            {11, 0, "<< /Type /Annot /Subtype /Link /Rect [72 600 300 620] /Dest (chapter2) >>"},
            {12, 0, text_content("Second page")},
        },
        "1 0 R");
}

// The launch action is written inside its annotation, while the script is two references away:
// annotation 6 points to action 7, whose /JS is stream 9 instead of a string. The third link is an
// ordinary web address.
Bytes launch_and_link_script() {
    return raw_pdf(
        {
            {1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, 0, page_with("/Contents 4 0 R /Annots [5 0 R 6 0 R 8 0 R]")},
            {4, 0, text_content("Links")},
            {5, 0, "<< /Type /Annot /Subtype /Link /Rect [72 600 300 620] /A << /S /Launch /F (calc.exe) >> >>"},
            {6, 0, "<< /Type /Annot /Subtype /Link /Rect [72 550 300 570] /A 7 0 R >>"},
            {7, 0, "<< /S /JavaScript /JS 9 0 R >>"},
            {8, 0, "<< /Type /Annot /Subtype /Link /Rect [72 500 300 520] /A << /S /URI /URI (https://example.org/) >> >>"},
            {9, 0, stream_body("", "this.print();")},
        },
        "1 0 R");
}

// /Ff 65536 is bit 17 of the field flags, which makes a button a push button: it holds no value
// and only carries its action.
Bytes field_actions() {
    return raw_pdf(
        {
            {1, 0, "<< /Type /Catalog /Pages 2 0 R " + acroform("4 0 R 5 0 R 6 0 R 7 0 R") + " >>"},
            {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, 0, page_with("/Annots [4 0 R 5 0 R 6 0 R 7 0 R]")},
            {4, 0, text_field("amount", 3, 700,
                              "/AA << /K << /S /JavaScript /JS (AFNumber_Keystroke\\(2\\);) >> /F << /S /JavaScript "
                              "/JS (AFNumber_Format\\(2\\);) >> >>")},
            {5, 0, text_field("total", 3, 650, "/AA << /C << /S /JavaScript /JS (event.value = 1;) >> >>")},
            {6, 0, "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (send) /Rect [72 600 150 620] /P 3 0 R "
                   "/A << /S /SubmitForm /F << /FS /URL /F (https://example.org/collect) >> >> >>"},
            {7, 0, "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (load) /Rect [72 550 150 570] /P 3 0 R "
                   "/A << /S /ImportData /F (data.fdf) >> >>"},
        },
        "1 0 R");
}

// The open action itself is a harmless-looking jump to the page; the script hangs on its /Next.
// Looking at the first action's type alone would not find it.
Bytes automatic() {
    return raw_pdf(
        {
            {1, 0, "<< /Type /Catalog /Pages 2 0 R /OpenAction 5 0 R >>"},
            {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, 0, page_with("/Contents 4 0 R /AA << /O << /S /JavaScript /JS (app.beep\\(0\\);) >> >>")},
            {4, 0, text_content("Automatic")},
            {5, 0, "<< /S /GoTo /D [3 0 R /Fit] /Next << /S /JavaScript /JS (app.alert\\(1\\);) >> >>"},
        },
        "1 0 R");
}

Bytes attachments(bool marker, bool own_png, bool other) {
    // The model names the attachment by its key in the name tree below, so the two spellings must
    // stay the same.
    const std::string model = "Brevane_Annotations:{\"1\":[{\"id\":\"a1\",\"type\":\"image\",\"imageAttachment\":"
                              "\"brevane_img_a1\"}]}";
    // The explicit length of 16 (8 bytes of PNG signature, 4 of chunk length, 4 of chunk type) is
    // needed because the literal contains zero bytes, at which a plain conversion to a string
    // would stop.
    const std::string own_bytes = own_png ? std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) : "MZ\x90\0 not a picture";
    // Name tree keys must be in ascending order, which "brevane_img_a1" before "notes.txt" keeps.
    // Objects 8 and 9 are written in either case; without this entry nothing refers to them.
    std::string names = "(brevane_img_a1) 6 0 R";
    if (other) names += " (notes.txt) 8 0 R";
    return raw_pdf(
        {
            {1, 0, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [" + names + "] >> >> >>"},
            {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, 0, page_with("/Contents 4 0 R")},
            {4, 0, text_content("Attachments")},
            {5, 0, "<< /Keywords " + (marker ? utf16_hex(model) : std::string("(plain keywords)")) + " >>"},
            {6, 0, "<< /Type /Filespec /F (brevane_img_a1) /UF (brevane_img_a1) /EF << /F 7 0 R >> >>"},
            {7, 0, stream_body("/Type /EmbeddedFile", own_bytes)},
            {8, 0, "<< /Type /Filespec /F (notes.txt) /UF (notes.txt) /EF << /F 9 0 R >> >>"},
            {9, 0, stream_body("/Type /EmbeddedFile", "some notes")},
        },
        "1 0 R /Info 5 0 R");
}

// The three pages share content stream 6. The bookmark and the link point straight at page objects
// 3 and 4, without named destinations.
Bytes text_document() {
    std::string body;
    // The baselines run from 740 down to 740 - 39 * 16 = 116, which leaves the space below free
    // for the field at 60 to 80 and the link at 20 to 40.
    for (int i = 0; i < 40; ++i) body += "BT /F1 11 Tf 72 " + std::to_string(740 - i * 16) + " Td (Line " +
                                         std::to_string(i) + " of the quick brown fox text) Tj ET\n";
    return raw_pdf(
        {
            {1, 0, "<< /Type /Catalog /Pages 2 0 R /Outlines 9 0 R " + acroform("7 0 R") + " >>"},
            {2, 0, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
            {3, 0, page_with("/Contents 6 0 R /Annots [7 0 R 8 0 R 11 0 R]")},
            {4, 0, page_with("/Contents 6 0 R")},
            {5, 0, page_with("/Contents 6 0 R")},
            {6, 0, stream_body("", body)},
            {7, 0, text_field("name", 3, 60)},
            {8, 0, "<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] /Contents (A comment) /F 4 "
                   "/AP << /N 12 0 R >> >>"},
            {9, 0, "<< /Type /Outlines /First 10 0 R /Last 10 0 R /Count 1 >>"},
            {10, 0, "<< /Title (Start) /Parent 9 0 R /Dest [3 0 R /Fit] >>"},
            {11, 0, "<< /Type /Annot /Subtype /Link /Rect [72 20 300 40] /Dest [4 0 R /Fit] >>"},
            {12, 0, stream_body("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "1 1 0 rg 0 0 20 20 re f")},
        },
        "1 0 R");
}

Bytes image_document(int side, int copies) {
    std::string pixels;
    pixels.reserve(static_cast<std::size_t>(side) * side * 3);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Red grows with x and green with y, staying below 255: at side 100 the last column
            // gets 99 * 255 / 100 = 252. Blue climbs by 7 per diagonal and wraps at 256.
            pixels.push_back(static_cast<char>(x * 255 / side));
            pixels.push_back(static_cast<char>(y * 255 / side));
            pixels.push_back(static_cast<char>(((x + y) * 7) & 0xff));
        }
    std::vector<pdf::testing::RawObject> objects;
    std::string kids;
    const int first = 3;
    for (int i = 0; i < copies; ++i) {
        // A copy takes three consecutive numbers, so the second one is page 6, content 7 and image
        // 8. Starting at 3 leaves 1 and 2 for the catalog and the page tree, which are added last
        // because /Kids is complete only after the loop.
        const int page = first + i * 3, content = page + 1, image = page + 2;
        kids += std::to_string(page) + " 0 R ";
        objects.push_back({page, 0,
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(content) +
                               " 0 R /Resources << /XObject << /Im0 " + std::to_string(image) + " 0 R >> >> >>"});
        // An image is drawn into the unit square; the matrix stretches that to the 612 by 792
        // page.
        objects.push_back({content, 0, stream_body("", "q 612 0 0 792 0 0 cm /Im0 Do Q")});
        objects.push_back({image, 0,
                           stream_body("/Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
                                           std::to_string(side) + " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                       pixels)});
    }
    objects.push_back({1, 0, "<< /Type /Catalog /Pages 2 0 R >>"});
    objects.push_back({2, 0, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(copies) + " >>"});
    return raw_pdf(objects, "1 0 R");
}

}  // namespace brevane::optimize::testing
