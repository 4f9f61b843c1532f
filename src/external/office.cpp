/*
 * Turns office files, plain text and Markdown into PDF, and PDF into editable documents, by
 * running an installed office suite. Each of the three entry points writes its input into a fresh
 * temporary folder and hands a Job to convert, which tries LibreOffice, then OnlyOffice, and reads
 * the produced file back into memory. A conversion is registered in a mutex-guarded list while it
 * runs, and cancel_conversions reaches it through that list.
 */
#include "src/external/office.hpp"

#include <sys/sysinfo.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "src/external/lookup.hpp"
#include "src/shell/diagnostics.hpp"

namespace brevane::external {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoDocumentConverter =
    "No document converter available. Please install LibreOffice or OnlyOffice.";
constexpr std::string_view kNoPdfConverter = "No PDF converter available. Please install LibreOffice or OnlyOffice.";

// A file URL for LibreOffice's profile option.
std::string file_url(const std::string& path) {
    // Bytes outside the plain set are percent-encoded one by one: a space becomes "%20", "é" in
    // UTF-8 becomes "%C3%A9". The loop variable is unsigned because a negative char would make c
    // >> 4 a negative index.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

std::string ending(const process::Outcome& o) {
    return o.exited ? "status " + std::to_string(o.exit_code) : "signal " + std::to_string(o.signal);
}

// work is a reference, so the TempDir must outlive the Job. output must have the stem of input and
// the target extension, the name the suite gives its file: "input.odt" to "pdf" is looked for as
// "input.pdf".
struct Job {
    const files::TempDir& work;
    fs::path input;
    fs::path output;
    std::string target;  // the extension asked of the suite
    std::vector<std::string> libreoffice_extra;  // before --convert-to (the PDF import filter)
};

std::optional<std::string> read_output(const fs::path& output) {
    auto bytes = files::read_all(output);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

constexpr std::string_view kCancelled = "The conversion was cancelled";

// The conversions running now, each stopped by cancel_conversions.
std::mutex running_mutex;
// A list, because each Running keeps an iterator to its own entry, and list iterators stay valid
// while other conversions come and go.
std::list<std::stop_source> running;

// Registers one conversion for as long as the object lives. Copying is deleted because two
// destructors would erase the same entry.
class Running {
public:
    Running() {
        std::lock_guard lock(running_mutex);
        running.emplace_back();
        it_ = std::prev(running.end());
    }
    ~Running() {
        std::lock_guard lock(running_mutex);
        running.erase(it_);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    std::stop_token token() const { return it_->get_token(); }
    bool cancelled() const { return it_->stop_requested(); }

private:
    std::list<std::stop_source>::iterator it_;
};

// A suite's first start builds its profile (half a minute and more); larger documents take longer.
// The time is no bound on memory: a small compressed file can expand without end, so the address
// space is limited as well.
process::Options conversion_options(const Job& job, const Running& run) {
    std::error_code ec;
    const auto size = fs::file_size(job.input, ec);
    process::Options o;
    o.deadline = process::scaled_deadline(ec ? 0 : static_cast<std::size_t>(size), std::chrono::minutes(2),
                                          std::chrono::minutes(1), std::chrono::minutes(15));
    o.stop = run.token();
    o.address_space_limit = conversion_memory_limit();
    // The suite's own temporary files go into the work folder, so that a suite killed by the
    // limit, the deadline or a cancel leaves nothing behind when the folder goes.
    const fs::path own_tmp = job.work.path() / "tmp";
    // create_directory reports no error when the folder already exists, so a job's second suite
    // run gets TMPDIR too. If the folder cannot be made, the conversion goes ahead without it.
    std::error_code made;
    fs::create_directory(own_tmp, made);
    if (!made) o.set_env.emplace_back("TMPDIR", own_tmp.string());
    return o;
}

// Fails with the path-encoding text, or answers the output (none when no suite made it).
std::expected<std::optional<std::string>, std::string> convert(const Job& job) {
    const std::string& folder_native = job.work.path().native();
    if (!text::is_valid_utf8(folder_native)) return std::unexpected(std::string("Invalid temp directory path encoding"));
    if (!text::is_valid_utf8(job.input.native())) return std::unexpected(std::string("Invalid input path encoding"));
    const std::string folder = folder_native;
    const std::string input = job.input.native();
    // Registered before the suites are looked up and shared by both attempts, so a cancel that
    // arrives between two runs is still seen by the next one.
    const Running running_now;

    if (auto office = check_libreoffice()) {
        // Its own profile: a LibreOffice the user has open, or another conversion, holds the usual one,
        // and a second start would hand the job to that instance and convert nothing.
        std::vector<std::string> argv = {*office, "-env:UserInstallation=" + file_url(folder + "/profile"),
                                         "--headless"};
        argv.insert(argv.end(), job.libreoffice_extra.begin(), job.libreoffice_extra.end());
        argv.insert(argv.end(), {"--convert-to", job.target, "--outdir", folder, input});
        auto run = process::run(argv, conversion_options(job, running_now));
        // Tested before the run's result, so a cancelled job neither moves on to OnlyOffice nor
        // answers a file finished just before the stop.
        if (running_now.cancelled()) return std::unexpected(std::string(kCancelled));
        // A timeout ends the whole conversion, as a second suite could double the wait. Other
        // failures, such as a nonzero status, go on to OnlyOffice.
        if (!run && process::is_took_too_long(run.error())) return std::unexpected("Conversion failed: " + run.error());
        if (run && run->success()) {
            // A success status is not enough: without a readable output file the attempt is noted
            // as failed and the next suite gets its turn.
            if (auto out = read_output(job.output)) return out;
            diagnostics::note("convert", *office + " wrote no " + job.target);
        } else {
            diagnostics::note("convert", *office + ": " + (run ? ending(*run) : run.error()));
        }
    }
    // libreoffice_extra is left out here, since the import filter option is LibreOffice's own.
    if (auto office = check_onlyoffice()) {
        auto run = process::run({*office, "--convert-to:" + job.target, input, "--output-dir=" + folder},
                                conversion_options(job, running_now));
        if (running_now.cancelled()) return std::unexpected(std::string(kCancelled));
        if (!run && process::is_took_too_long(run.error())) return std::unexpected("Conversion failed: " + run.error());
        if (run && run->success()) {
            if (auto out = read_output(job.output)) return out;
            diagnostics::note("convert", *office + " wrote no " + job.target);
        } else {
            diagnostics::note("convert", *office + ": " + (run ? ending(*run) : run.error()));
        }
    }
    // None rather than an error, so that each caller can answer with its own "no converter" text.
    return std::optional<std::string>();
}

std::string_view as_chars(const std::vector<std::uint8_t>& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

std::uint64_t conversion_memory_limit() {
    constexpr std::uint64_t mib = 1024 * 1024;
    if (const char* set = std::getenv("BREVANE_CONVERT_MEMORY_MB")) {
        const std::string_view text(set);
        std::uint64_t n = 0;
        // from_chars reads no sign or leading space for an unsigned type, and end must reach the
        // end of the text, so "4096M" and "-1" are ignored. The upper limit is 2^40 / 2^20 =
        // 1048576 MiB, which keeps n * mib from overflowing; "512" gives 536870912 bytes.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec == std::errc() && end == text.data() + text.size() && n >= 256 && n <= (1ULL << 40) / mib)
            return n * mib;
        diagnostics::note("convert", "BREVANE_CONVERT_MEMORY_MB is not a size in MiB of at least 256: ignored");
    }
    // 4 GiB, or half the machine's memory when that is less, so a runaway document cannot push
    // the desktop into swap.
    std::uint64_t limit = 4096 * mib;
    struct ::sysinfo info {};
    if (::sysinfo(&info) == 0) {
        // totalram counts units of mem_unit bytes and is widened first, so the product is computed
        // in 64 bits. With 6 GiB the limit becomes 3 GiB; with 16 GiB half is 8 GiB and the limit
        // stays at 4 GiB.
        const std::uint64_t half = static_cast<std::uint64_t>(info.totalram) * info.mem_unit / 2;
        if (half >= 1024 * mib && half < limit) limit = half;
    }
    return limit;
}

void cancel_conversions() {
    // The lock keeps the entries in place during the walk. Stop callbacks run inside request_stop
    // on this thread, so none of them may create or destroy a Running, which would wait for the
    // same lock. Conversions registered later have a fresh source and are not stopped.
    std::lock_guard lock(running_mutex);
    for (auto& s : running) s.request_stop();
}

std::string normalise_extension(std::string_view t) {
    std::string out;
    for (char c : text::to_lower(t)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
    }
    return out;
}

std::string file_extension(std::string_view filename) {
    while (filename.size() > 1 && filename.back() == '/') filename.remove_suffix(1);
    const std::size_t slash = filename.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
    if (last == "..") return {};
    const std::size_t dot = last.rfind('.');
    // Only the last dot counts, so "a.tar.GZ" gives "gz". A dot in first place begins a hidden
    // name, not an extension: ".profile" gives an empty string.
    if (dot == std::string_view::npos || dot == 0) return {};
    return normalise_extension(last.substr(dot + 1));
}

std::expected<std::string, std::string> convert_document_to_pdf(shell::Base64Bytes given,
                                                                std::string_view filename) {
    auto data = std::move(given).take(base64::decode_trimmed);
    if (!data) return std::unexpected("Failed to decode data: " + data.error());
    const std::string ext = file_extension(filename);
    if (ext.empty()) return std::unexpected(std::string("File has no recognizable extension"));
    // Any type the suite reads: only the extension's characters are cleaned (letters and digits
    // stay), so the name of the input file can hold nothing else.
    auto work = files::TempDir::create("convert");
    if (!work) return std::unexpected("Failed to create temp directory: " + work.error());
    const fs::path input = work->path() / ("input." + ext);
    if (auto w = files::write_atomic(input, as_chars(*data), {.private_file = true, .flush = false}); !w) {
        return std::unexpected("Failed to write temp file: " + w.error());
    }
    auto out = convert({*work, input, work->path() / "input.pdf", "pdf", {}});
    if (!out) return std::unexpected(out.error());
    if (!*out) return std::unexpected(std::string(kNoDocumentConverter));
    return std::move(**out);
}

std::expected<std::string, std::string> convert_pdf_to_document(shell::Base64Bytes given,
                                                                std::string_view target_ext) {
    auto data = std::move(given).take(base64::decode_trimmed);
    if (!data) return std::unexpected("Failed to decode data: " + data.error());
    const std::string ext = normalise_extension(target_ext);
    // Tested after normalising, so ".DOCX" passes as "docx". As only these three get through, ext
    // can serve both as file suffix and as --convert-to value.
    if (ext != "docx" && ext != "odt" && ext != "rtf") return std::unexpected("Unsupported target format: " + ext);
    auto work = files::TempDir::create("convert");
    if (!work) return std::unexpected("Failed to create temp directory: " + work.error());
    const fs::path input = work->path() / "input.pdf";
    if (auto w = files::write_atomic(input, as_chars(*data), {.private_file = true, .flush = false}); !w) {
        return std::unexpected("Failed to write temp file: " + w.error());
    }
    // The filter makes LibreOffice open the PDF as a Writer document; by default it opens PDFs in
    // Draw, which cannot save these text formats.
    auto out = convert({*work, input, work->path() / ("input." + ext), ext, {"--infilter=writer_pdf_import"}});
    if (!out) return std::unexpected(out.error());
    if (!*out) return std::unexpected(std::string(kNoPdfConverter));
    return std::move(**out);
}

std::expected<std::vector<std::uint8_t>, std::string> convert_text_to_pdf(std::string_view text, bool is_markdown) {
    auto work = files::TempDir::create("text");
    if (!work) return std::unexpected("Failed to create temp directory: " + work.error());
    // The text is written unchanged, so the extension is what marks it as Markdown. The stem
    // "document" must match the output name given to convert below.
    const fs::path input = work->path() / (is_markdown ? "document.md" : "document.txt");
    if (auto w = files::write_atomic(input, text, {.private_file = true, .flush = false}); !w) {
        return std::unexpected("Failed to write temp file: " + w.error());
    }
    auto out = convert({*work, input, work->path() / "document.pdf", "pdf", {}});
    if (!out) return std::unexpected(out.error());
    if (!*out) return std::unexpected(std::string(kNoDocumentConverter));
    return std::vector<std::uint8_t>((*out)->begin(), (*out)->end());
}

}  // namespace brevane::external
