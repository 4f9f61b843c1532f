// Every document of the qpdf test corpus that qpdf and poppler read, through the document
// commands: each answers, or refuses naming what is lost, and only where qpdf's own rewrite
// loses a page or text too. What the commands write passes qpdf --check and keeps every page
// and its text as poppler reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <regex>
#include <thread>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "src/optimize/compress.hpp"
#include "src/optimize/security.hpp"
#include "src/pdf/mark_session.hpp"
#include "src/pdf/pages.hpp"

namespace brevane::optimize {
namespace {

namespace fs = std::filesystem;
using pdf::Bytes;

std::optional<fs::path> corpus_folder() {
    if (const char* env = std::getenv("BREVANE_QPDF_CORPUS"); env && *env) return fs::path(env);
    fs::path beside = fs::path(BREVANE_SOURCE_DIR) / ".." / "shared" / "corpus" / "qpdf";
    if (fs::is_directory(beside)) return beside;
    return std::nullopt;
}

// A peer that takes longer than this on one file (poppler spins on one of them) counts as
// not reading it.
constexpr std::chrono::seconds kPeerDeadline{20};

process::Outcome run(const std::vector<std::string>& argv) {
    process::Options options;
    options.deadline = kPeerDeadline;
    auto r = process::run(argv, options);
    if (!r) return process::Outcome{};
    return *r;
}

bool qpdf_accepts(const fs::path& p) {
    auto r = run({"qpdf", "--check", p.string()});
    return r.exited && (r.exit_code == 0 || r.exit_code == 3);
}

std::optional<int> pdfinfo_pages(const fs::path& p) {
    auto r = run({"pdfinfo", p.string()});
    if (!r.success()) return std::nullopt;
    std::smatch m;
    static const std::regex pages("Pages: +(\\d+)");
    if (!std::regex_search(r.out, m, pages)) return std::nullopt;
    return std::stoi(m[1]);
}

// Each page's text in content order (unchanged by a page's rotation), without white space.
std::vector<std::string> texts(const fs::path& p) {
    auto r = run({"pdftotext", "-raw", "-enc", "UTF-8", p.string(), "-"});
    std::vector<std::string> out;
    std::string page;
    for (char c : r.out) {
        if (c == '\f') {
            out.push_back(std::move(page));
            page.clear();
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            page.push_back(c);
        }
    }
    return out;
}

// The output keeps every page, and the text of every page that poppler reads text from (a
// rewrite may make readable what poppler could not read before).
bool keeps(const std::vector<std::string>& in, const std::vector<std::string>& out) {
    if (in.size() != out.size()) return false;
    for (std::size_t i = 0; i < in.size(); ++i)
        if (!in[i].empty() && in[i] != out[i]) return false;
    return true;
}

// Each page drawn small, as poppler draws it.
std::vector<std::string> drawings(const fs::path& p, const fs::path& dir) {
    const fs::path prefix = dir / (p.stem().string() + "-drawn");
    (void)run({"pdftoppm", "-r", "9", "-gray", p.string(), prefix.string()});
    std::vector<fs::path> pages;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(prefix.filename().string())) pages.push_back(e.path());
    std::sort(pages.begin(), pages.end());
    std::vector<std::string> out;
    for (const auto& page : pages) out.push_back(files::read_all(page).value_or(""));
    return out;
}

struct Verdict {
    std::string command;
    bool refused = false;
    std::string reason;
    std::string fault;          // empty: as it should be
    bool as_qpdf_reads = false;  // written as qpdf's rewrite writes it, poppler reading the input otherwise
};

class Checker {
public:
    Checker(fs::path file, const files::TempDir& dir) : file_(std::move(file)), dir_(dir) {}

    std::vector<Verdict> run_all() {
        std::vector<Verdict> v;
        auto data = files::read_all(file_);
        if (!data) return v;
        const Bytes in(data->begin(), data->end());
        pages_ = *pdfinfo_pages(file_);
        texts_ = texts(file_);
        // Pages poppler drew no text from (or could not read at all) have none to keep.
        texts_.resize(std::max<std::size_t>(texts_.size(), static_cast<std::size_t>(pages_)));
        const auto n = static_cast<std::size_t>(pages_);

        auto info = pdf::pdf_info(in);
        v.push_back(info ? answered("get_pdf_info", info->page_count == n ? "" : "counts " +
                                                                                     std::to_string(info->page_count))
                         : refused("get_pdf_info", info.error()));
        v.push_back(read_marks(in));
        if (n > 0) {
            auto rotated = pdf::rotate_page(in, 1, 90);
            v.push_back(rotated ? written("rotate", *rotated) : refused("rotate", rotated.error()));
            std::vector<std::size_t> all(n);
            std::iota(all.rbegin(), all.rend(), std::size_t{1});
            auto extracted = pdf::extract_pages(in, all);
            v.push_back(extracted ? written("extract", *extracted) : refused("extract", extracted.error()));
        }
        CompressionOptions lossless;
        lossless.preset = "lossless";
        auto compressed = compress(in, lossless, default_programs());
        v.push_back(compressed ? written("compress", compressed->data) : refused("compress", compressed.error()));
        auto scanned = scan_security(in);
        v.push_back(scanned ? answered("scan", "") : refused("scan", scanned.error()));
        return v;
    }

private:
    Verdict answered(std::string command, std::string fault) { return {std::move(command), false, {}, std::move(fault)}; }

