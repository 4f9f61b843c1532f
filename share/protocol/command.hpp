// What a desk asks of a host: one of 20 operations, 17 with a record of arguments.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "share/protocol/records.hpp"
#include "share/protocol/tagged.hpp"

namespace brevane::share {

namespace cmd {
// The variant's first alternative, so a default-made Command holds it, as a Request does before
// its command is read. Like Describe and ListDocuments it has no BREVANE_ARGS entry below.
struct Whoami {
    bool operator==(const Whoami&) const = default;
};
struct Describe {
    bool operator==(const Describe&) const = default;
};
// seen is a notice number, with 0 as the start before any notice; RequestIds numbers are a
// separate count and must not be mixed with it.
struct CatchUp {
    std::uint64_t seen = 0;
    bool operator==(const CatchUp&) const = default;
};
struct ListDocuments {
    bool operator==(const ListDocuments&) const = default;
};
struct OpenDocument {
    std::string id;
    bool operator==(const OpenDocument&) const = default;
};
// Names the document by name and not by id, and has no base_version, because nothing exists yet to
// compare with.
struct AddDocument {
    std::string name;
    Bytes bytes;
    bool operator==(const AddDocument&) const = default;
};
// base_version travels with the new bytes so that the receiver can tell whether the document has
// moved on; nothing in this type makes that comparison.
struct SaveDocument {
    std::string id;
    std::uint64_t base_version = 0;
    Bytes bytes;
    bool operator==(const SaveDocument&) const = default;
};
struct Markup {
    std::string id;
    std::uint64_t since = 0;
    bool operator==(const Markup&) const = default;
};
// The elements stay raw JSON values, so a successful read says nothing about their shape; code
// that uses them has to check it.
struct SeedMarkup {
    std::string id;
    json::Array items;
    bool operator==(const SeedMarkup&) const = default;
};
// value is raw JSON and can hold null, so putting null is a different request from DeleteMarkup.
// base_version stands beside item and session, and all of them are plain values that the receiver
// has to check.
struct PutMarkup {
    std::string id;
    std::string item;
    std::uint64_t base_version = 0;
    json::Value value;
    std::string session;
    bool operator==(const PutMarkup&) const = default;
};
// The keys of PutMarkup without value, so a removal is told by the alternative and not by a
// special value.
struct DeleteMarkup {
    std::string id;
    std::string item;
    std::uint64_t base_version = 0;
    std::string session;
    bool operator==(const DeleteMarkup&) const = default;
};
struct HoldMarkup {
    std::string id;
    std::string item;
    std::string session;
    bool operator==(const HoldMarkup&) const = default;
};
// Has the same three strings as HoldMarkup, so only the variant's alternative tells a release from
// a hold. Code that visits a Command must branch on the type, not on the members.
struct ReleaseMarkup {
    std::string id;
    std::string item;
    std::string session;
    bool operator==(const ReleaseMarkup&) const = default;
};
// Carries base_version, which RenewCheckOut and CancelCheckOut leave out: those two name only the
// document and the session.
struct CheckOut {
    std::string id;
    std::uint64_t base_version = 0;
    std::string session;
    bool operator==(const CheckOut&) const = default;
};
struct RenewCheckOut {
    std::string id;
    std::string session;
    bool operator==(const RenewCheckOut&) const = default;
};
// Bytes and markup travel in one command, so the receiver gets both or neither. As in SeedMarkup,
// the markup elements are unchecked JSON.
struct CheckIn {
    std::string id;
    std::uint64_t base_version = 0;
    Bytes bytes;
    json::Array markup;
    std::string session;
    bool operator==(const CheckIn&) const = default;
};
struct CancelCheckOut {
    std::string id;
    std::string session;
    bool operator==(const CancelCheckOut&) const = default;
};
struct ListHistory {
    std::string id;
    bool operator==(const ListHistory&) const = default;
};
struct OpenVersion {
    std::string id;
    std::uint64_t version = 0;
    bool operator==(const OpenVersion&) const = default;
};
// version is the one to bring back and base_version the one the sender started from. They are
// neighbours of the same type, so a swap in a braced list still compiles: {"d12", 3, 7, "s"} asks
// for version 3 on top of 7.
struct RestoreVersion {
    std::string id;
    std::uint64_t version = 0;
    std::uint64_t base_version = 0;
    std::string session;
    bool operator==(const RestoreVersion&) const = default;
};
}  // namespace cmd

using Command =
    std::variant<cmd::Whoami, cmd::Describe, cmd::CatchUp, cmd::ListDocuments, cmd::OpenDocument, cmd::AddDocument,
                 cmd::SaveDocument, cmd::Markup, cmd::SeedMarkup, cmd::PutMarkup, cmd::DeleteMarkup, cmd::HoldMarkup,
                 cmd::ReleaseMarkup, cmd::CheckOut, cmd::RenewCheckOut, cmd::CheckIn, cmd::CancelCheckOut,
                 cmd::ListHistory, cmd::OpenVersion, cmd::RestoreVersion>;

// The JSON names, in declared order.
const std::vector<std::string_view>& command_names();
std::string_view command_name(const Command& c);

void write_value(std::string& out, const Command& c);
std::string to_text(const Command& c);

// From JSON text at the command value (faults with their place).
wire::Read<Command> read_command(wire::TextCursor& c);
// From a value held in memory (faults without a place).
wire::Read<Command> read_command(wire::TreeCursor& c);

// Gives Command the same reader form as other values, for both cursor kinds through overload
// resolution. out is assigned only after the whole command has been read, so a fault leaves it
// unchanged.
template <class C>
wire::Read<void> read_into(C& c, Command& out) {
    auto v = read_command(c);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
}

// One command from a whole text (only white space may follow).
wire::Read<Command> parse_command(std::string_view text);

}  // namespace brevane::share

