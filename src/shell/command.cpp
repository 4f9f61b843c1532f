#include "src/shell/command.hpp"

#include <charconv>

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
    a.json.clear();
    a.bytes = std::move(bytes);
    return a;
}

std::string bytes_json(std::span<const std::uint8_t> bytes) {
    std::string out;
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

Outcome answer_bytes(std::span<const std::uint8_t> bytes) { return Answer::json_text(bytes_json(bytes)); }

}  // namespace brevane::shell
