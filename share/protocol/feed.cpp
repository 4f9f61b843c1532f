/*
 * Picks the notices a desk has yet to see and converts notices to and from JSON. The variant's
 * index, the order of what_kinds and the index tests in notice_from depend on one another, so a
 * new kind has to be added to all of them. Reading first finds the kind, then takes only the
 * members that kind has, and builds the variant once they are complete.
 */
#include "share/protocol/feed.hpp"

namespace brevane::share {

const std::vector<std::string_view>& what_kinds() {
    static const std::vector<std::string_view> kinds{"office_changed",  "library_changed", "document_changed",
                                                     "markup_changed",  "holds_changed",   "checkout_changed"};
    return kinds;
}

// Relies on feed being in ascending seq order, since only the front is tested for a gap; counter
// is the newest number given out.
News catch_up(std::uint64_t seen, std::uint64_t counter, const std::deque<Notice>& feed) {
    News news{counter, false, {}};
    // Comes before the test for an empty feed, so a desk that is up to date is not told to start
    // over when there are no notices, as with seen 0 and counter 0.
    if (seen == counter) return news;
    // With counter 9 and a feed of 5 to 9, seen 4 gets all five notices, seen 3 starts over
    // because 4 is gone, and seen 12 starts over because it lies past the counter. seen + 1 cannot
    // wrap, as seen is below counter by the time it is computed.
    if (seen > counter || feed.empty() || feed.front().seq > seen + 1) {
        news.start_over = true;
        return news;
    }
    for (const Notice& n : feed)
        if (n.seq > seen) news.notices.push_back(n);
    return news;
}

void write_value(std::string& out, const Notice& n) {
    out.append("{\"seq\":").append(std::to_string(n.seq)).append(",\"kind\":\"");
    out.append(what_kinds()[n.what.index()]).push_back('"');
    // False from the start because "seq" and "kind" are already written, so the next key has to
    // follow a comma.
    bool first = false;
    std::visit(
        [&](const auto& w) {
            using W = std::decay_t<decltype(w)>;
            if constexpr (std::is_same_v<W, what::DocumentChanged>) {
                wire::write_key(out, "id", first), wire::write_value(out, w.id);
                wire::write_key(out, "version", first), wire::write_value(out, w.version);
                // The key is written even when by holds no value, although the reader also accepts
                // a notice without it.
                wire::write_key(out, "by", first), wire::write_value(out, w.by);
            } else if constexpr (std::is_same_v<W, what::MarkupChanged>) {
                wire::write_key(out, "id", first), wire::write_value(out, w.id);
                wire::write_key(out, "rev", first), wire::write_value(out, w.rev);
            } else if constexpr (std::is_same_v<W, what::HoldsChanged>) {
                wire::write_key(out, "id", first), wire::write_value(out, w.id);
            } else if constexpr (std::is_same_v<W, what::CheckoutChanged>) {
                wire::write_key(out, "id", first), wire::write_value(out, w.id);
                wire::write_key(out, "by", first), wire::write_value(out, w.by);
            }
        },
        n.what);
    out.push_back('}');
}

namespace detail {

namespace {
using wire::Read;
using wire::TreeCursor;

// One member's value read by a field reader; the fault's words without a place.
template <class T>
Read<void> member(const json::Value& v, T& out, bool redact) {
    TreeCursor c(v, redact);
    return read_into(c, out);
}
}  // namespace

// v must be an object. The members of the kind lie flat beside "seq", so they cannot be judged
// until "kind" is found, wherever it stands.
Read<Notice> notice_from(const json::Value& v, bool redact) {
    using json::fault::duplicate_field;
    using json::fault::missing_field;
    TreeCursor fail_here(v);
    Notice n;
    bool seen_seq = false;
    std::vector<const json::Member*> rest;
    for (const json::Member& m : v.as_object()) {
        if (m.first == "seq") {
            if (seen_seq) return std::unexpected(fail_here.fail(duplicate_field("seq")));
            seen_seq = true;
            if (auto r = member(m.second, n.seq, redact); !r) return std::unexpected(r.error());
        } else {
            // Keeps pointers into v, which stays unchanged throughout. "seq" is read at once
            // because its type is the same for every kind.
            rest.push_back(&m);
        }
    }
    const json::Value* kind = nullptr;
    for (const json::Member* m : rest) {
        if (m->first != "kind") continue;
        if (kind) return std::unexpected(fail_here.fail(duplicate_field("kind")));
        kind = &m->second;
    }
    if (!seen_seq) return std::unexpected(fail_here.fail(missing_field("seq")));
    if (!kind) return std::unexpected(fail_here.fail(missing_field("kind")));
    if (!kind->is_string()) {
        TreeCursor kc(*kind, redact);
        return std::unexpected(wire::type_fault(kc, "variant identifier"));
    }
    auto index = wire::find_name(kind->as_string(), what_kinds());
    if (!index) return std::unexpected(wire::unknown_variant(fail_here, kind->as_string(), what_kinds()));

    std::optional<std::string> id;
    // One variable serves both keys because no kind has both.
    std::optional<std::uint64_t> number;  // version or rev
    std::optional<std::string> by;
    bool seen_id = false, seen_number = false, seen_by = false;
    // These tests use places in what_kinds. For "markup_changed", index 3, has_id is true, the
    // number's key is "rev" and has_by is false, so a "version" or "by" member is ignored.
    const bool has_id = *index >= 2;
    const std::string_view number_key = *index == 2 ? "version" : *index == 3 ? "rev" : "";
    const bool has_by = *index == 2 || *index == 5;
    for (const json::Member* m : rest) {
        if (has_id && m->first == "id") {
            if (seen_id) return std::unexpected(fail_here.fail(duplicate_field("id")));
            seen_id = true;
            std::string s;
            if (auto r = member(m->second, s, redact); !r) return std::unexpected(r.error());
            id = std::move(s);
        } else if (!number_key.empty() && m->first == number_key) {
            if (seen_number) return std::unexpected(fail_here.fail(duplicate_field(number_key)));
            seen_number = true;
            std::uint64_t x = 0;
            if (auto r = member(m->second, x, redact); !r) return std::unexpected(r.error());
            number = x;
        } else if (has_by && m->first == "by") {
            if (seen_by) return std::unexpected(fail_here.fail(duplicate_field("by")));
            seen_by = true;
            // A separate flag is needed because by can still be empty after a read, so its value
            // could not reveal a duplicate. No missing-field test follows, so an absent "by"
            // simply stays empty.
            if (auto r = member(m->second, by, redact); !r) return std::unexpected(r.error());
        }
    }
    // These two tests are what allow id and number to be dereferenced in the switch.
    if (has_id && !id) return std::unexpected(fail_here.fail(missing_field("id")));
    if (!number_key.empty() && !number) return std::unexpected(fail_here.fail(missing_field(number_key)));
    switch (*index) {
    case 0: n.what = what::OfficeChanged{}; break;
    case 1: n.what = what::LibraryChanged{}; break;
    case 2: n.what = what::DocumentChanged{std::move(*id), *number, std::move(by)}; break;
    case 3: n.what = what::MarkupChanged{std::move(*id), *number}; break;
    case 4: n.what = what::HoldsChanged{std::move(*id)}; break;
    // Stands for index 5, the one place in what_kinds that the cases above leave.
    default: n.what = what::CheckoutChanged{std::move(*id), std::move(by)}; break;
    }
    return n;
}

}  // namespace detail
}  // namespace brevane::share
