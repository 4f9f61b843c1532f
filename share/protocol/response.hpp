// The host's answer to one command, and the reply result {"Ok":..} / {"Err":..}.
#pragma once

#include <expected>
#include <variant>
#include <vector>

#include "share/protocol/command.hpp"
#include "share/protocol/command_error.hpp"
#include "share/protocol/feed.hpp"
#include "share/protocol/library_records.hpp"
#include "share/protocol/records.hpp"

namespace brevane::share {

namespace answer {
// The field's name never reaches the wire: the actor itself is the value of "args". The other
// answers with a single field work the same way.
struct Whoami {
    Actor actor;
    bool operator==(const Whoami&) const = default;
};
struct Office {
    OfficeInfo info;
    bool operator==(const Office&) const = default;
};
// Inside this namespace the plain name means this struct, so the payload type has to be written
// share::News.
struct News {
    share::News news;
    bool operator==(const News&) const = default;
};
struct Documents {
    std::vector<DocumentRow> rows;
    bool operator==(const Documents&) const = default;
};
// Unlike the single-field answers, this one is an object under "args", with the member names given
// by its Fields table below.
struct Document {
    DocumentRow document;
    Bytes bytes;
    bool operator==(const Document&) const = default;
};
struct Saved {
    DocumentRow row;
    bool operator==(const Saved&) const = default;
};
struct Markup {
    MarkupState state;
    bool operator==(const Markup&) const = default;
};
// Qualified for the same reason as in News.
struct MarkItem {
    share::MarkItem item;
    bool operator==(const MarkItem&) const = default;
};
struct History {
    std::vector<HistoryEntry> entries;
    bool operator==(const History&) const = default;
};
struct Version {
    std::uint64_t version = 0;
    Bytes bytes;
    bool operator==(const Version&) const = default;
};
// Carries no data: written without "args", and read with "args" absent or null.
struct Done {
    bool operator==(const Done&) const = default;
};
}  // namespace answer

using Response = std::variant<answer::Whoami, answer::Office, answer::News, answer::Documents, answer::Document,
                              answer::Saved, answer::Markup, answer::MarkItem, answer::History, answer::Version,
                              answer::Done>;

using ReplyResult = std::expected<Response, CommandError>;

// In the order of Response's alternatives. A new alternative needs its name at the same position
// and a matching case in read_args.
const std::vector<std::string_view>& response_names();

void write_value(std::string& out, const Response& r);
void write_result(std::string& out, const ReplyResult& r);
std::string to_text(const Response& r);

// The same reading for JSON text and for an already parsed tree.
wire::Read<Response> read_response(wire::TextCursor& c);
wire::Read<Response> read_response(wire::TreeCursor& c);
// Fails on malformed input; a well-formed {"Err":..} is a successful read whose ReplyResult holds
// the error.
wire::Read<ReplyResult> read_result(wire::TextCursor& c);

wire::Read<Response> parse_response(std::string_view text);

}  // namespace brevane::share

namespace brevane::share::wire {
// read_args passes the word to read_table along with the record, and the list binds each JSON
// member to its field.
template <>
struct Fields<answer::Document> {
    static constexpr std::string_view word = "struct variant Response::Document";
    static constexpr auto list =
        std::tuple{field("document", &answer::Document::document), field("bytes", &answer::Document::bytes)};
};
// The number and the document bytes travel together in one "args" object, the bytes as Base64
// text.
template <>
struct Fields<answer::Version> {
    static constexpr std::string_view word = "struct variant Response::Version";
    static constexpr auto list =
        std::tuple{field("version", &answer::Version::version), field("bytes", &answer::Version::bytes)};
};
}  // namespace brevane::share::wire
