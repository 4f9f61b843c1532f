// Recognition of a 300 dpi A4 page through run_ocr (Base64 decode, image check, work
// folder, tesseract, TSV parsing) beside the tesseract command line on the same image.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "src/external/lookup.hpp"
#include "src/external/ocr.hpp"

using Clock = std::chrono::steady_clock;
namespace b = brevane;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Works on its own copy, so the caller's run order survives the sort. The vector must not be
// empty. For the five runs here index 5 / 2 = 2 is the third smallest value, so one slow first run
// does not shift the result.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    auto work = b::files::TempDir::create("bench_ocr");
    if (!work) return 1;
    const auto ps = work->path() / "page.ps";
    const auto png = work->path() / "page.png";
    // A page of body text: 40 lines of words in 11 point type.
    std::string page = "/Times-Roman findfont 11 scalefont setfont\n";
    for (int line = 0; line < 40; ++line) {
        page += "60 " + std::to_string(780 - line * 18) + " moveto (Line " + std::to_string(line + 1) +
                ": the quick brown fox jumps over the lazy dog near the river bank) show\n";
    }
    page += "showpage\n";
    if (!b::files::write_atomic(ps, page, {.flush = false})) return 1;
    auto rendered = b::process::run({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pnggray", "-r300",
                                     "-sPAPERSIZE=a4", "-dFIXEDMEDIA", "-sOutputFile=" + png.string(), ps.string()});
    if (!rendered || !rendered->success()) {
        std::fprintf(stderr, "gs failed\n");
        return 1;
    }
    auto bytes = b::files::read_all(png);
    if (!bytes) return 1;
    // Encoded once, outside the clock: run_ocr is charged for decoding, not for this step.
    const std::string encoded = b::base64::encode(*bytes);
    const std::string tesseract = b::external::tesseract_binary();
    const int runs = 5;

    std::vector<double> ours, cli;
    std::size_t words = 0;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        // A4 is 210 by 297 mm, which at 300 dots to the inch comes to 2480 by 3508 pixels.
        auto r = b::external::run_ocr(encoded, 2480, 3508, {"eng"});
        ours.push_back(seconds_since(t0));
        if (!r) {
            std::fprintf(stderr, "run_ocr: %s\n", r.error().c_str());
            return 1;
        }
        // Reset on each run, so the printed count is that of the last run and not a sum over five.
        words = 0;
        for (const auto& p : r->paragraphs)
            for (const auto& l : p.lines) words += l.words.size();

        t0 = Clock::now();
        auto c = b::process::run(
            {tesseract, png.string(), (work->path() / "cli").string(), "-l", "eng", "--psm", "3", "tsv"});
        // The clock stops before the exit status is looked at.
        cli.push_back(seconds_since(t0));
        if (!c || !c->success()) return 1;
    }
    std::printf("A4 page at 300 dpi (%zu bytes PNG), %zu words recognised, median of %d runs\n", bytes->size(), words,
                runs);
    std::printf("run_ocr:            %.3f s\n", median(ours));
    std::printf("tesseract CLI:      %.3f s\n", median(cli));
    std::printf("ratio run_ocr/CLI:  %.3fx\n", median(ours) / median(cli));
    return 0;
}
