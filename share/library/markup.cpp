/*
 * Keeps each document's shared markup in memory as a Layer, mirrored by one JSON file, and lets
 * sessions reserve items for a short time. A change goes through put, remove, seed or replace:
 * each loads the layer through layer(), alters it in memory, calls save() and puts the old state
 * back if saving fails. Every such change raises the layer's rev, and since() uses these numbers
 * to tell a client what is new. Leases live only in memory, and put, remove and hold ask
 * check_hold before they go on.
 */
#include "share/library/markup.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/files.hpp"
#include "share/library/store_files.hpp"

namespace brevane::share::markup {

namespace {

using json::Value;

// An absent name is written as null, which read_stored takes back as no name, so the optional
// survives a save and a load.
std::string opt_text(const std::optional<std::string>& s) { return s ? json::quote(*s) : std::string("null"); }

// Only a value of kind Unsigned passes. A Signed one is reported as a bad value, and anything
// else, such as a string, as a bad type.
std::expected<std::uint64_t, std::string> as_u64(const Value& v) {
    if (v.kind() == Value::Kind::Unsigned) return v.as_unsigned();
    if (v.kind() == Value::Kind::Signed)
        return std::unexpected(json::fault::invalid_value(json::fault::describe(v), "u64"));
    return std::unexpected(json::fault::invalid_type(json::fault::describe(v), "u64"));
}

std::expected<Stored, std::string> read_stored(const Value& v) {
    if (!v.is_object()) return std::unexpected(json::fault::invalid_type(json::fault::describe(v), "struct Stored"));
    Stored s;
    // Both arrays share one index: seen[i] records that keys[i] has turned up.
    bool seen[4] = {};
    static constexpr std::string_view keys[4] = {"version", "rev", "value", "updated_by"};
    for (const auto& [key, value] : v.as_object()) {
        const auto at = std::find(std::begin(keys), std::end(keys), key);
        // Unknown fields are skipped rather than refused. They have no place in Stored, so the
        // next save writes the file without them.
        if (at == std::end(keys)) continue;
        const auto i = static_cast<std::size_t>(at - std::begin(keys));
        if (seen[i]) return std::unexpected(json::fault::duplicate_field(key));
        seen[i] = true;
        // Positions 0 and 1, version and rev, are the two numbers and share one check.
        if (i < 2) {
            auto n = as_u64(value);
            if (!n) return std::unexpected(n.error());
            (i == 0 ? s.version : s.rev) = *n;
        } else if (i == 2) {
            // put, seed and replace normalize their values too, so the comparison in replace sets
            // a loaded value against a new one in the same form.
            s.value = value;
            wire::normalize(s.value);
        } else if (value.is_string()) {
            s.updated_by = value.as_string();
        } else if (!value.is_null()) {
            return std::unexpected(json::fault::invalid_type(json::fault::describe(value), "a string"));
        }
    }
    // The loop stops at 3, so version, rev and value are required while updated_by may be left
    // out.
    for (std::size_t i = 0; i < 3; ++i)
        if (!seen[i]) return std::unexpected(json::fault::missing_field(keys[i]));
    return s;
}

}  // namespace

// Built by hand in a fixed field order that read_layer does not depend on. An empty layer gives
// {"seeded":false,"rev":0,"items":{},"deleted":{}}.
std::string write_layer(const Layer& layer) {
    std::string out = "{\"seeded\":";
    out += layer.seeded ? "true" : "false";
    out += ",\"rev\":" + std::to_string(layer.rev) + ",\"items\":{";
    bool first = true;
    for (const auto& [id, s] : layer.items) {
        if (!first) out.push_back(',');
        first = false;
        out += json::quote(id);
        out += ":{\"version\":" + std::to_string(s.version) + ",\"rev\":" + std::to_string(s.rev) + ",\"value\":";
        json::write_compact(s.value, out);
        out += ",\"updated_by\":" + opt_text(s.updated_by) + "}";
    }
    out += "},\"deleted\":{";
    first = true;
    for (const auto& [id, rev] : layer.deleted) {
        if (!first) out.push_back(',');
        first = false;
        out += json::quote(id) + ":" + std::to_string(rev);
    }
    out += "}}";
    return out;
}

// Any error rejects the whole text, and layer() then treats the file as damaged. No top-level
// field is required: the text {} yields a default Layer.
std::expected<Layer, std::string> read_layer(std::string_view text) {
    auto v = json::parse(text, json::ParseOptions{json::Duplicates::Keep, false, 127});
    if (!v) return std::unexpected(v.error().text());
    if (!v->is_object()) return std::unexpected(json::fault::invalid_type(json::fault::describe(*v), "struct Layer"));
    Layer layer;
    bool seen[4] = {};
    static constexpr std::string_view keys[4] = {"seeded", "rev", "items", "deleted"};
    for (const auto& [key, value] : v->as_object()) {
        const auto at = std::find(std::begin(keys), std::end(keys), key);
        if (at == std::end(keys)) continue;
        const auto i = static_cast<std::size_t>(at - std::begin(keys));
        // A repeated top-level field is an error, since taking either copy could silently lose the
        // items of the other.
        if (seen[i]) return std::unexpected(json::fault::duplicate_field(key));
        seen[i] = true;
        if (i == 0) {
            if (!value.is_bool())
                return std::unexpected(json::fault::invalid_type(json::fault::describe(value), "a boolean"));
            layer.seeded = value.as_bool();
        } else if (i == 1) {
            auto n = as_u64(value);
            if (!n) return std::unexpected(n.error());
            layer.rev = *n;
        } else {
            if (!value.is_object())
                return std::unexpected(json::fault::invalid_type(json::fault::describe(value), "a map"));
            for (const auto& [id, member] : value.as_object()) {
                if (i == 2) {
                    auto s = read_stored(member);
                    if (!s) return std::unexpected(s.error());
                    // Ids, unlike field names, are not checked for repeats: a later member with
                    // the same id replaces the earlier one.
                    layer.items[id] = std::move(*s);
                } else {
                    auto n = as_u64(member);
                    if (!n) return std::unexpected(n.error());
                    layer.deleted[id] = *n;
                }
            }
        }
    }
    return layer;
}

// The length counts bytes, not characters. Callers treat a missing result differently: put refuses
// the value, while seed and replace pass over it and go on with the rest.
std::optional<std::string> own_id(const json::Value& v) {
    const Value* id = v.is_object() ? v.find("id") : nullptr;
    if (!id || !id->is_string()) return std::nullopt;
    const std::string& s = id->as_string();
    if (s.empty() || s.size() > kOwnIdLimit) return std::nullopt;
    return s;
}

// put, remove and hold call this first, so a Viewer is turned away before a layer is loaded or a
// lease is touched.
std::expected<void, CommandError> marker(Role role) {
    if (role != Role::Viewer) return {};
    return std::unexpected(CommandError::make(
        CommandError::Kind::Denied, Said("share.markup.viewersCannot"),
        "a Viewer can read office documents but not mark them up — save a copy of your own to mark it up"));
}

// Without a name the message key changes as well, because the staleBy text needs a name to fill
// in.
CommandError stale(const std::optional<std::string>& name) {
    Said said = name ? Said("share.markup.staleBy").with("name", *name) : Said("share.markup.stale");
    return CommandError::make(CommandError::Kind::Stale, std::move(said),
                              name.value_or("someone") + " changed this at the same time — their version has been kept");
}

CommandError io(int err) {
    return CommandError::internal("the office's markup could not be read or written: " + files::describe_errno(err));
}

// Only the clock's address is kept, so the clock must outlive this object. Nothing is read or
// created on disk here; the folder is made by the first save.
Markup::Markup(const fs::path& state, const clock::Clock& clock)
    : state_(state), dir_(state / "markup"), clock_(&clock) {}

// file_form keeps only ASCII letters and digits, so slashes and dots in an id cannot change the
// folder. The id "d12" becomes d12.json.
fs::path Markup::file(std::string_view id) const { return dir_ / (library::file_form(id) + ".json"); }

// The file is read on first use only; from then on the copy in memory is what counts. Callers may
// hold the reference while other layers are loaded, because an unordered_map does not move its
// elements when it grows.
Layer& Markup::layer(const std::string& id) {
    if (auto it = layers_.find(id); it != layers_.end()) return it->second;
    const fs::path f = file(id);
    Layer layer;
    auto text = files::read_all(f);
    if (text) {
        if (auto parsed = read_layer(*text)) layer = std::move(*parsed);
        else damaged_.insert(id);
    } else {
        struct ::stat st {};
        // No file at all is the normal start of an unmarked document. Any other failed read marks
        // the layer as damaged, so that save moves the file away first. lstat does not follow
        // links, so a dangling link counts as present.
        if (!(::lstat(f.c_str(), &st) != 0 && errno == ENOENT)) damaged_.insert(id);
    }
    // A damaged layer is cached too, as an empty one, and work goes on from revision 0.
    return layers_.emplace(id, std::move(layer)).first->second;
}

// Writes the whole cached layer, not a difference. A document that was never loaded has nothing to
// write and counts as a success.
std::expected<void, CommandError> Markup::save(const std::string& id) {
    const auto it = layers_.find(id);
    if (it == layers_.end()) return {};
    const fs::path f = file(id);
    // This must come before write_via, whose rename would replace the file. If the file has gone
    // in the meantime (ENOENT), there is nothing left to keep.
    if (damaged_.count(id)) {
        // The unusable file is kept aside, never overwritten.
        if (auto moved = library::set_aside(f, *clock_); !moved && moved.error() != ENOENT)
            return std::unexpected(io(moved.error()));
        // Cleared only after the move has worked. Should the write below fail, the next save has
        // no old file left to move.
        damaged_.erase(id);
    }
    // make_dirs may create the state folder and markup inside it, but not the folder above them.
    // If that one is gone, for instance unmounted, the save fails instead of building a new tree
    // in its place.
    const fs::path floor = state_.parent_path();
    library::WriteRules rules;
    rules.floor = &floor;
    fs::path temp = f;
    temp += ".saving";
    if (auto w = library::write_via(f, temp, write_layer(it->second), rules); !w)
        return std::unexpected(io(w.error()));
    return {};
}

// base_version is the version the caller last saw, or 0 for an item it believes to be new. All
// checks come before the first change, so a refusal leaves the layer as it was.
std::expected<MarkItem, CommandError> Markup::put(const std::string& doc, const std::string& item,
                                                  std::uint64_t base_version, json::Value value,
                                                  const std::string& session, const Actor& actor) {
    if (auto ok = marker(actor.role); !ok) return std::unexpected(ok.error());
    const auto id = own_id(value);
    if (!id || *id != item)
        return std::unexpected(CommandError::make(CommandError::Kind::Invalid, Said("share.markup.invalid"),
                                                  "that markup does not carry its own id"));
    // Normalized before it is measured, so the limit applies to the form that is stored.
    wire::normalize(value);
    if (json::write_compact(value).size() > kItemLimit)
        return std::unexpected(CommandError::make(CommandError::Kind::Invalid, Said("share.markup.tooLarge"),
                                                  "that item is too large to share"));
    // A lease is not required: an item nobody holds can be changed by anyone who passes the other
    // checks.
    if (auto free = check_hold(doc, item, session, actor.user_id); !free) return std::unexpected(free.error());
    Layer& l = layer(doc);
    const auto found = l.items.find(item);
    const bool exists = found != l.items.end();
    // With the stored item at version 4, base 4 is accepted and gives version 5, while base 3 is
    // stale. For an item that does not exist, base 0 gives version 1 and any other base is stale,
    // with no name to report.
    if (exists ? base_version != found->second.version : base_version != 0)
        return std::unexpected(stale(exists ? found->second.updated_by : std::nullopt));
    // Kept to undo the change when the save fails.
    const std::uint64_t old_rev = l.rev;
    std::optional<Stored> old_item = exists ? std::optional<Stored>(found->second) : std::nullopt;
    std::optional<std::uint64_t> old_deleted;
    if (auto d = l.deleted.find(item); d != l.deleted.end()) old_deleted = d->second;

    // r counts changes to the whole document and v those to this item. since() compares the first,
    // the check above the second.
    const std::uint64_t r = ++l.rev;
    const std::uint64_t v = exists ? base_version + 1 : 1;
    // The item is back, so its deletion mark goes; otherwise since() would report the id both as
    // an item and as deleted.
    l.deleted.erase(item);
    l.items[item] = Stored{v, r, value, actor.display_name};
    if (auto saved = save(doc); !saved) {
        // Memory has to match the file again, or later readers would see a change that was never
        // stored.
        l.rev = old_rev;
        if (old_item) l.items[item] = std::move(*old_item);
        else l.items.erase(item);
        if (old_deleted) l.deleted[item] = *old_deleted;
        return std::unexpected(saved.error());
    }
    return MarkItem{item, v, std::move(value), actor.display_name};
}

// Removing an item that is not there succeeds whatever base_version says, so a repeated request
// does no harm and uses up no revision.
std::expected<void, CommandError> Markup::remove(const std::string& doc, const std::string& item,
                                                 std::uint64_t base_version, const std::string& session,
                                                 const Actor& actor) {
    if (auto ok = marker(actor.role); !ok) return std::unexpected(ok.error());
    if (auto free = check_hold(doc, item, session, actor.user_id); !free) return std::unexpected(free.error());
    Layer& l = layer(doc);
    const auto found = l.items.find(item);
    if (found == l.items.end()) return {};
    if (base_version != found->second.version) return std::unexpected(stale(found->second.updated_by));
    const std::uint64_t old_rev = l.rev;
    // Moved out rather than copied, because the entry is erased below. This is then the only copy
    // that a failed save can put back.
    Stored old_item = std::move(found->second);
    std::optional<std::uint64_t> old_deleted;
    if (auto d = l.deleted.find(item); d != l.deleted.end()) old_deleted = d->second;
    const auto key = std::make_pair(doc, item);
    std::optional<Lease> old_lease;
    if (auto ls = leases_.find(key); ls != leases_.end()) old_lease = ls->second;

    l.items.erase(found);
    // The deletion takes a revision of its own. At revision 7 the mark gets 8, and a client that
    // last saw 7 learns of it from since().
    l.deleted[item] = ++l.rev;
    // check_hold has passed, so a lease still found here is the caller's own or has run out.
    leases_.erase(key);
    if (auto saved = save(doc); !saved) {
        l.rev = old_rev;
        l.items[item] = std::move(old_item);
        if (old_deleted) l.deleted[item] = *old_deleted;
        else l.deleted.erase(item);
        if (old_lease) leases_[key] = *old_lease;
        return std::unexpected(saved.error());
    }
    return {};
}

// Works once per document: the seeded flag is saved with the layer, and later calls return false
// without a change. One call uses one revision for all its items.
std::expected<bool, CommandError> Markup::seed(const std::string& doc, const json::Array& items,
                                               const std::string& name) {
    Layer& l = layer(doc);
    if (l.seeded) return false;
    // Many items may change, so the undo is a copy of the whole layer.
    const Layer before = l;
    l.seeded = true;
    const std::uint64_t r = ++l.rev;
    for (const auto& v : items) {
        const auto id = own_id(v);
        if (!id) continue;
        json::Value value = v;
        wire::normalize(value);
        l.items[*id] = Stored{1, r, std::move(value), name};
    }
    if (auto saved = save(doc); !saved) {
        l = before;
        return std::unexpected(saved.error());
    }
    return true;
}

// Makes the layer hold exactly the given items, with no check of versions or holds. At revision 5
// with items a and b, a list of an unchanged a and a new c leaves a alone, adds c at version 1 and
// revision 6, marks b deleted at 6 and returns 6.
std::expected<std::uint64_t, CommandError> Markup::replace(const std::string& doc, const json::Array& items,
                                                           const std::string& name) {
    Layer& l = layer(doc);
    const Layer before = l;
    l.seeded = true;
    const std::uint64_t r = ++l.rev;
    std::set<std::string> kept;
    for (const auto& v : items) {
        const auto id = own_id(v);
        if (!id) continue;
        // Noted before the comparison below, so that an unchanged item is not taken for a missing
        // one and deleted.
        kept.insert(*id);
        json::Value value = v;
        wire::normalize(value);
        const auto found = l.items.find(*id);
        if (found != l.items.end()) {
            // An equal value keeps its version and revision: clients do not fetch it again, and a
            // base_version they hold stays good.
            if (found->second.value == value) continue;
            ++found->second.version;
            found->second.rev = r;
            found->second.value = std::move(value);
            found->second.updated_by = name;
        } else {
            l.deleted.erase(*id);
            l.items[*id] = Stored{1, r, std::move(value), name};
        }
    }
    for (auto it = l.items.begin(); it != l.items.end();) {
        if (kept.count(it->first)) {
            ++it;
            continue;
        }
        // The mark is written before the erase, which destroys the id that it refers to.
        l.deleted[it->first] = r;
        it = l.items.erase(it);
    }
    // Every lease on this document ends, whoever holds it. They are set aside here so that a
    // failed save can give them back.
    std::map<std::pair<std::string, std::string>, Lease> dropped;
    for (auto it = leases_.begin(); it != leases_.end();) {
        if (it->first.first == doc) {
            dropped.insert(*it);
            it = leases_.erase(it);
        } else {
            ++it;
        }
    }
    if (auto saved = save(doc); !saved) {
        l = before;
        leases_.merge(dropped);
        return std::unexpected(saved.error());
    }
    return r;
}

// Not const, because holds() drops expired leases and layer() may load the file.
MarkupState Markup::since(const std::string& doc, std::uint64_t rev) {
    MarkupState state;
    state.holds = holds(doc);
    const Layer& l = layer(doc);
    state.rev = l.rev;
    state.seeded = l.seeded;
    // Revision 0 asks for everything. A number above the layer's own, such as 9 when the layer is
    // at 3 after a fresh start, cannot be compared, so the client gets everything as well.
    state.full = rev == 0 || rev > l.rev;
    for (const auto& [id, s] : l.items)
        if (state.full || s.rev > rev) state.items.push_back(MarkItem{id, s.version, s.value, s.updated_by});
    // A full answer needs no deletions: whatever it does not list is gone.
    if (!state.full)
        for (const auto& [id, r] : l.deleted)
            if (r > rev) state.deleted.push_back(id);
    return state;
}

// --- holds ---

std::expected<bool, CommandError> Markup::hold(const std::string& doc, const std::string& item,
                                               const std::string& session, const Actor& actor) {
    // Returns true for a newly taken lease and false when the caller renewed its own live one, so
    // a caller can tell a change of holder from a mere extension.
    if (auto ok = marker(actor.role); !ok) return std::unexpected(ok.error());
    if (auto free = check_hold(doc, item, session, actor.user_id); !free) return std::unexpected(free.error());
    const auto key = std::make_pair(doc, item);
    const auto it = leases_.find(key);
    const bool renewed = it != leases_.end() && it->second.session == session &&
                         it->second.user_id == actor.user_id && live(it->second);
    // Written in both cases, so a renewal counts from now: a lease taken at 0 s and renewed at 50
    // s ends at 110 s.
    leases_[key] = Lease{actor.display_name, session, clock_->steady() + kLease, actor.user_id};
    return !renewed;
}

// An expired lease counts as free even while it is still in the map; holds() clears it out later.
std::expected<void, CommandError> Markup::check_hold(const std::string& doc, const std::string& item,
                                                     const std::string& session, std::int64_t user_id) const {
    const auto it = leases_.find(std::make_pair(doc, item));
    if (it == leases_.end() || !live(it->second)) return {};
    if (it->second.session == session && it->second.user_id == user_id) return {};
    const std::string& holder = it->second.holder;
    return std::unexpected(CommandError::busy(Said("share.markup.busy").with("name", holder),
                                              holder + " is editing this right now", holder));
}

// The expiry time is not looked at, so giving back one's own expired lease also returns true as
// long as it has not been cleared out.
bool Markup::release(const std::string& doc, const std::string& item, const std::string& session,
                     std::int64_t user_id) {
    const auto it = leases_.find(std::make_pair(doc, item));
    if (it == leases_.end() || it->second.session != session || it->second.user_id != user_id) return false;
    leases_.erase(it);
    return true;
}

// Ends the person's leases in all sessions and documents, and returns each document concerned
// once, in sorted order.
std::vector<std::string> Markup::release_user(std::int64_t user_id) {
    std::set<std::string> docs;
    for (auto it = leases_.begin(); it != leases_.end();) {
        if (it->second.user_id == user_id) {
            docs.insert(it->first.first);
            it = leases_.erase(it);
        } else {
            ++it;
        }
    }
    return {docs.begin(), docs.end()};
}

std::vector<Hold> Markup::holds(const std::string& doc) {
    const auto at = clock_->steady();
    // Clears expired leases of all documents, not just this one. The test is the exact opposite of
    // live(), so a lease ends at the very moment it expires. The steady clock keeps changes of the
    // wall clock from lengthening or cutting a lease.
    std::erase_if(leases_, [&](const auto& kv) { return kv.second.expires <= at; });
    std::vector<Hold> out;
    for (const auto& [key, lease] : leases_)
        if (key.first == doc) out.push_back(Hold{key.second, lease.holder, lease.session});
    return out;  // the map's order: by item id, byte by byte
}

}  // namespace brevane::share::markup
