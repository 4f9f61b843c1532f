/*
 * Builds refusals and converts them to and from JSON, with the kind's name under "error" beside
 * the other members. Writing indexes the name table by Kind and reading casts the found index
 * back, so both name lists must follow the enum's order. Reading goes over the members twice,
 * first for the kind and then for the members that kind allows.
 */
#include "share/protocol/command_error.hpp"

namespace brevane::share {

const std::vector<std::string_view>& command_error_kinds() {
    static const std::vector<std::string_view> kinds{"denied", "busy", "stale", "not_found", "invalid", "internal"};
    return kinds;
}

// Leaves holder empty, so a Busy refusal that has a holder must be made with busy() instead.
CommandError CommandError::make(Kind kind, Said said, std::string message) {
    return CommandError{kind, std::move(said), std::move(message), {}};
}

CommandError CommandError::busy(Said said, std::string message, std::string holder) {
    return CommandError{Kind::Busy, std::move(said), std::move(message), std::move(holder)};
}

CommandError CommandError::internal(std::string detail) {
    Said said("share.err.internal");
    // detail is still whole here and is moved only in the return, so said and message both get the
    // full text.
    said.with("detail", detail);
    return CommandError{Kind::Internal, std::move(said), std::move(detail), {}};
}

CommandError CommandError::office_refusal(std::string text, Said said) {
    return make(Kind::Invalid, std::move(said), std::move(text));
}
// "disk full" becomes the message "io: disk full", and the same text is the "detail" of said.
CommandError CommandError::office_io(std::string io_text) { return internal("io: " + io_text); }
CommandError CommandError::office_damaged(std::string json_text) {
    return internal("the office file is damaged: " + json_text);
}

std::string CommandError::debug() const {
    static constexpr const char* names[] = {"Denied", "Busy", "Stale", "NotFound", "Invalid", "Internal"};
    std::string out = std::string(names[static_cast<int>(kind)]) + " { said: " + said.debug() +
                      ", message: " + json::quote(message);
    if (kind == Kind::Busy) out += ", holder: " + json::quote(holder);
    return out + " }";
}

void write_value(std::string& out, const CommandError& e) {
    out.append("{\"error\":\"").append(command_error_kinds()[static_cast<int>(e.kind)]).append("\",\"said\":");
    e.said.write(out);
    out.append(",\"message\":").append(json::quote(e.message));
    // Written for Busy even when empty, because the reader refuses a busy error without this key.
    if (e.kind == CommandError::Kind::Busy) out.append(",\"holder\":").append(json::quote(e.holder));
    out.push_back('}');
}

namespace detail {

// v must already be an object; read_into checks that before it calls.
wire::Read<CommandError> command_error_from(const json::Value& v, bool redact) {
    using json::fault::duplicate_field;
    using json::fault::missing_field;
    wire::TreeCursor here(v);
    const json::Value* tag = nullptr;
    // The kind has to be known first because it decides whether "holder" counts, and "holder" may
    // stand before "error". A second "error" is a fault instead of replacing the first.
    for (const json::Member& m : v.as_object()) {
        if (m.first != "error") continue;
        if (tag) return std::unexpected(here.fail(duplicate_field("error")));
        tag = &m.second;
    }
    if (!tag) return std::unexpected(here.fail(missing_field("error")));
    if (!tag->is_string()) {
        wire::TreeCursor tc(*tag, redact);
        return std::unexpected(wire::type_fault(tc, "variant identifier"));
    }
    auto index = wire::find_name(tag->as_string(), command_error_kinds());
    if (!index) return std::unexpected(wire::unknown_variant(here, tag->as_string(), command_error_kinds()));
    CommandError e;
    e.kind = static_cast<CommandError::Kind>(*index);
    const bool busy = e.kind == CommandError::Kind::Busy;
    bool seen_said = false, seen_message = false, seen_holder = false;
    for (const json::Member& m : v.as_object()) {
        wire::TreeCursor c(m.second, redact);
        // Starts as a success, so members that match no branch are ignored. That includes "error"
        // itself and a "holder" on any kind but busy: a stale error with a holder reads well and
        // its holder stays empty.
        wire::Read<void> r;
        if (m.first == "said") {
            if (seen_said) return std::unexpected(here.fail(duplicate_field("said")));
            seen_said = true;
            r = read_into(c, e.said);
        } else if (m.first == "message") {
            if (seen_message) return std::unexpected(here.fail(duplicate_field("message")));
            seen_message = true;
            r = wire::read_into(c, e.message);
        } else if (busy && m.first == "holder") {
            if (seen_holder) return std::unexpected(here.fail(duplicate_field("holder")));
            seen_holder = true;
            r = wire::read_into(c, e.holder);
        }
        if (!r) return std::unexpected(r.error());
    }
    // Checked in a fixed order, so a busy error with neither said nor holder reports said.
    if (!seen_said) return std::unexpected(here.fail(missing_field("said")));
    if (!seen_message) return std::unexpected(here.fail(missing_field("message")));
    if (busy && !seen_holder) return std::unexpected(here.fail(missing_field("holder")));
    return e;
}

}  // namespace detail
}  // namespace brevane::share
