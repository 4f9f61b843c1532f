// Whole-document commands on a long document against the qpdf program doing the same job,
// file in and file out on both sides; each pair of outputs must agree in pages, sizes, turns,
// text and encryption. Run by hand: bench_pdf_documents [pages]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "src/external/lookup.hpp"
#include "src/pdf/commands.hpp"
#include "src/shell/file_commands.hpp"

namespace {

using namespace brevane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Done = std::expected<void, std::string>;

// Both sides encrypt with the same pair, and the one password file written in main opens either
// output.
const char* const kUserPassword = "bench-password";
const char* const kOwnerPassword = "bench-owner";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

// The message is built before the test, whatever its result, so callers with an expected choose
// between "" and error() themselves: error() may be called on a failure only.
void must(bool ok, const std::string& what) {
    if (!ok) die(what);
}

// qpdf answers 3 when it wrote its output but warned (a damaged input it recovered); to
// poppler's tools 3 is a refusal.
std::expected<std::string, std::string> try_run(const std::vector<std::string>& argv) {
    auto r = process::run(argv);
    if (!r) return std::unexpected("cannot start " + argv[0] + ": " + r.error());
    // The program may be given by its full path, so the file name alone is compared. Exit code 3
    // from pdfinfo or pdftotext stays a failure.
    const bool warned = r->exit_code == 3 && fs::path(argv[0]).filename() == "qpdf";
    if (!r->exited || (r->exit_code != 0 && !warned)) return std::unexpected(argv[0] + " failed: " + r->err);
    return std::move(r->out);
}

// For the steps that make the input documents: without them there is nothing to measure, so a
// failure ends the benchmark instead of being reported in a row.
std::string run(const std::vector<std::string>& argv) {
    auto out = try_run(argv);
    must(out.has_value(), out ? "" : out.error());
    return *out;
}

// A plain string is given without its JSON quotes; any other rejection is printed as compact JSON.
std::string rejection_text(const json::Value& v) { return v.is_string() ? v.as_string() : json::write_compact(v); }

// Takes the bytes out of the outcome, which must hold a value: both callers test it first. The
// bytes are in the first part when the answer is one part, and in the outcome itself otherwise.
shell::Bytes bytes_of(shell::Outcome&& outcome) {
    if (outcome->is_one_part()) return std::move(outcome->parts[0].bytes);
    return std::move(outcome->bytes);
}

// What the program does for a person: the shell's own read of the file, the command's body on
// the bytes, the shell's own atomic write of the answer (durable, as every save is).
Done file_to_file(const fs::path& in, const fs::path& out,
                  const std::function<shell::Outcome(shell::Bytes)>& command) {
    // Each of the three steps stops the job at its first failure and passes the reason on as text,
    // which ends up in the row's FAILED line.
    auto read = shell::read_pdf_file(in.string());
    if (!read) return std::unexpected(rejection_text(read.error()));
    auto done = command(bytes_of(std::move(read)));
    if (!done) return std::unexpected(rejection_text(done.error()));
    auto written = shell::write_pdf_file(out.string(), shell::Base64Bytes::of(bytes_of(std::move(done))));
    if (!written) return std::unexpected(rejection_text(written.error()));
    return {};
}

// Puts a file another program wrote on the disk, with its name: every save of ours ends so.
Done flush(const fs::path& file) {
    // The file goes first, then its folder: syncing the file stores its contents, syncing the
    // folder stores the entry that names it.
    for (const fs::path& p : {file, file.parent_path()}) {
        // Read-only is enough for fsync, and a folder cannot be opened for writing.
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected("cannot open " + p.string() + ": " + files::describe_errno(errno));
        const bool synced = ::fsync(fd) == 0;
        // Saved before close, which may set errno itself.
        const int err = errno;
        ::close(fd);
        if (!synced) return std::unexpected("cannot flush " + p.string() + ": " + files::describe_errno(err));
    }
    return {};
}

// The best of three runs of each side, taken in turns so that a busy moment of the machine
// weighs on both; a failed run ends the side's runs.
struct Times {
    // The start value is larger than any real time, so the first successful run replaces it. Each
    // side has its own error, so a failure of one leaves the other's figure intact.
    std::expected<double, std::string> ours{1e300}, peer{1e300};
};

Times best_of_three(const std::function<Done()>& ours, const std::function<Done()>& peer) {
    Times t;
    auto once = [](const std::function<Done()>& job, std::expected<double, std::string>& best) {
        // A side that has failed holds an error instead of a time, and its remaining turns end
        // here.
        if (!best) return;
        auto start = Clock::now();
        auto done = job();
        // The error replaces even a good time from an earlier run, so a job that works only some
        // of the time is reported as failed.
        if (!done) best = std::unexpected(done.error());
        else best = std::min(*best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    for (int i = 0; i < 3; ++i) {
        once(ours, t.ours);
        once(peer, t.peer);
    }
    return t;
}

// The line breaks are dropped, and a final one does not add an empty line: "a\nb\n" gives two
// entries, an empty text none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What a reader sees of a document: its encryption, and page by page its size, turn and text.
struct Facts {
    // The whole answer of qpdf --show-encryption, compared as text, so a difference in any line it
    // prints counts.
    std::string encryption;
    std::vector<std::string> pages;  // "612 x 792 pts (letter), rot 90"
    std::vector<std::string> text;   // one entry per page
};

// Judges both sides' files with the same outside tools, so neither side's own reading of its
// output is relied on.
class Inspector {
public:
    Inspector(std::string qpdf, fs::path dir, fs::path password_file)
        : qpdf_(std::move(qpdf)), dir_(std::move(dir)), password_file_(std::move(password_file)) {}

    std::expected<Facts, std::string> facts(const fs::path& pdf) const {
        Facts f;
        // The password goes in a file: poppler's tools take one only on the command line, so an
        // encrypted document is read through a decrypted copy.
        auto shown = try_run({qpdf_, "--password-file=" + password_file_.string(), "--show-encryption", pdf.string()});
        if (!shown) return std::unexpected(shown.error());
        f.encryption = *shown;
        fs::path readable = pdf;
        // A test for a prefix: rfind from position 0 finds the words at the very start or not at
        // all. Any other answer is taken to mean an encrypted document.
        if (f.encryption.rfind("File is not encrypted", 0) != 0) {
            // The same name for each call, overwritten by the next. Nothing returned refers to the
            // file, but two calls must not run at once on one folder.
            readable = dir_ / "readable.pdf";
            auto plain = try_run({qpdf_, "--password-file=" + password_file_.string(), "--decrypt", pdf.string(),
                                  readable.string()});
            if (!plain) return std::unexpected(plain.error());
        }
        // Without a page range pdfinfo describes a single page size; an end far past the last page
        // makes it list them all.
        auto info = try_run({"pdfinfo", "-f", "1", "-l", "1000000", readable.string()});
        if (!info) return std::unexpected(info.error());
        std::size_t count = 0;
        for (const auto& line : lines_of(*info)) {
            // "Pages:" gives the total. It does not pass the next test, which wants a space after
            // "Page", so it is not mistaken for a page's own line.
            if (line.rfind("Pages:", 0) == 0) count = std::strtoul(line.c_str() + 6, nullptr, 10);
            if (line.rfind("Page ", 0) != 0) continue;
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            // The value without the padding after the colon: "Page    7 rot:   90" gives "90".
            std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
            // The size line opens a page's entry and the turn that follows is added to the same
            // entry, so this relies on pdfinfo printing size before turn.
            if (line.find(" size:") != std::string::npos) f.pages.push_back(value);
            else if (line.find(" rot:") != std::string::npos && !f.pages.empty()) f.pages.back() += ", rot " + value;
        }
        // Guards the parsing above: if a page's size line were missed, the entries after it would
        // shift and be compared under the wrong page number.
        if (f.pages.size() != count) return std::unexpected("pdfinfo listed " + std::to_string(f.pages.size()) +
                                                            " of " + std::to_string(count) + " pages");
        // The final "-" sends the text to standard output, where try_run collects it.
        auto text = try_run({"pdftotext", "-enc", "UTF-8", readable.string(), "-"});
        if (!text) return std::unexpected(text.error());
        // Every page ends in a form feed.
        std::size_t at = 0;
        // Cuts at each form feed and keeps blank pages as empty entries: "a\f\fb\f" gives "a", ""
        // and "b". Anything after the last form feed is left out.
        for (std::size_t ff; (ff = text->find('\f', at)) != std::string::npos; at = ff + 1)
            f.text.push_back(text->substr(at, ff - at));
        return f;
    }

private:
    std::string qpdf_;
    fs::path dir_;
    fs::path password_file_;
};

// Keeps a report on one line of the table: line breaks become spaces and text over 60 bytes is
// cut.
std::string shorten(std::string s) {
    for (auto& c : s)
        if (c == '\n') c = ' ';
    return s.size() > 60 ? s.substr(0, 60) + "..." : s;
}

// The first way the two documents differ, if any.
std::optional<std::string> difference(const Facts& ours, const Facts& peer) {
    // Checked from the whole to the detail, so the first difference reported is the one most
    // likely to explain the others.
    if (ours.encryption != peer.encryption) {
        auto a = lines_of(ours.encryption), b = lines_of(peer.encryption);
        std::size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
        // If one text is the beginning of the other, the loop stops at the shorter one's end and
        // that side is shown as "".
        return "encryption: ours \"" + (i < a.size() ? a[i] : "") + "\", qpdf's \"" + (i < b.size() ? b[i] : "") + "\"";
    }
    if (ours.pages.size() != peer.pages.size())
        return std::to_string(ours.pages.size()) + " pages, qpdf's " + std::to_string(peer.pages.size());
    // The counts are known to be equal here, so one index serves both lists.
    for (std::size_t i = 0; i < ours.pages.size(); ++i)
        if (ours.pages[i] != peer.pages[i])
            return "page " + std::to_string(i + 1) + ": " + ours.pages[i] + ", qpdf's " + peer.pages[i];
    // Counted apart from the sizes, since the text entries come from another tool's form feeds.
    if (ours.text.size() != peer.text.size())
        return "text of " + std::to_string(ours.text.size()) + " pages, qpdf's " + std::to_string(peer.text.size());
    for (std::size_t i = 0; i < ours.text.size(); ++i)
        if (ours.text[i] != peer.text[i])
            return "text of page " + std::to_string(i + 1) + ": \"" + shorten(ours.text[i]) + "\", qpdf's \"" +
                   shorten(peer.text[i]) + "\"";
    return std::nullopt;
}

// One line of the table. Both jobs run three times over the same paths, so each must be able to
// overwrite its own output.
struct Row {
    std::string job;
    std::function<Done()> ours;
    std::function<Done()> peer;
    // After the runs: both did the same work, or what tells them apart.
    std::function<std::optional<std::string>()> check;
    // When false the size column is skipped, as asking for the size of a file that does not exist
    // would throw.
    bool writes = true;  // each side an output file
};

// Pages in nodes of ten under the root, as many producers write them, each node holding the box
// of its upright pages and every fifth node a turn for the pages without their own: what a
// page inherits must survive every job.
void nest_page_tree(const fs::path& from, const fs::path& to) {
    // `from` and `to` must be different files: qpdf reads objects from the input as it needs them,
    // also while the output is being written.
    QPDF q;
    q.processFile(from.c_str());
    // A copy of the list, taken while the old tree is still whole; the loop then moves these pages
    // under new parents.
    const std::vector<QPDFObjectHandle> pages = q.getAllPages();
    QPDFObjectHandle root = q.getRoot().getKey("/Pages");
    // Parsed and unparsed by the library like the pages' own boxes, so the comparison below does
    // not depend on how the producer spaced them.
    QPDFObjectHandle upright = QPDFObjectHandle::parse("[0 0 612 792]");
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    for (std::size_t first = 0; first < pages.size(); first += 10) {
        // The last node may be short: 205 pages give twenty nodes of ten and one of five.
        const std::size_t end = std::min(pages.size(), first + 10);
        // An indirect object, because its pages must be able to point back at it as their /Parent.
        // The root keeps its own /Count, since the number of pages does not change.
        QPDFObjectHandle node = q.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Pages /Count " + std::to_string(end - first) + " /MediaBox [0 0 612 792] >>"));
        // Nodes 0, 5, 10 and so on: pages 1 to 10, 51 to 60, 101 to 110. A page's own /Rotate
        // still wins over the node's.
        if (first / 10 % 5 == 0) node.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
        node.replaceKey("/Parent", root);
        QPDFObjectHandle node_kids = QPDFObjectHandle::newArray();
        for (std::size_t i = first; i < end; ++i) {
            QPDFObjectHandle page = pages[i];
            QPDFObjectHandle box = page.getKey("/MediaBox");
            // An upright page gives up its box and inherits the node's equal one; a sideways page
            // keeps its own, or it would turn upright.
            if (box.isArray() && box.unparse() == upright.unparse()) page.removeKey("/MediaBox");
            // Inherited values are looked up through /Parent, so it has to name the new node and
            // agree with the /Kids that lists the page.
            page.replaceKey("/Parent", node);
            node_kids.appendItem(page);
        }
        node.replaceKey("/Kids", node_kids);
        kids.appendItem(node);
    }
    root.replaceKey("/Kids", kids);
    // With these gone from the root, what a page inherits comes from its node.
    root.removeKey("/MediaBox");
    root.removeKey("/Rotate");
    QPDFWriter w(q, to.c_str());
    w.write();
}

// "1,2,5": the page list a qpdf range takes.
std::string page_list(const std::vector<std::size_t>& pages) {
    std::string s;
    for (auto p : pages) s += (s.empty() ? "" : ",") + std::to_string(p);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    // An argument that is not a number becomes 0 and is turned down by the next check.
    const std::size_t pages = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
    // Leaves enough for every row: the job that drops the first 100 pages still has at least 100
    // to write.
    must(pages >= 200, "a document of at least 200 pages, please");
    auto temp = files::TempDir::create("bench_pdf");
    must(temp.has_value(), "no temporary folder");
    const fs::path dir = temp->path();
    const std::string qpdf = external::resolve_bundled_binary("qpdf");
    // Each is made from an earlier one: made.pdf is given its turns, then nested into in.pdf, from
    // which enc.pdf and damaged.pdf are made.
    const fs::path made = dir / "made.pdf", in = dir / "in.pdf", enc = dir / "enc.pdf", damaged = dir / "damaged.pdf";
    // Shared by all rows, which is why they are removed before each one.
    const fs::path ours_out = dir / "ours.pdf", peer_out = dir / "qpdf.pdf";

    // Every page its own content stream, as a scanned or typeset document has; every third page
    // lies on its side and every seventh carries a turn of its own.
    const std::string ps = "/Helvetica findfont 24 scalefont setfont\n1 1 " + std::to_string(pages) +
                           " { /n exch def n 3 mod 0 eq { << /PageSize [792 612] >> } { << /PageSize [612 792] >> }"
                           " ifelse setpagedevice 72 500 moveto (Page ) show n 10 string cvs show "
                           "72 450 moveto (The quick brown fox jumps over the lazy dog.) show showpage } for\n";
    must(files::write_atomic(dir / "pages.ps", ps, {.flush = false}).has_value(), "cannot write");
    // Without /None for AutoRotatePages, pdfwrite may turn pages by the direction of their text,
    // and the turns would no longer be those set below.
    run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dAutoRotatePages=/None", "-sDEVICE=pdfwrite",
         "-sOutputFile=" + made.string(), (dir / "pages.ps").string()});
    std::vector<std::size_t> sevenths;
    for (std::size_t i = 7; i <= pages; i += 7) sevenths.push_back(i);
    const fs::path turned = dir / "turned.pdf";
    run({qpdf, made.string(), "--rotate=+270:" + page_list(sevenths), turned.string()});
    // The qpdf library reports errors by exception; here they become the same kind of message as
    // any other failed step.
    try {
        nest_page_tree(turned, in);
    } catch (const std::exception& e) {
        die(std::string("cannot nest the page tree: ") + e.what());
    }

    // The passwords travel in files, never on a command line.
    must(files::write_atomic(dir / "pw", std::string(kUserPassword) + "\n", {.private_file = true, .flush = false})
             .has_value(),
         "cannot write");
    // Builds a qpdf job file, which can hold the passwords that would otherwise be arguments. The
    // empty object under "256bit" asks for that key length with qpdf's default settings.
    auto encrypt_job = [&](const fs::path& from, const fs::path& to) {
        return json::object({
            {"inputFile", from.string()},
            {"outputFile", to.string()},
            {"encrypt",
             json::object(
                 {{"userPassword", kUserPassword}, {"ownerPassword", kOwnerPassword}, {"256bit", json::Object{}}})},
        });
    };
    // This job is run by the encrypt_pdf row and writes qpdf's output there; the next one makes
    // the input of the decrypt_pdf row. Both files hold the passwords, hence private_file.
    must(files::write_atomic(dir / "encrypt.json", json::write_compact(encrypt_job(in, peer_out)),
                             {.private_file = true, .flush = false})
             .has_value(),
         "cannot write");
    must(files::write_atomic(dir / "make-enc.json", json::write_compact(encrypt_job(in, enc)),
                             {.private_file = true, .flush = false})
             .has_value(),
         "cannot write");
    // Made once and outside the clock, so both sides decrypt the very same file.
    run({qpdf, "--job-json-file=" + (dir / "make-enc.json").string()});

    // A cross-reference offset that points nowhere: both sides must rebuild the table by scanning.
    auto damaged_bytes = files::read_all(in);
    must(damaged_bytes.has_value(), "cannot read the document");
    // Searched from the end, since the last startxref is the one a reader follows.
    const auto startxref = damaged_bytes->rfind("startxref");
    must(startxref != std::string::npos, "the document has no startxref");
    const auto digits = damaged_bytes->find_first_of("0123456789", startxref);
    // Replaces the whole number, so "startxref\n123456" becomes "startxref\n1". Byte 1 lies inside
    // the %PDF header, where no table can begin.
    damaged_bytes->replace(digits, damaged_bytes->find_first_not_of("0123456789", digits) - digits, "1");
    must(files::write_atomic(damaged, *damaged_bytes, {.flush = false}).has_value(), "cannot write");

    const Inspector inspect(qpdf, dir, dir / "pw");
    // Read before any job runs: proves the made document has its pages, and gives the rotate row a
    // state to compare with.
    auto input_facts = inspect.facts(in);
    must(input_facts.has_value(), input_facts ? "" : input_facts.error());
    must(input_facts->pages.size() == pages, "the made document has the wrong page count");

    // Half the pages, rounded up to a multiple of 7. For 2000: 1000 % 7 is 6, so 1 is added and
    // 1001 = 7 * 143. The outer % 7 adds 0 when the half is a multiple already. Page 1001 also
    // sits in a node turned by 90, so a job must start from the page's own 270 and not from the
    // inherited turn.
    const std::size_t middle = pages / 2 + (7 - pages / 2 % 7) % 7;  // a page with a turn of its own
    // Page numbers count from 1, as in the commands and in qpdf's ranges.
    std::vector<std::size_t> odd, after_first_hundred;
    for (std::size_t i = 1; i <= pages; i += 2) odd.push_back(i);
    for (std::size_t i = 101; i <= pages; ++i) after_first_hundred.push_back(i);

    auto ours_job = [&](const fs::path& from, std::function<shell::Outcome(shell::Bytes)> command) {
        // `from` and `command` are copied into the job because the parameters are gone by the time
        // it runs; ours_out is a local of main and outlives the rows.
        return [&, from, command = std::move(command)]() -> Done { return file_to_file(from, ours_out, command); };
    };
    auto peer_job = [&](std::vector<std::string> argv) {
        return [&, argv = std::move(argv)]() -> Done {
            auto r = try_run(argv);
            if (!r) return std::unexpected(r.error());
            // Inside the timed job, so qpdf's side pays for reaching the disk as ours does in
            // write_pdf_file.
            return flush(peer_out);
        };
    };
    // Both outputs read alike, and qpdf's holds what the job asks for.
    auto same_documents = [&](std::function<std::optional<std::string>(const Facts&)> expect) {
        return [&, expect = std::move(expect)]() -> std::optional<std::string> {
            auto o = inspect.facts(ours_out);
            if (!o) return "our output: " + o.error();
            auto p = inspect.facts(peer_out);
            if (!p) return "qpdf's output: " + p.error();
            if (auto d = difference(*o, *p)) return d;
            // The two were just found alike, so testing one against the expectation covers both.
            // Without it, two outputs wrong in the same way would pass.
            return expect(*p);
        };
    };
    auto page_count = [](std::size_t n) {
        return [n](const Facts& f) -> std::optional<std::string> {
            if (f.pages.size() == n) return std::nullopt;
            return "qpdf wrote " + std::to_string(f.pages.size()) + " pages, not " + std::to_string(n);
        };
    };
    // For jobs whose output must be open to read: checks that first, then the page count.
    auto plain = [&](std::size_t n) {
        return [n, count = page_count(n)](const Facts& f) -> std::optional<std::string> {
            if (f.encryption.rfind("File is not encrypted", 0) != 0) return "qpdf's output is encrypted";
            return count(f);
        };
    };

    // get_pdf_info writes nothing: the two counts and the true one must agree.
    std::size_t counted = 0;
    // Kept as qpdf printed it, line break included; the check after the runs sees the values of
    // the last run.
    std::string peer_count;
    auto rotated = [&](const Facts& f) -> std::optional<std::string> {
        if (auto wrong = plain(pages)(f)) return wrong;
        // Two sides that both left the page alone would agree, so the page must also differ from
        // the input. Its turn of 270 plus 90 comes round to 0. The list counts from 0, hence
        // middle - 1.
        if (f.pages[middle - 1] == input_facts->pages[middle - 1])
            return "qpdf left page " + std::to_string(middle) + " as it was";
        return std::nullopt;
    };
    std::vector<Row> rows = {
        {"get_pdf_info",
         [&]() -> Done {
             auto read = shell::read_pdf_file(in.string());
             if (!read) return std::unexpected(rejection_text(read.error()));
             auto info = pdf::get_pdf_info_command(bytes_of(std::move(read)));
             if (!info) return std::unexpected(rejection_text(info.error()));
             auto v = json::parse(info->json);
             // A failed parse and a missing key both end as a null pointer, so one test below
             // covers them.
             const json::Value* n = v ? v->find("page_count") : nullptr;
             if (!n || !n->is_integer()) return std::unexpected("no page count in " + info->json);
             counted = n->as_unsigned();
             return {};
         },
         [&]() -> Done {
             auto r = try_run({qpdf, "--show-npages", in.string()});
             if (!r) return std::unexpected(r.error());
             peer_count = *r;
             return {};
         },
         [&]() -> std::optional<std::string> {
             // The line break is added because qpdf ends its number with one.
             if (std::to_string(counted) + "\n" != peer_count)
                 return "counted " + std::to_string(counted) + ", qpdf " + shorten(peer_count);
             if (counted != pages) return "both counted " + std::to_string(counted) + " pages";
             return std::nullopt;
         },
         false},
        {"rotate_pdf_page",
         ours_job(in, [&](shell::Bytes b) { return pdf::rotate_pdf_page_command(std::move(b), middle, 90); }),
         peer_job({qpdf, in.string(), "--rotate=+90:" + std::to_string(middle), peer_out.string()}),
         same_documents(rotated)},
        {"delete_pdf_page",
         ours_job(in, [&](shell::Bytes b) { return pdf::delete_pdf_page_command(std::move(b), middle); }),
         peer_job({qpdf, in.string(), "--pages", in.string(),
               "1-" + std::to_string(middle - 1) + "," + std::to_string(middle + 1) + "-z", "--", peer_out.string()}),
         same_documents(plain(pages - 1))},
        {"delete first 100",
         ours_job(in,
                  [&](shell::Bytes b) { return pdf::extract_pdf_pages_command(std::move(b), after_first_hundred); }),
         peer_job({qpdf, in.string(), "--pages", in.string(), "101-z", "--", peer_out.string()}),
         same_documents(plain(pages - 100))},
        {"extract odd pages",
         ours_job(in, [&](shell::Bytes b) { return pdf::extract_pdf_pages_command(std::move(b), odd); }),
         peer_job({qpdf, in.string(), "--pages", in.string(), "1-z:odd", "--", peer_out.string()}),
         same_documents(plain(odd.size()))},
        {"encrypt_pdf",
         ours_job(in,
                  [](shell::Bytes b) {
                      // qpdf's job file names the passwords and key length and leaves the rest at
                      // its defaults, so these flags must give the same permissions or the
                      // comparison of the encryption text fails.
                      return pdf::encrypt_pdf_command(std::move(b), kUserPassword, kOwnerPassword, true, true, true);
                  }),
         peer_job({qpdf, "--job-json-file=" + (dir / "encrypt.json").string()}),
         same_documents([&](const Facts& f) -> std::optional<std::string> {
             // R = 6 is the revision of PDF's security handler that uses AES-256. The line break
             // keeps a longer number from matching.
             if (f.encryption.find("R = 6\n") == std::string::npos)
                 return "qpdf's output is not AES-256: " + shorten(f.encryption);
             return page_count(pages)(f);
         })},
        {"decrypt_pdf",
         ours_job(enc, [&](shell::Bytes b) { return pdf::decrypt_pdf_command(std::move(b), kUserPassword); }),
         peer_job({qpdf, "--password-file=" + (dir / "pw").string(), "--decrypt", enc.string(), peer_out.string()}),
         same_documents(plain(pages))},
        {"repair_pdf",
         ours_job(damaged, [](shell::Bytes b) { return pdf::repair_pdf_command(std::move(b)); }),
         peer_job({qpdf, damaged.string(), peer_out.string()}),
         same_documents(plain(pages))},
    };

    std::printf("%zu pages, %ju bytes; each side reads its input file and writes its output file\n", pages,
                static_cast<std::uintmax_t>(fs::file_size(in)));
    std::printf("%-18s %12s %12s %8s %20s\n", "job", "ours", "qpdf", "ratio", "written ours/qpdf");
    bool failed = false;
    for (const auto& row : rows) {
        // No output of an earlier row may stand in for this one's.
        fs::remove(ours_out);
        // A missing file is no error to remove, as before the first row and after the one that
        // writes nothing.
        fs::remove(peer_out);
        auto [ours, theirs] = best_of_three(row.ours, row.peer);
        std::optional<std::string> fault;
        // The check opens both outputs, so it runs only when both sides finished.
        if (!ours) fault = "ours failed: " + ours.error();
        else if (!theirs) fault = "qpdf failed: " + theirs.error();
        else fault = row.check();
        // A failed row is noted and the rest still run, so one pass shows every job that differs.
        if (fault) {
            failed = true;
            std::printf("%-18s FAILED: %s\n", row.job.c_str(), fault->c_str());
            continue;
        }
        // A ratio above 1 means ours took longer.
        std::printf("%-18s %9.1f ms %9.1f ms %8.2f", row.job.c_str(), *ours, *theirs, *ours / *theirs);
        // The files are those of the third run. Sizes are in whole KB, rounded down.
        if (row.writes)
            std::printf(" %9ju KB/%ju KB", static_cast<std::uintmax_t>(fs::file_size(ours_out) / 1024),
                        static_cast<std::uintmax_t>(fs::file_size(peer_out) / 1024));
        std::printf("\n");
    }
    std::printf("(best of 3 runs each, the sides in turns; outputs compared in encryption, page count,\n"
                " each page's size, turn and text;\n"
                " both outputs are flushed to disk, as every save of ours is;\n"
                " qpdf --show-npages reads /Count only, get_pdf_info walks the page tree;\n"
                " rotating every page and merging have no native command: the page does them, timed by\n"
                " bench/pages.mjs)\n");
    // Reported after all rows, so a script that runs this sees from the exit status that some row
    // failed.
    return failed ? 1 : 0;
}
