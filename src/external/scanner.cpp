/*
 * Drives scanners through the scanimage program: lists devices, reads their options and fetches
 * one image. Every run builds its argument list through the same helper, has a deadline and
 * reports failure as text. Requests arrive as JSON and are checked field by field before a command
 * is built from them. A scan that fails for a passing reason is tried once more after a pause, and
 * that pause is shared state which can be replaced.
 */
#include "base/clock.hpp"
#include "src/external/scanner.hpp"

#include <cstdio>
#include <mutex>
#include <thread>

#include "base/process.hpp"
#include "base/text.hpp"
#include "src/external/lookup.hpp"
#include "src/shell/command.hpp"
#include "src/shell/diagnostics.hpp"

namespace brevane::external {

namespace {

constexpr std::chrono::milliseconds kRetryPause{2000};
// Listing may wait on network scanners; a scan at a high resolution on a slow device takes minutes.
constexpr std::chrono::seconds kAskDeadline{60};
// Holds for one run, so a scan that is retried may take twice this time plus the pause.
constexpr std::chrono::minutes kScanDeadline{10};

process::Options with_deadline(std::chrono::milliseconds d) {
    process::Options o;
    o.deadline = d;
    return o;
}

clock::Pause retry_pause;

void pause_before_retry() { retry_pause(kRetryPause); }

// The command may be a program with leading arguments of its own; these must come before the
// scanimage options.
std::vector<std::string> scanimage_argv(std::vector<std::string> args) {
    ProcessSpec spec = scanimage_command();
    std::vector<std::string> argv = {spec.program};
    argv.insert(argv.end(), spec.leading_args.begin(), spec.leading_args.end());
    argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    return argv;
}

// Makes an argument readable in the diagnostics. It is not shell quoting, and the process itself
// gets the plain argument.
std::string quote_argument(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        // Where char is signed, bytes above 0x7F would be negative and pass for control
        // characters. As unsigned values they fall through to the last branch, so UTF-8 text is
        // kept.
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u{%x}", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string command_line(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& a : argv) {
        if (!out.empty()) out += ' ';
        out += quote_argument(a);
    }
    return out;
}

// An absent field and an explicit null both mean "not set". An empty string counts as set here and
// is left out later, when the arguments are built.
std::expected<std::optional<std::string>, std::string> optional_string(const json::Value* v, std::string_view) {
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return std::unexpected(json::fault::invalid_type(json::fault::describe(*v), "a string"));
    return std::optional<std::string>(v->as_string());
}

// Absence and a wrong type give different errors, and null counts as a wrong type.
std::expected<std::string, std::string> required_string(const json::Value* v, std::string_view key) {
    if (!v) return std::unexpected(json::fault::missing_field(key));
    if (!v->is_string()) return std::unexpected(json::fault::invalid_type(json::fault::describe(*v), "a string"));
    return v->as_string();
}

// Accepts whole numbers from 0 to 4294967295, so 4294967296 is refused and not cut down to 0. A
// negative number is an invalid value; anything that is not an integer is an invalid type.
std::expected<std::optional<std::uint32_t>, std::string> optional_u32(const json::Value* v) {
    if (!v || v->is_null()) return std::optional<std::uint32_t>();
    if (v->kind() == json::Value::Kind::Unsigned) {
        if (v->as_unsigned() > 0xFFFFFFFFull) {
            return std::unexpected(json::fault::invalid_value(json::fault::describe(*v), "u32"));
        }
        return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v->as_unsigned()));
    }
    if (v->kind() == json::Value::Kind::Signed) {
        return std::unexpected(json::fault::invalid_value(json::fault::describe(*v), "u32"));
    }
    return std::unexpected(json::fault::invalid_type(json::fault::describe(*v), "u32"));
}

}  // namespace

json::Value to_json(const ScannerInfo& s) {
    return json::object(
        {{"device", s.device}, {"vendor", s.vendor}, {"model", s.model}, {"scanner_type", s.scanner_type}});
}