    Verdict read_marks(const Bytes& in) {
        pdf::MarkSession session;
        auto opened = pdf::open_mark_session_command(session, base64::encode(std::span<const std::uint8_t>(in)));
        if (!opened) return refused("read_page_marks", opened.error().as_string());
        if (pages_ == 0) return answered("read_page_marks", "");
        auto id = json::parse(opened->json);
        auto marks = pdf::read_page_marks_command(session, id->as_string(), 0);
        if (!marks) return refused("read_page_marks", marks.error().as_string());
        return answered("read_page_marks", "");
    }

    struct Rewrite {
        bool ok = false;
        std::vector<std::string> texts;
    };
    const Rewrite& rewrite() {
        if (rewrite_) return *rewrite_;
        const fs::path out = dir_.path() / "rewritten.pdf";
        auto r = run({"qpdf", file_.string(), out.string()});
        rewrite_ = Rewrite{r.exited && (r.exit_code == 0 || r.exit_code == 3) && pdfinfo_pages(out) == pages_,
                           texts(out)};
        return *rewrite_;
    }

    // A refusal is right only where qpdf's rewrite loses something too: a page, its text, or
    // what poppler draws of it.
    bool rewrite_keeps_everything() {
        if (!rewrite().ok || !keeps(texts_, rewrite().texts)) return false;
        return drawings(file_, dir_.path()) == drawings(dir_.path() / "rewritten.pdf", dir_.path());
    }

    Verdict refused(std::string command, const std::string& reason) {
        Verdict v{std::move(command), true, reason, {}};
        const bool names_loss = reason.find("damaged: ") != std::string::npos;
        if (!names_loss) v.fault = "refused without naming a loss: " + reason;
        else if (rewrite_keeps_everything()) v.fault = "refused though qpdf's rewrite keeps every page and text: " + reason;
        return v;
    }

    Verdict written(std::string command, const Bytes& out) {
        const fs::path p = dir_.path() / (command + ".pdf");
        if (auto w = files::write_atomic(p, std::string(out.begin(), out.end()), {.flush = false}); !w)
            return {command, false, {}, "cannot write the output: " + w.error()};
        if (!qpdf_accepts(p)) return {command, false, {}, "the output fails qpdf --check"};
        if (pdfinfo_pages(p) != pages_) return {command, false, {}, "the output has another page count"};
        const auto out_texts = texts(p);
        if (!keeps(texts_, out_texts)) {
            // A document that libqpdf reads otherwise than poppler (a revision that deletes an
            // object poppler still shows) is written as qpdf itself writes it.
            if (rewrite().ok && out_texts == rewrite().texts) return {command, false, {}, {}, true};
            return {command, false, {}, "the output's text differs"};
        }
        return {command, false, {}, {}};
    }

    fs::path file_;
    const files::TempDir& dir_;
    int pages_ = 0;
    std::vector<std::string> texts_;
    std::optional<Rewrite> rewrite_;
};

TEST(QpdfCorpus, EveryReadableDocumentAnswersOrNamesWhatIsLost) {
    auto folder = corpus_folder();
    if (!folder) GTEST_SKIP() << "the qpdf corpus is not here (set BREVANE_QPDF_CORPUS)";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(*folder))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    std::mutex m;
    std::size_t readable = 0, skipped = 0, as_qpdf_reads = 0;
    std::map<std::string, std::pair<std::size_t, std::size_t>> counts;  // answered, refused
    std::vector<std::string> faults, refusals;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            const fs::path& f = files[i];
            if (!qpdf_accepts(f) || !pdfinfo_pages(f)) {
                std::lock_guard lock(m);
                ++skipped;
                continue;
            }
            auto dir = files::TempDir::create("brevane_corpus");
            if (!dir) continue;
            auto verdicts = Checker(f, *dir).run_all();
            std::lock_guard lock(m);
            ++readable;
            for (const auto& v : verdicts) {
                auto& c = counts[v.command];
                (v.refused ? c.second : c.first)++;
                if (v.as_qpdf_reads) ++as_qpdf_reads;
                if (v.refused) refusals.push_back(f.filename().string() + ": " + v.command + ": " + v.reason);
                if (!v.fault.empty()) faults.push_back(f.filename().string() + ": " + v.command + ": " + v.fault);
            }
        }
    };
    std::vector<std::jthread> workers;
    for (int t = 0; t < 6; ++t) workers.emplace_back(work);
    workers.clear();

    std::printf("qpdf corpus: %zu files, %zu read by qpdf and pdfinfo, %zu skipped\n", files.size(), readable, skipped);
    for (const auto& [command, c] : counts)
        std::printf("  %-16s answered %4zu  refused %3zu\n", command.c_str(), c.first, c.second);
    std::printf("  %zu outputs read by poppler as qpdf's own rewrite reads, not as it reads the input\n",
                as_qpdf_reads);
    std::sort(refusals.begin(), refusals.end());
    for (const auto& r : refusals) std::printf("  refused %s\n", r.c_str());
    std::sort(faults.begin(), faults.end());
    for (const auto& f : faults) ADD_FAILURE() << f;
    EXPECT_GT(readable, 0u);
}

}  // namespace
}  // namespace brevane::optimize
