// Each compression preset on an image-heavy, a text-heavy and a mixed document, against
// Ghostscript with the same preset and against qpdf's lossless packing. Run by hand:
// bench_compress
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "src/optimize/compress.hpp"

namespace {

using namespace brevane;
using Clock = std::chrono::steady_clock;
using Bytes = optimize::Bytes;

// Ends the whole program on the first failure, because later steps build on the files and results
// of earlier ones.
void must(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench: %s\n", what.c_str());
        std::exit(1);
    }
}

double millis(const std::function<void()>& job) {
    auto start = Clock::now();
    job();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

process::Outcome run(const std::vector<std::string>& argv) {
    auto r = process::run(argv);
    must(r.has_value(), "cannot start " + argv[0]);
    // Exit code 3 is accepted because qpdf uses it for success with warnings.
    must(r->exited && (r->exit_code == 0 || r->exit_code == 3), argv[0] + " failed: " + r->err);
    return *r;
}

std::string read(const std::filesystem::path& p) {
    auto s = files::read_all(p);
    must(s.has_value(), "cannot read " + p.string());
    return *s;
}

void write(const std::filesystem::path& p, const std::string& s) {
    // These are scratch files for a single run, so they are written with flush off.
    must(files::write_atomic(p, s, {.flush = false}).has_value(), "cannot write " + p.string());
}

// Pages of running text set by Ghostscript (fonts embedded, as a word processor would).
void make_text(const std::filesystem::path& dir, int pages) {
    // Sixty lines per page, 12 points apart, run from y = 760 down to 760 - 59 * 12 = 52, so the
    // last one still lies above the bottom edge.
    std::string ps = "/Times-Roman findfont 10 scalefont setfont\n";
    for (int p = 0; p < pages; ++p) {
        for (int l = 0; l < 60; ++l)
            ps += "50 " + std::to_string(760 - l * 12) + " moveto (Page " + std::to_string(p + 1) + " line " +
                  std::to_string(l) + ": the quick brown fox jumps over the lazy dog, selectable words) show\n";
        ps += "showpage\n";
    }
    write(dir / "text.ps", ps);
    run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + (dir / "text.pdf").string(),
         (dir / "text.ps").string()});
}

// Pages each covered by a photograph-like picture, stored with Flate as scanners often do.
void make_images(const std::filesystem::path& dir, int pages, int side) {
    std::string body = "%PDF-1.7\n";
    std::vector<std::size_t> at;
    auto obj = [&](const std::string& s) {
        // The offset is noted before the object is appended, and the new length of the list is the
        // object's number. The calls below must therefore come in numeric order: catalog 1, page
        // tree 2, then the pages.
        at.push_back(body.size());
        body += std::to_string(at.size()) + " 0 obj\n" + s + "\nendobj\n";
    };
    std::string kids;
    // Each page takes three objects in a row (page, content, picture) starting at 3, so the pages
    // are 3, 6, 9 and so on. Adding an object per page would change this step.
    for (int p = 0; p < pages; ++p) kids += std::to_string(3 + p * 3) + " 0 R ";
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    unsigned seed = 1;
    for (int p = 0; p < pages; ++p) {
        // The number this page is about to get. Its content and picture do not exist yet but will
        // be n + 1 and n + 2: for the second page n is 6, pointing to 7 and 8.
        const int n = static_cast<int>(at.size()) + 1;
        obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(n + 1) +
            " 0 R /Resources << /XObject << /Im0 " + std::to_string(n + 2) + " 0 R >> >> >>");
        // An image is drawn in a unit square; the matrix stretches it to the full 612 by 792 page.
        const std::string content = "q 612 0 0 792 0 0 cm /Im0 Do Q";
        obj("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        std::string pixels;
        pixels.reserve(static_cast<std::size_t>(side) * side * 3);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // A fixed seed and wrapping unsigned arithmetic give the same pictures on every
                // run, so sizes can be compared between runs. The seed carries on across pages, so
                // their noise differs.
                seed = seed * 1103515245u + 12345u;
                const int noise = static_cast<int>((seed >> 16) & 15);
                // A left-to-right ramp plus noise of 0 to 15, shifted by page. Only the low byte
                // is kept: at side 1600 the sixth page can reach 199 + 15 + 100 = 314, stored as
                // 58.
                pixels.push_back(static_cast<char>((x * 200 / side + noise + p * 20) & 0xff));
                pixels.push_back(static_cast<char>((y * 180 / side + noise) & 0xff));
                pixels.push_back(static_cast<char>(((x ^ y) / 8 + noise) & 0xff));
            }
        obj("<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " + std::to_string(side) +
            " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " + std::to_string(pixels.size()) + " >>\nstream\n" +
            pixels + "\nendstream");
    }
    // Taken before the table is appended, since startxref must give the offset where it begins.
    const std::size_t xref = body.size();
    // The table has one entry more than there are objects, because entry 0 is the head of the free
    // list.
    body += "xref\n0 " + std::to_string(at.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (auto off : at) {
        // A cross-reference entry must be exactly 20 bytes long, which is why a space stands
        // before the newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        body += line;
    }
    body += "trailer\n<< /Size " + std::to_string(at.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    write(dir / "raw.pdf", body);
    // The pictures were written uncompressed; qpdf packs the streams with Flate to make the real
    // input.
    run({"qpdf", "--compress-streams=y", (dir / "raw.pdf").string(), (dir / "images.pdf").string()});
}

std::string pdftotext(const std::filesystem::path& p) {
    auto r = process::run({"pdftotext", p.string(), "-"});
    // A failed extraction yields empty text instead of ending the bench.
    return r && r->success() ? r->out : std::string();
}

}  // namespace