// Reads either an object or an array of exactly five values in the order device, resolution, mode,
// format, source. Both forms fill the same five pointers, which point into `v` and are null for a
// key that isn't there, so one set of checks serves both. The first bad field in that order
// decides the error.
std::expected<ScanOptions, std::string> ScanOptions::from_json(const json::Value& v) {
    const json::Value *device = nullptr, *resolution = nullptr, *mode = nullptr, *format = nullptr, *source = nullptr;
    if (v.is_object()) {
        device = v.find("device");
        resolution = v.find("resolution");
        mode = v.find("mode");
        format = v.find("format");
        source = v.find("source");
    } else if (v.is_array()) {
        const auto& a = v.as_array();
        if (a.size() != 5) {
            return std::unexpected("invalid length " + std::to_string(a.size()) +
                                   ", expected struct ScanOptions with 5 elements");
        }
        device = &a[0];
        resolution = &a[1];
        mode = &a[2];
        format = &a[3];
        source = &a[4];
    } else {
        return std::unexpected(json::fault::invalid_type(json::fault::describe(v), "struct ScanOptions"));
    }
    ScanOptions o;
    auto d = required_string(device, "device");
    if (!d) return std::unexpected(d.error());
    o.device = std::move(*d);
    auto r = optional_u32(resolution);
    if (!r) return std::unexpected(r.error());
    o.resolution = *r;
    auto m = optional_string(mode, "mode");
    if (!m) return std::unexpected(m.error());
    o.mode = std::move(*m);
    auto f = required_string(format, "format");
    if (!f) return std::unexpected(f.error());
    o.format = std::move(*f);
    auto s = optional_string(source, "source");
    if (!s) return std::unexpected(s.error());
    o.source = std::move(*s);
    return o;
}

// Moves the image bytes out of `r`, so the result can't be written a second time. Width and height
// are always written as 0.
std::string to_json_text(ScanResult& r, shell::PartsWriter& parts) {
    // The image goes as a binary part: scans are large.
    return "{\"data\":" + parts.add(std::move(r.data)) + ",\"width\":0,\"height\":0,\"format\":" + json::quote(r.format) +
           "}";
}

