/*
 * Turns a host's answer into JSON and back, alone or wrapped as a reply result. The alternative's
 * index in Response ties both directions together: writing uses it to look up a name in
 * response_names(), and reading finds the name's index and hands it to read_args, which picks the
 * type to read. The variant, the name list and the cases of read_args must therefore keep one
 * order. Reading stops at the first fault and returns it through each caller.
 */
#include "share/protocol/response.hpp"

namespace brevane::share {

namespace {
// Holds a pointer to the static list in response_names(), which lives as long as the program, so
// one shared instance can serve all reads.
const wire::Adjacent& shape() {
    static const wire::Adjacent a{"response", "adjacently tagged enum Response", &response_names(), false};
    return a;
}

// Payloads that are the value of "args" themselves.
template <std::size_t I, class C, class P>
wire::Read<Response> read_payload(C& c, P value) {
    // The caller passes an empty value only to fix the type; its content comes from this read.
    if (auto r = read_into(c, value); !r) return std::unexpected(r.error());
    using A = std::variant_alternative_t<I, Response>;
    return Response(std::in_place_index<I>, A{std::move(value)});
}

// A template because the cursor differs: "args" after the tag is read straight from the caller's
// cursor, while "args" met first is held and read through a TreeCursor.
template <class C>
wire::Read<Response> read_args(std::size_t index, C& c) {
    switch (index) {
    case 0: return read_payload<0>(c, Actor{});
    case 1: return read_payload<1>(c, OfficeInfo{});
    case 2: return read_payload<2>(c, News{});
    case 3: return read_payload<3>(c, std::vector<DocumentRow>{});
    // This answer has two fields of its own, so "args" is an object read through its field table,
    // not a single payload to wrap.
    case 4: {
        answer::Document d;
        if (auto r = wire::read_table(c, d, wire::Fields<answer::Document>::word); !r)
            return std::unexpected(r.error());
        return Response(std::move(d));
    }
    case 5: return read_payload<5>(c, DocumentRow{});
    case 6: return read_payload<6>(c, MarkupState{});
    case 7: return read_payload<7>(c, MarkItem{});
    case 8: return read_payload<8>(c, std::vector<HistoryEntry>{});
    case 9: {
        answer::Version v;
        if (auto r = wire::read_table(c, v, wire::Fields<answer::Version>::word); !r)
            return std::unexpected(r.error());
        return Response(std::move(v));
    }
    // Reached with index 10, "done": read_tag yields only positions in the eleven names, and 0 to
    // 9 have cases above. A null "args" is accepted here, anything else is a fault.
    default:
        if (auto r = wire::read_unit_args(c, "unit variant Response::Done"); !r) return std::unexpected(r.error());
        return Response(answer::Done{});
    }
}

template <class C>
wire::Read<Response> read_any_response(C& c) {
    return wire::read_adjacent<Response>(
        c, shape(), [](std::size_t index, auto& cursor) { return read_args(index, cursor); },
        [](std::size_t index) -> std::optional<Response> {
            // Asked when the object had no "args" at all. {"response":"done"} is complete, while
            // {"response":"news"} gets nothing here and fails as a missing "args".
            if (index == 10) return Response(answer::Done{});
            return std::nullopt;
        });
}
}  // namespace

// A name's position is its wire identity for both directions: "news" stands third, so it is index
// 2, answer::News and case 2 of read_args.
const std::vector<std::string_view>& response_names() {
    static const std::vector<std::string_view> names{"whoami", "office",  "news",    "documents", "document", "saved",
                                                     "markup", "mark_item", "history", "version",   "done"};
    return names;
}

void write_value(std::string& out, const Response& r) {
    out.append("{\"response\":\"").append(response_names()[r.index()]).push_back('"');
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            // Done ends after its name, giving {"response":"done"}, which the reader accepts
            // without "args".
            if constexpr (std::is_same_v<A, answer::Done>) {
                return;
            } else {
                out.append(",\"args\":");
                if constexpr (std::is_same_v<A, answer::Whoami>) wire::write_value(out, a.actor);
                else if constexpr (std::is_same_v<A, answer::Office>) wire::write_value(out, a.info);
                else if constexpr (std::is_same_v<A, answer::News>) wire::write_value(out, a.news);
                else if constexpr (std::is_same_v<A, answer::Documents>) wire::write_value(out, a.rows);
                else if constexpr (std::is_same_v<A, answer::Saved>) wire::write_value(out, a.row);
                else if constexpr (std::is_same_v<A, answer::Markup>) wire::write_value(out, a.state);
                else if constexpr (std::is_same_v<A, answer::MarkItem>) wire::write_value(out, a.item);
                else if constexpr (std::is_same_v<A, answer::History>) wire::write_value(out, a.entries);
                else wire::write_value(out, a);  // Document, Version: their own two fields
            }
        },
        r);
    out.push_back('}');
}

// Done as a success becomes {"Ok":{"response":"done"}}; a failure puts the CommandError's own form
// under "Err".
void write_result(std::string& out, const ReplyResult& r) {
    if (r) {
        out.append("{\"Ok\":");
        write_value(out, *r);
    } else {
        out.append("{\"Err\":");
        write_value(out, r.error());
    }
    out.push_back('}');
}

std::string to_text(const Response& r) {
    std::string out;
    write_value(out, r);
    return out;
}

wire::Read<Response> read_response(wire::TextCursor& c) { return read_any_response(c); }
wire::Read<Response> read_response(wire::TreeCursor& c) { return read_any_response(c); }

// Accepts an object with exactly one member, "Ok" or "Err", and reads its value as a Response or a
// CommandError.
wire::Read<ReplyResult> read_result(wire::TextCursor& c) {
    static const std::vector<std::string_view> outcomes{"Ok", "Err"};
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    // A bare string is always refused. The known names get their own message, because there the
    // name is right and only the payload is absent.
    if (*t == wire::Token::String) {
        auto s = c.read_string();
        if (!s) return std::unexpected(s.error());
        if (*s == "Ok" || *s == "Err") return std::unexpected(c.fail("invalid type: unit variant, expected newtype variant"));
        return std::unexpected(wire::unknown_variant(c, *s, outcomes));
    }
    if (*t != wire::Token::Object) return std::unexpected(c.fail("expected value"));
    if (auto r = c.begin_object(); !r) return std::unexpected(r.error());
    auto key = c.next_key();
    if (!key) return std::unexpected(key.error());
    // An empty object names no outcome.
    if (!*key) return std::unexpected(c.fail("expected value"));
    auto i = wire::find_name(**key, outcomes);
    if (!i) return std::unexpected(wire::unknown_variant(c, **key, outcomes));
    // Starts out as a success holding an empty Whoami; both branches below replace it before it is
    // returned.
    ReplyResult result;
    if (*i == 0) {
        auto r = read_response(c);
        if (!r) return std::unexpected(r.error());
        result = std::move(*r);
    } else {
        CommandError e;
        if (auto r = read_into(c, e); !r) return std::unexpected(r.error());
        result = std::unexpected(std::move(e));
    }
    // The object must end here, so {"Ok":..,"Err":..} is refused and no reply can carry both
    // outcomes.
    auto more = c.next_key();
    if (!more) return std::unexpected(more.error());
    if (*more) return std::unexpected(c.fail("expected value"));
    return result;
}

// Reads the bare form that to_text writes, without the Ok/Err wrapper.
wire::Read<Response> parse_response(std::string_view text) {
    return wire::parse_text<Response>(text, [](wire::TextCursor& c) { return read_response(c); });
}

}  // namespace brevane::share
