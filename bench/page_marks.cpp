// Reading a page's marks against the object library's bare content-stream parse of the
// same page, and an edit round trip on a 100-page document. Run by hand: bench_page_marks
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "src/pdf/document.hpp"
#include "src/pdf/mark_session.hpp"
#include "src/pdf/page_objects.hpp"

namespace {

using namespace brevane;
using Clock = std::chrono::steady_clock;

// Keeps the fastest run, the one least disturbed by the rest of the machine. The job really runs
// `runs` times on the same captured state, so one that changes something must be able to repeat;
// the edit job below moves to another page each time for that reason.
double millis(const std::function<void()>& job, int runs = 5) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        job();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

// Used inside timed jobs too: a failure there ends the process, so no time of a failed run is
// printed.
void must(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench: %s\n", what);
        std::exit(1);
    }
}

// A page of `count` painted objects: filled and stroked paths, text runs and pictures.
std::string page_content(int count) {
    std::string c;
    for (int i = 0; i < count; ++i) {
        // The remainders keep each object's origin on the 612 by 792 page while spreading the
        // objects out. For i = 100, x is 700 % 580 = 120 and y is 1300 % 780 = 520.
        double x = (i * 7) % 580, y = (i * 13) % 780;
        std::string xs = std::to_string(x), ys = std::to_string(y);
        switch (i % 4) {
            case 0: c += "q 0.2 0.4 0.6 rg " + xs + " " + ys + " 12 8 re f Q\n"; break;
            case 1: c += "0.5 w " + xs + " " + ys + " m " + xs + " 700 l 300 300 400 500 " + xs + " " + ys + " c S\n"; break;
            case 2: c += "BT /F1 9 Tf " + xs + " " + ys + " Td (The quick brown fox jumps) Tj ET\n"; break;
            default: c += "q 20 0 0 20 " + xs + " " + ys + " cm /Im1 Do Q\n"; break;
        }
    }
    return c;
}

// /Length counts the data alone; the line break added before endstream is not part of it.
std::string stream(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// `pages` pages, each with the given content.
pdf::Bytes document(int pages, const std::string& content) {
    // An object's number is its index here plus one: 1 catalog, 2 page tree, 3 shared resources, 4
    // the picture. The empty second entry holds the place of the page tree, whose /Kids are not
    // known yet.
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", "", 
        "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject << /Im1 4 0 R >> >>",
        stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
               std::string(1, '\x80'))};
    std::string kids;
    for (int p = 0; p < pages; ++p) {
        // Each page takes two numbers, itself and its content: 5 and 6 for the first page, 7 and 8
        // for the second. The two push_back calls below must keep this order or the references
        // point at the wrong objects.
        int page = 5 + 2 * p;
        kids += std::to_string(page) + " 0 R ";
        bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 3 0 R /Contents " +
                         std::to_string(page + 1) + " 0 R >>");
        bodies.push_back(stream("", content));
    }
    bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // Noted before the object is appended, because the cross-reference table needs the byte
        // where it starts.
        at.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    // One more than the bodies, for object 0, the head of the free list.
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (auto a : at) {
        // Every entry must be exactly 20 bytes, as readers find entry n by multiplication; the
        // space before the line break makes up the count.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", a);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf::Bytes(out.begin(), out.end());
}

// Callbacks that do nothing, so the bare parse is timed without any work on the objects it finds.
struct Nothing : QPDFObjectHandle::ParserCallbacks {
    void handleObject(QPDFObjectHandle) override {}
    void handleEOF() override {}
};

void compare(const char* label, int count) {
    auto loaded = pdf::Document::load(document(1, page_content(count)));
    must(loaded.has_value(), "cannot load the page");
    auto page = loaded->qpdf().getAllPages().at(0);
    std::size_t marks = 0;
    // The document is loaded and the page looked up beforehand, so the clock covers the read
    // alone.
    double ours = millis([&] {
        auto m = pdf::marks::read_page(loaded->qpdf(), page);
        must(m.has_value(), "read failed");
        marks = m->objects.size();
    });
    // Reads the page again and then serialises it, so this figure includes the one above.
    double answer = millis([&] {
        auto m = pdf::marks::read_page(loaded->qpdf(), page);
        auto text = json::write_compact(pdf::marks::to_json(*m));
        must(!text.empty(), "no answer");
    });
    double bare = millis([&] {
        Nothing cb;
        QPDFPageObjectHelper(page).parseContents(&cb);
    });
    std::printf("%-28s %6zu marks  read_page_marks %8.2f ms (with its JSON answer %8.2f ms)  "
                "bare parse %8.2f ms  ratio %.2f (answer %.2f)\n",
                label, marks, ours, answer, bare, ours / bare, answer / bare);
}

}  // namespace

int main() {
    compare("15000 painted objects", 15000);
    compare("typical page, 300 objects", 300);

    // One edit and the whole 100-page document written back.
    pdf::Bytes big = document(100, page_content(300));
    pdf::MarkSession session;
    auto opened = pdf::open_mark_session_command(session, base64::encode(big));
    must(opened.has_value(), "cannot open the session");
    // The session's answer is a JSON string holding the id that later commands are given.
    std::string id = json::parse(opened->json)->as_string();
    auto edits = pdf::marks::PageEdits::from_json(*json::parse(R"([{"kind":"delete","op_end":3}])"));
    std::size_t page = 0;
    double edit = millis([&] {
        // Each run edits the next page, 0 to 4 over the five runs, so no run meets a page that an
        // earlier one changed. All pages have the same content, so the same edit fits each.
        auto r = pdf::edit_page_marks_command(session, id, page++, edits->edits, std::nullopt);
        must(r.has_value(), "edit failed");
    });
    auto loaded = pdf::Document::load(big);
    double save = millis([&] { must(loaded->save().has_value(), "save failed"); });
    std::printf("edit_page_marks round trip, 100 pages: %.2f ms; saving the document alone %.2f ms; ratio %.2f\n", edit,
                save, edit / save);
    return 0;
}
