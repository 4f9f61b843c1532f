/*
 * Lists the print queues and sends jobs by running lpstat and lp, reading their plain-text output.
 * Listing asks for the default queue, then for all queues, then for each queue's description.
 * Printing writes a temporary copy, hands its path to lp and leaves the copy in place for a while
 * after lp has returned. The pause before that removal is shared state which can be replaced.
 */
#include "base/clock.hpp"
#include "src/external/printing.hpp"

#include <algorithm>
#include <memory>
#include <system_error>
#include <mutex>
#include <thread>

#include "base/process.hpp"
#include "base/text.hpp"
#include "src/external/print_file.hpp"
#include "src/external/words.hpp"

namespace brevane::external {

namespace {

process::Options lpstat_options() {
    process::Options o;
    o.deadline = std::chrono::seconds(15);  // a CUPS server that does not answer
    return o;
}

// Counted from the moment lp has returned with success.
constexpr std::chrono::milliseconds kCleanupDelay{30000};

clock::Pause cleanup_pause;

void pause_before_cleanup() { cleanup_pause(kCleanupDelay); }

std::string decoded(const std::string& bytes) { return text::lossy_utf8(bytes); }

}  // namespace

json::Value to_json(const std::vector<PrinterInfo>& list) {
    json::Array out;
    for (const auto& p : list) {
        out.push_back(json::object({{"name", p.name}, {"is_default", p.is_default}, {"description", p.description}}));
    }
    return json::Value(std::move(out));
}

// Takes the text between the first colon and the next one, or the end. "system default
// destination: office" gives "office"; "no system default destination" has no colon and gives
// nothing.
std::optional<std::string> parse_default_destination(std::string_view output) {
    std::size_t first = output.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = output.substr(first + 1);
    return std::string(text::trim(rest.substr(0, rest.find(':'))));
}

// The first line that starts with the key wins, after its indentation is trimmed.
std::string parse_description(std::string_view output) {
    constexpr std::string_view kKey = "Description:";
    for (std::string_view line : text::split_lines(output)) {
        std::string_view t = text::trim(line);
        if (t.substr(0, kKey.size()) == kKey) return std::string(text::trim(t.substr(kKey.size())));
    }
    return "";
}

std::expected<std::vector<PrinterInfo>, std::string> list_printers() {
    std::optional<std::string> default_queue;
    // A failure here costs just the default mark; the queues are listed all the same.
    if (auto d = process::run({"lpstat", "-d"}, lpstat_options()); d && d->success()) {
        default_queue = parse_default_destination(decoded(d->out));
    }
    auto listing = process::run({"lpstat", "-a"}, lpstat_options());
    // Not being able to run lpstat is an error, while a run that ends with a failure status gives
    // an empty list.
    if (!listing) return std::unexpected("Failed to list printers: " + listing.error() + ". Is CUPS installed?");
    if (!listing->success()) return std::vector<PrinterInfo>{};

    std::vector<PrinterInfo> out;
    std::string text = decoded(listing->out);
    for (std::string_view line : text::split_lines(text)) {
        // A queue that refuses jobs is followed by its reason on a line of its own, after a tab.
        if (line.starts_with('\t')) continue;
        // The queue's name is the first word of the line; the rest is not used.
        auto parts = words::split(line);
        if (parts.empty()) continue;
        std::string name(parts.front());
        // A name that starts with a dash would be read by lpstat as an option.
        if (name.front() == '-') continue;
        PrinterInfo info{name, default_queue && *default_queue == name, ""};
        // One more lpstat run for each queue, with its own deadline. If it fails, the queue stays
        // in the list with an empty description.
        if (auto status = process::run({"lpstat", "-l", "-p", name}, lpstat_options()); status && status->success()) {
            info.description = parse_description(decoded(status->out));
        }
        out.push_back(std::move(info));
    }
    // Brings the default queue to the front; the stable sort leaves the others in lpstat's order.
    std::stable_sort(out.begin(), out.end(),
                     [](const PrinterInfo& a, const PrinterInfo& b) { return a.is_default && !b.is_default; });
    return out;
}

std::vector<std::string> lp_arguments(const std::optional<std::string>& printer, std::optional<std::uint32_t> copies,
                                      const std::filesystem::path& file) {
    std::vector<std::string> args = {"lp"};
    if (printer) {
        args.emplace_back("-d");
        args.push_back(*printer);
    }
    if (copies) {
        args.emplace_back("-n");
        args.push_back(std::to_string(*copies));
    }
    args.push_back(text::lossy_utf8(file.string()));
    return args;
}

std::expected<void, std::string> print_pdf(const std::vector<std::uint8_t>& data,
                                           const std::optional<std::string>& printer,
                                           std::optional<std::uint32_t> copies) {
    auto file = PrintFile::write(data);
    if (!file) return std::unexpected(file.error());

    process::Options lp_options;
    lp_options.deadline = std::chrono::seconds(60);
    auto run = process::run(lp_arguments(printer, copies, file->path), lp_options);
    // A timeout is told apart first, so that its message doesn't ask whether CUPS is installed.
    if (!run && process::is_took_too_long(run.error())) return std::unexpected("Print failed: " + run.error());
    if (!run) return std::unexpected("Failed to execute print command: " + run.error() + ". Is CUPS installed?");
    if (!run->success()) return std::unexpected("Print failed: " + decoded(run->err));

    // lp has sent the job; the copy goes when its owner wakes.
    auto owned = std::make_shared<PrintFile>(std::move(*file));
    try {
        std::thread([owned]() mutable {
            pause_before_cleanup();
            owned.reset();
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the job is accepted, so the copy is removed now rather than never.
    }
    return {};
}

// Affects later removals through the one pause that all jobs share.
void set_print_cleanup_wait(CleanupWait wait) {
    cleanup_pause.replace(std::move(wait));
}

}  // namespace brevane::external