namespace brevane::share::wire {
// Specializes Fields for one argument record: the fault wording and the table that ties JSON keys
// to members. The two adjacent literals join, so "Command::CatchUp" gives "struct variant
// Command::CatchUp". The specializations have to be visible before code that reads or writes a
// Command is instantiated.
#define BREVANE_ARGS(Type, Word, ...)                                      \
    template <>                                                            \
    struct Fields<cmd::Type> {                                             \
        static constexpr std::string_view word = "struct variant " Word; \
        static constexpr auto list = std::tuple{__VA_ARGS__};              \
    };
// The quoted key is what stands in the JSON, so a member can be renamed freely while a changed key
// breaks the exchange with peers. A new member of a record also needs a field entry here, or it
// takes no part in reading or writing.
BREVANE_ARGS(CatchUp, "Command::CatchUp", field("seen", &cmd::CatchUp::seen))
BREVANE_ARGS(OpenDocument, "Command::OpenDocument", field("id", &cmd::OpenDocument::id))
BREVANE_ARGS(AddDocument, "Command::AddDocument", field("name", &cmd::AddDocument::name),
             field("bytes", &cmd::AddDocument::bytes))
BREVANE_ARGS(SaveDocument, "Command::SaveDocument", field("id", &cmd::SaveDocument::id),
             field("base_version", &cmd::SaveDocument::base_version), field("bytes", &cmd::SaveDocument::bytes))
BREVANE_ARGS(Markup, "Command::Markup", field("id", &cmd::Markup::id), field("since", &cmd::Markup::since))
BREVANE_ARGS(SeedMarkup, "Command::SeedMarkup", field("id", &cmd::SeedMarkup::id),
             field("items", &cmd::SeedMarkup::items))
BREVANE_ARGS(PutMarkup, "Command::PutMarkup", field("id", &cmd::PutMarkup::id), field("item", &cmd::PutMarkup::item),
             field("base_version", &cmd::PutMarkup::base_version), field("value", &cmd::PutMarkup::value),
             field("session", &cmd::PutMarkup::session))
BREVANE_ARGS(DeleteMarkup, "Command::DeleteMarkup", field("id", &cmd::DeleteMarkup::id),
             field("item", &cmd::DeleteMarkup::item), field("base_version", &cmd::DeleteMarkup::base_version),
             field("session", &cmd::DeleteMarkup::session))
BREVANE_ARGS(HoldMarkup, "Command::HoldMarkup", field("id", &cmd::HoldMarkup::id),
             field("item", &cmd::HoldMarkup::item), field("session", &cmd::HoldMarkup::session))
BREVANE_ARGS(ReleaseMarkup, "Command::ReleaseMarkup", field("id", &cmd::ReleaseMarkup::id),
             field("item", &cmd::ReleaseMarkup::item), field("session", &cmd::ReleaseMarkup::session))
BREVANE_ARGS(CheckOut, "Command::CheckOut", field("id", &cmd::CheckOut::id),
             field("base_version", &cmd::CheckOut::base_version), field("session", &cmd::CheckOut::session))
BREVANE_ARGS(RenewCheckOut, "Command::RenewCheckOut", field("id", &cmd::RenewCheckOut::id),
             field("session", &cmd::RenewCheckOut::session))
BREVANE_ARGS(CheckIn, "Command::CheckIn", field("id", &cmd::CheckIn::id),
             field("base_version", &cmd::CheckIn::base_version), field("bytes", &cmd::CheckIn::bytes),
             field("markup", &cmd::CheckIn::markup), field("session", &cmd::CheckIn::session))
BREVANE_ARGS(CancelCheckOut, "Command::CancelCheckOut", field("id", &cmd::CancelCheckOut::id),
             field("session", &cmd::CancelCheckOut::session))
BREVANE_ARGS(ListHistory, "Command::ListHistory", field("id", &cmd::ListHistory::id))
BREVANE_ARGS(OpenVersion, "Command::OpenVersion", field("id", &cmd::OpenVersion::id),
             field("version", &cmd::OpenVersion::version))
BREVANE_ARGS(RestoreVersion, "Command::RestoreVersion", field("id", &cmd::RestoreVersion::id),
             field("version", &cmd::RestoreVersion::version),
             field("base_version", &cmd::RestoreVersion::base_version),
             field("session", &cmd::RestoreVersion::session))
#undef BREVANE_ARGS

}  // namespace brevane::share::wire
