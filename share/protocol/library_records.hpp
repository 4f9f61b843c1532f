// The library and markup records that responses carry, with their wire forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "share/protocol/wire.hpp"

namespace brevane::share {

// A member added here joins the defaulted equality by itself, but it reaches the wire only if it
// is also listed in Fields<DocumentRow> below. The same holds for the other records in this
// header.
struct DocumentRow {
    std::string id;
    std::string name;
    std::string folder;
    std::uint64_t size = 0;
    std::optional<std::string> modified;
    std::uint64_t version = 0;
    std::optional<std::string> updated_by;
    // An empty optional means no name is given, which is distinct from an empty string.
    std::optional<std::string> checked_out_by;
    bool operator==(const DocumentRow&) const = default;
};

struct HistoryEntry {
    std::uint64_t version = 0;
    std::optional<std::string> saved_by;
    std::optional<std::string> saved_at;
    std::uint64_t size = 0;
    std::string kind;
    // Optional rather than 0 for "none", so that every number, 0 included, stays usable as a
    // version.
    std::optional<std::uint64_t> restored_from;
    bool current = false;
    bool available = false;
    bool operator==(const HistoryEntry&) const = default;
};

struct MarkItem {
    std::string id;
    std::uint64_t version = 0;
    // Held as a general JSON value, so this record sets no rule for its shape; code that uses it
    // must check the type itself.
    json::Value value;
    std::optional<std::string> updated_by;
    bool operator==(const MarkItem&) const = default;
};

// Holder and session are separate, so two holds on one item by the same holder in different
// sessions compare unequal.
struct Hold {
    std::string item;
    std::string holder;
    std::string session;
    bool operator==(const Hold&) const = default;
};

// A default-built state has rev 0, both flags false and empty lists. Equality compares the lists
// in order, so the same items in another sequence make a different state.
struct MarkupState {
    std::uint64_t rev = 0;
    bool seeded = false;
    bool full = false;
    std::vector<MarkItem> items;
    // Plain strings, not MarkItem records: a deleted entry carries no version or value here.
    std::vector<std::string> deleted;
    std::vector<Hold> holds;
    // Nothing in the type ties this to checked_out_session, so a reader must cope with one being
    // set without the other.
    std::optional<std::string> checked_out_by;
    std::optional<std::string> checked_out_session;
    bool operator==(const MarkupState&) const = default;
};

}  // namespace brevane::share

namespace brevane::share::wire {
// Each entry binds a JSON name to a member pointer. The quoted name is what the peer sees, so a
// member can be renamed freely, while changing the string changes the protocol.
template <>
struct Fields<DocumentRow> {
    static constexpr std::string_view word = "struct DocumentRow";
    static constexpr auto list = std::tuple{
        field("id", &DocumentRow::id),
        field("name", &DocumentRow::name),
        field("folder", &DocumentRow::folder),
        field("size", &DocumentRow::size),
        field("modified", &DocumentRow::modified, false),
        field("version", &DocumentRow::version),
        field("updated_by", &DocumentRow::updated_by, false),
        field("checked_out_by", &DocumentRow::checked_out_by, false),
    };
};
// Only version is listed without the false flag. The plain members among the rest rely on the
// struct's initial values: size 0, kind empty, current and available false.
template <>
struct Fields<HistoryEntry> {
    static constexpr std::string_view word = "struct HistoryEntry";
    static constexpr auto list = std::tuple{
        field("version", &HistoryEntry::version),
        field("saved_by", &HistoryEntry::saved_by, false),
        field("saved_at", &HistoryEntry::saved_at, false),
        field("size", &HistoryEntry::size, false),
        field("kind", &HistoryEntry::kind, false),
        field("restored_from", &HistoryEntry::restored_from, false),
        field("current", &HistoryEntry::current, false),
        field("available", &HistoryEntry::available, false),
    };
};
template <>
struct Fields<MarkItem> {
    static constexpr std::string_view word = "struct MarkItem";
    static constexpr auto list = std::tuple{
        field("id", &MarkItem::id),
        field("version", &MarkItem::version),
        field("value", &MarkItem::value),
        field("updated_by", &MarkItem::updated_by, false),
    };
};
template <>
struct Fields<Hold> {
    static constexpr std::string_view word = "struct Hold";
    static constexpr auto list = std::tuple{
        field("item", &Hold::item),
        field("holder", &Hold::holder),
        field("session", &Hold::session),
    };
};
// Items and holds are lists of records, so their wire form also depends on the MarkItem and Hold
// specializations above.
template <>
struct Fields<MarkupState> {
    static constexpr std::string_view word = "struct MarkupState";
    static constexpr auto list = std::tuple{
        field("rev", &MarkupState::rev),
        field("seeded", &MarkupState::seeded),
        field("full", &MarkupState::full),
        field("items", &MarkupState::items),
        field("deleted", &MarkupState::deleted),
        field("holds", &MarkupState::holds),
        field("checked_out_by", &MarkupState::checked_out_by, false),
        field("checked_out_session", &MarkupState::checked_out_session, false),
    };
};
}  // namespace brevane::share::wire