// Splits a line of the device listing. "device `x:1' is a Maker X100 flatbed scanner" gives device
// "x:1", vendor "Maker", model "X100" and type "flatbed scanner". Lines without this shape give
// nothing.
std::optional<ScannerInfo> parse_device_line(std::string_view line) {
    constexpr std::string_view kPrefix = "device `";
    constexpr std::string_view kIsA = "' is a ";
    if (line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    std::size_t at = line.find(kIsA);
    // The second test keeps the length computed below from wrapping around.
    if (at == std::string_view::npos || at < kPrefix.size()) return std::nullopt;
    ScannerInfo info;
    info.device = std::string(line.substr(kPrefix.size(), at - kPrefix.size()));
    std::string_view description = line.substr(at + kIsA.size());
    std::size_t space = description.find(' ');
    // The vendor is the first word alone, so the rest of a vendor name of two words ends up in the
    // model.
    info.vendor = std::string(description.substr(0, space));
    std::string_view rest = space == std::string_view::npos ? std::string_view() : description.substr(space + 1);
    std::size_t i = rest.rfind(" scanner");
    // With no " scanner" in the text, all of it is the model and the type is the plain word.
    if (i == std::string_view::npos) {
        info.model = std::string(rest);
        info.scanner_type = "scanner";
        return info;
    }
    // Steps back one word from " scanner" to take in the kind before it: in "X100 flatbed scanner"
    // i is 12 and j is 4. With i at 0, i - 1 would wrap around, so that case is kept apart.
    std::size_t j = i == 0 ? std::string_view::npos : rest.rfind(' ', i - 1);
    // No earlier space means there is no kind: "X100 scanner" splits at i into "X100" and
    // "scanner".
    if (j == std::string_view::npos) j = i;
    info.model = std::string(text::trim(rest.substr(0, j)));
    info.scanner_type = std::string(text::trim(rest.substr(j)));
    return info;
}

std::expected<std::vector<ScannerInfo>, std::string> list_scanners() {
    auto run = process::run(scanimage_argv({"-L"}), with_deadline(kAskDeadline));
    if (!run) return std::unexpected("Failed to run scanimage: " + run.error() + ". Make sure SANE is installed.");
    if (!run->success()) {
        std::string err = text::lossy_utf8(run->err);
        // Finding no device is an ordinary answer and gives an empty list, even though scanimage
        // ended with a failure status.
        if (err.find("No scanners were identified") != std::string::npos) return std::vector<ScannerInfo>{};
        return std::unexpected("scanimage failed: " + err);
    }
    std::vector<ScannerInfo> out;
    std::string listing = text::lossy_utf8(run->out);
    for (std::string_view line : text::split_lines(listing)) {
        if (auto info = parse_device_line(line)) out.push_back(std::move(*info));
    }
    return out;
}

// Never reports an error to the caller: a run that fails gives an empty list and a note in the
// diagnostics. The exit status is not looked at, so whatever help text was printed is still
// parsed.
std::vector<scanner_options::DeviceOption> device_options(const std::string& device) {
    auto run = process::run(scanimage_argv({"--help", "--device-name=" + device}), with_deadline(kAskDeadline));
    if (!run) {
        diagnostics::note("scanner options", "could not ask " + device + ": " + run.error());
        return {};
    }
    std::string help = text::lossy_utf8(run->out);
    auto options = scanner_options::parse_device_options(help);
    diagnostics::note("scanner options", std::to_string(options.size()) + " read from " + device);
    // When nothing could be read, the raw output is noted so that the cause can be found from the
    // diagnostics.
    if (options.empty()) {
        diagnostics::note("scanner help", help);
        diagnostics::note("scanner help stderr", text::lossy_utf8(run->err));
    }
    return options;
}

// Unlike device_options, returns the text as scanimage prints it and treats a failure status as an
// error.
std::expected<std::string, std::string> get_scanner_options(const std::string& device) {
    auto run = process::run(scanimage_argv({"--device-name=" + device, "-A"}), with_deadline(kAskDeadline));
    if (!run) return std::unexpected("Failed to get scanner options: " + run.error());
    if (!run->success()) return std::unexpected("Failed to get options: " + text::lossy_utf8(run->err));
    return text::lossy_utf8(run->out);
}

// Options that aren't set, or are empty strings, are left out, so the device's own default
// applies. A resolution of 0 is still passed on.
std::vector<std::string> scan_arguments(const ScanOptions& o) {
    // Each value rides in the same argument as its option, so a value that starts
    // with a dash can never be read as an option of its own.
    std::vector<std::string> args = {"--device-name=" + o.device, "--format=" + o.format};
    if (o.resolution) args.push_back("--resolution=" + std::to_string(*o.resolution));
    if (o.mode && !o.mode->empty()) args.push_back("--mode=" + *o.mode);
    if (o.source && !o.source->empty()) args.push_back("--source=" + *o.source);
    return args;
}

// Blocks for the whole scan. The command is noted before it runs, so the diagnostics show it even
// if the scan never ends well.
std::expected<ScanResult, std::string> scan_image(const ScanOptions& o) {
    const std::vector<std::string> argv = scanimage_argv(scan_arguments(o));
    diagnostics::note("scan", command_line(argv));
    auto run = process::run(argv, with_deadline(kScanDeadline));
    if (!run) return std::unexpected("Failed to run scanimage: " + run.error());
    if (!run->success()) {
        std::string err = text::lossy_utf8(run->err);
        // Just errors judged to be passing are retried, and just once, with the same arguments. A
        // run that could not be started or ran out of time has already returned above.
        if (scanner_options::worth_retrying(err)) {
            diagnostics::note("scan", "not ready (" + std::string(text::trim(err)) + "), waiting");
            pause_before_retry();
            run = process::run(argv, with_deadline(kScanDeadline));
            if (!run) return std::unexpected("Failed to run scanimage: " + run.error());
        }
    }
    // Judges the last run, be it the first or the retry, so the message carries the error of the
    // latest attempt.
    if (!run->success()) {
        std::string err = text::lossy_utf8(run->err);
        diagnostics::note("scan", "failed: " + std::string(text::trim(err)));
        return std::unexpected("Scan failed: " + err);
    }
    diagnostics::note("scan", std::to_string(run->out.size()) + " bytes");
    // The output is the image itself, so its bytes are copied as they are and not passed through
    // the UTF-8 conversion used for text. The format is the one that was asked for, not one read
    // from the data.
    return ScanResult{std::vector<std::uint8_t>(run->out.begin(), run->out.end()), o.format};
}

// Replaces the one pause that all scans share.
void set_scan_retry_wait(Wait wait) {
    retry_pause.replace(std::move(wait));
}

}  // namespace brevane::external