int main() {
    auto dir = files::TempDir::create("bench_compress");
    must(dir.has_value(), "no temporary folder");
    const auto& d = dir->path();
    make_text(d, 40);
    make_images(d, 6, 1600);
    // Ten pages of text followed by three pictures.
    run({"qpdf", "--empty", "--pages", (d / "text.pdf").string(), "1-10", (d / "images.pdf").string(), "1-3", "--",
         (d / "mixed.pdf").string()});

    std::printf("%-7s %-9s %10s | %10s %8s | %10s %8s | %10s %8s | %9s %9s | %s\n", "doc", "preset", "input", "ours",
                "ms", "gs", "ms", "qpdf", "ms", "size/gs", "size/qpdf", "text");
    bool never_larger = true;
    for (const char* docname : {"images", "text", "mixed"}) {
        const auto input = d / (std::string(docname) + ".pdf");
        const std::string in_text = read(input);
        const Bytes in_bytes(in_text.begin(), in_text.end());
        const std::string words = pdftotext(input);
        // The lossless packing is the same for every preset: run it once.
        const auto qpdf_out = d / "qpdf.pdf";
        // The time includes starting qpdf, as gs_ms does for Ghostscript, while our own compressor
        // runs inside this process.
        const double qpdf_ms = millis([&] {
            run({"qpdf", "--object-streams=generate", "--recompress-flate", "--compression-level=9", input.string(),
                 qpdf_out.string()});
        });
        const std::size_t qpdf_size = read(qpdf_out).size();
        for (const char* preset : {"screen", "ebook", "printer", "prepress", "lossless"}) {
            optimize::CompressionOptions o;
            o.preset = preset;
            // The dialog's defaults.
            o.remove_thumbnails = o.remove_private_data = o.merge_duplicates = o.object_streams = true;
            // Declared outside the timed job so that the result outlives it; writing and checking
            // it are not timed.
            std::expected<optimize::CompressionResult, std::string> ours;
            const double ours_ms = millis([&] { ours = optimize::compress(in_bytes, o); });
            // The message is built before must is called, and error() may only be read when there
            // is no value, hence the test.
            must(ours.has_value(), ours ? "" : ours.error());
            write(d / "ours.pdf", std::string(ours->data.begin(), ours->data.end()));
            // Ghostscript has no lossless preset: its default settings stand in.
            const std::string gs_preset = std::string(preset) == "lossless" ? "default" : preset;
            const auto gs_out = d / "gs.pdf";
            const double gs_ms = millis([&] {
                run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/" + gs_preset,
                     "-sOutputFile=" + gs_out.string(), input.string()});
            });
            const std::size_t gs_size = read(gs_out).size();
            const std::size_t mine = ours->data.size();
            const bool text_ok = pdftotext(d / "ours.pdf") == words;
            // Ghostscript's default settings re-encode pictures with loss: no peer for a lossless run.
            const bool is_lossless = std::string(preset) == "lossless";
            // A lossy preset has to match the smaller peer, a lossless one only qpdf. With gs at
            // 900 and qpdf at 1000 bytes, a result of 950 clears the flag for "screen" but not for
            // "lossless".
            if (mine > (is_lossless ? qpdf_size : std::min(gs_size, qpdf_size))) never_larger = false;
            // A small file does not count if its extracted text changed.
            if (!text_ok) never_larger = false;
            std::printf("%-7s %-9s %10zu | %10zu %8.0f | %10zu %8.0f | %10zu %8.0f | %9.3f %9.3f | %s   time/gs %.2f\n",
                        docname, preset, in_bytes.size(), mine, ours_ms, gs_size, gs_ms, qpdf_size, qpdf_ms,
                        double(mine) / double(gs_size), double(mine) / double(qpdf_size),
                        text_ok ? "same" : "DIFFERS", ours_ms / gs_ms);
        }
    }
    // The verdict covers every document and preset, but is only printed: the exit status does not
    // depend on it.
    std::printf("never larger than the better peer (lossless: than qpdf), text the same: %s\n", never_larger ? "yes" : "no");
    return 0;
}
