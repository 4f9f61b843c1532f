/*
 * Builds the answers of successful commands and turns an answer with binary parts back into plain
 * JSON. PartsWriter collects byte blocks and returns a numbered marker for each; the command
 * places the markers in its JSON text, and finish joins text and blocks into one Answer. For a
 * JSON-only caller, as_json then swaps the markers for the blocks' text forms.
 */
#include "src/shell/command.hpp"

#include <charconv>

#include "base/base64.hpp"

namespace brevane::shell {

Answer Answer::of(const json::Value& v) { return json_text(json::write_compact(v)); }

Answer Answer::json_text(std::string compact) {
    Answer a;
    a.json = std::move(compact);
    return a;
}

Answer Answer::raw(std::vector<std::uint8_t> bytes) {
    Answer a;
    a.form = Form::Raw;
    // A new Answer starts with the text "null", which must not stay beside the bytes.
    a.json.clear();
    a.bytes = std::move(bytes);
    return a;
}

Answer Answer::with_parts(std::string compact, std::vector<Part> parts) {
    Answer a;
    a.form = Form::Parts;
    a.json = std::move(compact);
    a.parts = std::move(parts);
    return a;
}

namespace {
constexpr std::string_view kPartMarker = "{\"$part\":";
}

std::string PartsWriter::add(std::vector<std::uint8_t> bytes, Answer::Legacy legacy) {
    parts_.push_back({std::move(bytes), legacy});
    // The index is the block's place in parts_, so the first block gets 0 and the order must not
    // change afterwards.
    return std::string(kPartMarker) + std::to_string(parts_.size() - 1) + "}";
}

bool Answer::is_one_part() const { return form == Form::Parts && parts.size() == 1 && json == "{\"$part\":0}"; }

std::string Answer::as_json() const {
    if (form != Form::Parts) return json;
    // A marker cannot occur inside a JSON string, where its quotes would be escaped.
    std::string out;
    std::size_t at = 0;
    for (;;) {
        std::size_t found = json.find(kPartMarker, at);
        if (found == std::string::npos) break;
        std::size_t digits = found + kPartMarker.size();
        std::size_t close = json.find('}', digits);
        std::size_t index = 0;
        auto [end, ec] = std::from_chars(json.data() + digits, json.data() + close, index);
        // A malformed marker or an index past the last part ends the loop; the text from `at` on
        // is then copied unchanged.
        if (ec != std::errc{} || end != json.data() + close || index >= parts.size()) break;
        out.append(json, at, found - at);
        const Part& p = parts[index];
        if (p.legacy == Legacy::Base64) {
            out += '"';
            out += base64::encode(p.bytes);
            out += '"';
        } else {
            out += bytes_json(p.bytes);
        }
        at = close + 1;
    }
    out.append(json, at);
    return out;
}

std::string bytes_json(std::span<const std::uint8_t> bytes) {
    std::string out;
    // A byte takes at most three digits and a comma, so the string never regrows: [255,0] uses 7
    // of 10 reserved characters.
    out.reserve(bytes.size() * 4 + 2);
    out.push_back('[');
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out.push_back(',');
        auto end = std::to_chars(digits, digits + sizeof digits, bytes[i]).ptr;
        out.append(digits, end);
    }
    out.push_back(']');
    return out;
}

Outcome answer_bytes(std::vector<std::uint8_t> bytes) {
    PartsWriter w;
    std::string marker = w.add(std::move(bytes));
    return std::move(w).finish(std::move(marker));
}

Outcome answer_bytes(std::span<const std::uint8_t> bytes) {
    return answer_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace brevane::shell
