// The compression pipeline: measure, flatten, strip, merge duplicates, resample images
// through Ghostscript, pack and recompress through qpdf, and report what changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "src/shell/command.hpp"

class QPDF;

namespace brevane::optimize {

using Bytes = std::vector<std::uint8_t>;

struct CompressionOptions {
    std::string preset = "ebook";  // "screen", "ebook", "printer", "prepress" or "lossless"
    // Null: the preset's resolution; 0: keep images as they are.
    std::optional<std::uint32_t> color_dpi, gray_dpi, mono_dpi;
    std::optional<std::string> jpeg_quality;  // "high", "medium" or "low"; null: the preset's
    std::string color_conversion = "keep";    // or "gray"
    bool flatten_forms = false;
    bool flatten_comments = false;
    bool merge_layers = false;
    bool remove_metadata = false;
    bool remove_thumbnails = false;
    bool remove_scripts = false;
    bool remove_attachments = false;
    bool remove_tags = false;
    bool remove_private_data = false;
    bool merge_duplicates = false;
    bool object_streams = false;
    bool fast_web_view = false;

    // Left-out fields keep the defaults above, except that switches are off.
    static std::expected<CompressionOptions, std::string> from_json(const json::Value& v);
};

// Bytes of the file by what they hold.
struct SpaceByClass {
    std::size_t images = 0, fonts = 0, content = 0, attachments = 0, metadata = 0, structure = 0, total = 0;
};

struct Features {
    std::size_t pages = 0, form_fields = 0, comments = 0, links = 0, bookmarks = 0, layers = 0, attachments = 0,
                scripts = 0;
    bool tagged = false;
};

struct LogEntry {
    std::string code;
    std::size_t count = 0;
    std::optional<std::string> value;
};

struct CompressionReport {
    std::size_t original_size = 0, compressed_size = 0;
    SpaceByClass before, after;
    Features features_before, features_after;
    std::vector<LogEntry> log;
};

struct CompressionResult {
    Bytes data;
    CompressionReport report;
};

// Where the external programs are; the program keeps the defaults (the bundled lookup).
struct Programs {
    std::string ghostscript;
    std::string qpdf;
};
Programs default_programs();

SpaceByClass measure_space(QPDF& q, std::size_t file_size);
Features count_features(QPDF& q);

std::expected<CompressionResult, std::string> compress(Bytes data, const CompressionOptions& options,
                                                       const Programs& programs = default_programs());

json::Value to_json(const CompressionReport& r);
// The command's answer: the document as Base64 beside the report.
// The JSON text of the answer, the document moved into `parts` (Base64 for JSON callers).
std::string to_json_text(CompressionResult& r, shell::PartsWriter& parts);

}  // namespace brevane::optimize
