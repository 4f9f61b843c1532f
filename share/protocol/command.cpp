/*
 * Turns a Command into tagged JSON and back. The variant, command_names and record_names share one
 * order: the variant's index picks the name when writing, and a name's place picks the alternative
 * when reading. Both read_command overloads go through one template, so text and in-memory values
 * follow the same rules.
 */
#include "share/protocol/command.hpp"

namespace brevane::share {

namespace {
const std::vector<std::string_view>& record_names() {
    // Must keep the order and length of command_names: index 2 is CatchUp here and catch_up there.
    static const std::vector<std::string_view> names{
        "Whoami",       "Describe",     "CatchUp",       "ListDocuments", "OpenDocument",   "AddDocument",
        "SaveDocument", "Markup",       "SeedMarkup",    "PutMarkup",     "DeleteMarkup",   "HoldMarkup",
        "ReleaseMarkup", "CheckOut",    "RenewCheckOut", "CheckIn",       "CancelCheckOut", "ListHistory",
        "OpenVersion",  "RestoreVersion"};
    return names;
}

const wire::Adjacent& shape() {
    static const wire::Adjacent a{"command", "adjacently tagged enum Command", &command_names(), false};
    return a;
}

template <class C>
wire::Read<Command> read_any_command(C& c) {
    // The first callback reads the arguments of alternative index from the cursor; the second gets
    // no cursor and builds the alternative from its index alone.
    return wire::read_adjacent<Command>(
        c, shape(),
        [](std::size_t index, auto& cursor) {
            return wire::read_variant_args<Command>(index, cursor, "unit variant Command::", record_names());
        },
        [](std::size_t index) { return wire::unit_variant<Command>(index); });
}
}  // namespace

const std::vector<std::string_view>& command_names() {
    static const std::vector<std::string_view> names{
        "whoami",        "describe",       "catch_up",      "list_documents", "open_document",
        "add_document",  "save_document",  "markup",        "seed_markup",    "put_markup",
        "delete_markup", "hold_markup",    "release_markup", "check_out",     "renew_check_out",
        "check_in",      "cancel_check_out", "list_history", "open_version",  "restore_version"};
    return names;
}

std::string_view command_name(const Command& c) { return command_names()[c.index()]; }

void write_value(std::string& out, const Command& c) {
    out.append("{\"command\":\"").append(command_name(c)).push_back('"');
    std::visit(
        [&](const auto& v) {
            using A = std::decay_t<decltype(v)>;
            // Whoami, Describe and ListDocuments have no field table and get no "args" at all:
            // Whoami becomes {"command":"whoami"}, while CatchUp with seen 5 becomes
            // {"command":"catch_up","args":{"seen":5}}.
            if constexpr (wire::TableRecord<A>) {
                out.append(",\"args\":");
                wire::write_value(out, v);
            }
        },
        c);
    out.push_back('}');
}

std::string to_text(const Command& c) {
    std::string out;
    write_value(out, c);
    return out;
}

wire::Read<Command> read_command(wire::TextCursor& c) { return read_any_command(c); }
wire::Read<Command> read_command(wire::TreeCursor& c) { return read_any_command(c); }

wire::Read<Command> parse_command(std::string_view text) {
    return wire::parse_text<Command>(text, [](wire::TextCursor& c) { return read_command(c); });
}

}  // namespace brevane::share
