// Whole-document commands on a 2000-page document against the qpdf program doing the same
// job. Run by hand: bench_pdf_documents [pages]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "src/external/lookup.hpp"
#include "src/pdf/encryption.hpp"
#include "src/pdf/pages.hpp"

namespace {

using namespace brevane;
using Clock = std::chrono::steady_clock;

// The best of three runs, so neither side pays for a cold start alone.
double millis(const std::function<void()>& job) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        job();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

void must(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench: %s\n", what.c_str());
        std::exit(1);
    }
}

process::Outcome run(const std::vector<std::string>& argv) {
    auto r = process::run(argv);
    must(r.has_value(), "cannot start " + argv[0]);
    must(r->exited && (r->exit_code == 0 || r->exit_code == 3), argv[0] + " failed: " + r->err);
    return *r;
}

pdf::Bytes read(const std::filesystem::path& p) {
    auto s = files::read_all(p);
    must(s.has_value(), "cannot read " + p.string());
    return pdf::Bytes(s->begin(), s->end());
}

}  // namespace

int main(int argc, char** argv) {
    const int pages = argc > 1 ? std::atoi(argv[1]) : 2000;
    auto dir = files::TempDir::create("bench_pdf");
    must(dir.has_value(), "no temporary folder");
    const auto in = dir->path() / "in.pdf";
    const auto enc = dir->path() / "enc.pdf";
    const auto out = dir->path() / "out.pdf";
    const std::string qpdf = external::resolve_bundled_binary("qpdf");

    // Every page its own content stream, as a scanned or typeset document has.
    const std::string ps = "/Helvetica findfont 24 scalefont setfont\n1 1 " + std::to_string(pages) +
                           " { /n exch def 72 700 moveto (Page ) show n 10 string cvs show "
                           "72 650 moveto (The quick brown fox jumps over the lazy dog.) show showpage } for\n";
    must(files::write_atomic(dir->path() / "pages.ps", ps, {.flush = false}).has_value(), "cannot write");
    run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + in.string(),
         (dir->path() / "pages.ps").string()});
    // The password travels in files, never on a command line.
    must(files::write_atomic(dir->path() / "pw", "bench-password\n", {.private_file = true, .flush = false})
             .has_value(),
         "cannot write");
    const json::Value job = json::object({
        {"inputFile", in.string()},
        {"outputFile", enc.string()},
        {"encrypt", json::object({{"userPassword", "bench-password"},
                                  {"ownerPassword", "bench-owner"},
                                  {"256bit", json::Object{}}})},
    });
    must(files::write_atomic(dir->path() / "job.json", json::write_compact(job), {.private_file = true, .flush = false})
             .has_value(),
         "cannot write");
    run({qpdf, "--job-json-file=" + (dir->path() / "job.json").string()});

    const pdf::Bytes plain = read(in);
    const pdf::Bytes encrypted = read(enc);
    std::vector<std::size_t> odd;
    for (int i = 1; i <= pages; i += 2) odd.push_back(static_cast<std::size_t>(i));

    struct Row {
        const char* job;
        double ours, theirs;
    };
    std::vector<Row> rows;
    rows.push_back({"get_pdf_info", millis([&] { must(pdf::pdf_info(plain).has_value(), "info"); }),
                    millis([&] { run({qpdf, "--show-npages", in.string()}); })});
    rows.push_back({"rotate_pdf_page", millis([&] { must(pdf::rotate_page(plain, pages / 2, 90).has_value(), "rotate"); }),
                    millis([&] {
                        run({qpdf, in.string(), "--rotate=+90:" + std::to_string(pages / 2), out.string()});
                    })});
    rows.push_back({"extract_pdf_pages", millis([&] { must(pdf::extract_pages(plain, odd).has_value(), "extract"); }),
                    millis([&] { run({qpdf, in.string(), "--pages", in.string(), "1-z:odd", "--", out.string()}); })});
    rows.push_back({"decrypt_pdf", millis([&] { must(pdf::decrypt(encrypted, "bench-password").has_value(), "decrypt"); }),
                    millis([&] {
                        run({qpdf, "--password-file=" + (dir->path() / "pw").string(), "--decrypt", enc.string(),
                             out.string()});
                    })});

    std::printf("%d pages, %zu bytes (%zu encrypted)\n", pages, plain.size(), encrypted.size());
    std::printf("%-18s %12s %12s %8s\n", "job", "in process", "qpdf", "ratio");
    for (const auto& r : rows) {
        std::printf("%-18s %9.1f ms %9.1f ms %8.2f\n", r.job, r.ours, r.theirs, r.ours / r.theirs);
    }
    // qpdf --show-npages trusts the root's /Count; get_pdf_info reads every node of the tree.
    std::printf("(best of 3 runs each; qpdf --show-npages reads /Count only, get_pdf_info walks the page tree)\n");
    return 0;
}
