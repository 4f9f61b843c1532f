/*
 * Picks a device's own options out of scanimage's help text and turns them into records and JSON.
 * parse_device_options finds the section line by line and hands the text after the dashes to
 * parse_option_line, which splits it into name, choices and active state. worth_retrying stands
 * apart and matches error text against fixed phrases. Nothing here keeps state between calls.
 */
#include "src/external/scanner_options.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "src/external/words.hpp"

namespace brevane::external::scanner_options {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The "[" that opens the final "]", or npos.
std::size_t final_bracket_opener(std::string_view r) {
    int depth = 0;
    // Counting from the back pairs nested brackets: "x [a[b]]" gives 2, not 4. The caller has
    // checked for a closing "]", so depth is at least 1 at the first "[".
    for (std::size_t i = r.size(); i-- > 0;) {
        if (r[i] == ']') {
            ++depth;
        } else if (r[i] == '[') {
            if (--depth == 0) return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

json::Value to_json(const DeviceOption& o) {
    json::Array values;
    for (const auto& v : o.values) values.emplace_back(v);
    return json::object({{"name", o.name}, {"values", json::Value(std::move(values))}, {"active", o.active}});
}

json::Value to_json(const std::vector<DeviceOption>& list) {
    json::Array out;
    for (const auto& o : list) out.push_back(to_json(o));
    return json::Value(std::move(out));
}

std::optional<DeviceOption> parse_option_line(std::string_view r) {
    std::string_view spec = r;
    std::optional<std::string_view> current;
    if (!r.empty() && r.back() == ']') {
        std::size_t p = final_bracket_opener(r);
        // A group joined to the text before it, as in "name[=x]", is no current value and stays in
        // the spec.
        if (p != std::string_view::npos && p > 0 && words::is_white_space(words::code_point_before(r, p))) {
            // Leaves out both brackets: "res 75|300dpi [75]" has size 18 and p 14, so two
            // characters remain, "75".
            current = r.substr(p + 1, r.size() - p - 2);
            spec = r.substr(0, p);
        }
    }
    auto parts = words::split(spec);
    if (parts.empty()) return std::nullopt;
    std::string_view name = parts.front();
    while (!name.empty() && name.back() == ',') name.remove_suffix(1);
    if (name.empty()) return std::nullopt;

    DeviceOption option{std::string(name), {}, true};
    std::string value_text;
    // Rejoining with single spaces keeps a choice of several words whole, such as "ADF Front".
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (i > 1) value_text += ' ';
        value_text += parts[i];
    }
    if (value_text.find('|') != std::string::npos) {
        std::string_view rest = value_text;
        while (true) {
            std::size_t bar = rest.find('|');
            std::string_view piece = text::trim(rest.substr(0, bar));
            while (piece.size() >= 3 && piece.substr(piece.size() - 3) == "dpi") piece.remove_suffix(3);
            // A space may have stood before the unit: "300 dpi" ends as "300", and a bare "dpi" as
            // nothing.
            piece = text::trim(piece);
            if (!piece.empty()) option.values.emplace_back(piece);
            // Must come before the step below: npos + 1 wraps to 0, and the last piece would
            // repeat forever.
            if (bar == std::string_view::npos) break;
            rest.remove_prefix(bar + 1);
        }
    }
    option.active = !(current && ascii_lower(*current) == "inactive");
    return option;
}

std::vector<DeviceOption> parse_device_options(std::string_view help) {
    std::vector<DeviceOption> out;
    bool inside = false;
    for (std::string_view line : text::split_lines(help)) {
        std::string_view t = text::trim(line);
        bool heading = starts_with(t, "Options specific to device");
        if (!inside || heading) {
            inside = heading;
            continue;
        }
        // Blank lines keep the section open; text not indented by a space ends it. Non-empty t
        // means line has a front character.
        if (!t.empty() && line.front() != ' ') {
            inside = false;
            continue;
        }
        if (t.size() < 2 || !starts_with(t, "--")) continue;
        auto option = parse_option_line(t.substr(2));
        if (!option) continue;
        bool known = std::any_of(out.begin(), out.end(), [&](const DeviceOption& o) { return o.name == option->name; });
        if (!known) out.push_back(std::move(*option));
    }
    return out;
}

bool worth_retrying(std::string_view error_text) {
    // Keep these in lower case, since they are sought in lowered text.
    static constexpr std::string_view kPhrases[] = {"error during device i/o", "device busy", "resource busy",
                                                    "timed out", "operation was cancelled"};
    std::string lower = ascii_lower(error_text);
    return std::any_of(std::begin(kPhrases), std::end(kPhrases),
                       [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

}  // namespace brevane::external::scanner_options
