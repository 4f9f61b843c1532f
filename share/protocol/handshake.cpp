/*
 * Converts the handshake records to and from JSON and judges the host's answers for the desk.
 * Hello is read and written as a plain table, while Greeting and Welcome go through write_tagged
 * and parse_tagged, which tie a variant's index to a name in a list. The check and accept
 * functions then turn a parsed record into the expected value or a NetError.
 */
#include "share/protocol/handshake.hpp"

namespace brevane::share {

namespace {
using wire::Read;

// The index picks the name, so names must follow the order of the variant's alternatives. A
// Greeting holding Authenticate has index 1 and becomes {"greeting":"authenticate","args":...}.
// Tag and name are appended without escaping, so they must be plain words.
template <class V>
void write_tagged(std::string& out, std::string_view tag, const std::vector<std::string_view>& names, const V& v) {
    out.append("{\"").append(tag).append("\":\"").append(names[v.index()]).append("\",\"args\":");
    std::visit([&](const auto& a) { wire::write_value(out, a); }, v);
    out.push_back('}');
}

// Outer is built from the variant alone, so it must be an aggregate whose first member is V.
template <class Outer, class V>
Read<Outer> parse_tagged(std::string_view text, const wire::Adjacent& shape) {
    return wire::parse_text<Outer>(
        text,
        [&](wire::TextCursor& c) -> Read<Outer> {
            auto v = wire::read_adjacent<V>(
                c, shape,
                [](std::size_t index, auto& cursor) {
                    return wire::read_variant_args<V>(index, cursor, "", {});
                },
                [](std::size_t) { return std::optional<V>(); });
            if (!v) return std::unexpected(v.error());
            return Outer{std::move(*v)};
        },
        true);
}

// Same order as Greeting::variant. The list is static because the shape in Greeting::parse keeps
// its address between calls.
const std::vector<std::string_view>& greeting_names() {
    static const std::vector<std::string_view> names{"pair", "authenticate"};
    return names;
}
// Reordering this list or Welcome::variant alone still compiles, but puts the wrong name on the
// wire.
const std::vector<std::string_view>& welcome_names() {
    static const std::vector<std::string_view> names{"paired", "authenticated", "refused"};
    return names;
}
}  // namespace

void Hello::write(std::string& out) const { wire::write_value(out, *this); }

Read<Hello> Hello::parse(std::string_view text) {
    return wire::parse_text<Hello>(
        text,
        [](wire::TextCursor& c) -> Read<Hello> {
            Hello h;
            if (auto r = wire::read_table(c, h, wire::Fields<Hello>::word); !r) return std::unexpected(r.error());
            return h;
        },
        true);
}

void Greeting::write(std::string& out) const { write_tagged(out, "greeting", greeting_names(), variant); }

Read<Greeting> Greeting::parse(std::string_view text) {
    static const wire::Adjacent shape{"greeting", "adjacently tagged enum Greeting", &greeting_names(), true};
    return parse_tagged<Greeting, decltype(Greeting::variant)>(text, shape);
}

void Welcome::write(std::string& out) const { write_tagged(out, "welcome", welcome_names(), variant); }

Read<Welcome> Welcome::parse(std::string_view text) {
    static const wire::Adjacent shape{"welcome", "adjacently tagged enum Welcome", &welcome_names(), true};
    return parse_tagged<Welcome, decltype(Welcome::variant)>(text, shape);
}

// Only an equal number passes: against version 1, a host at 0 is turned away just as one at 2 is.
std::expected<void, NetError> check_hello(const Hello& hello) {
    if (hello.protocol != kProtocolVersion) return std::unexpected(NetError::mismatch(hello.protocol, kProtocolVersion));
    return {};
}

// Authenticated is a valid Welcome but answers the other greeting, so it ends as a protocol error.
// A refusal keeps the host's own reason and Said.
std::expected<welcome::Paired, NetError> accept_pairing(Welcome w) {
    if (auto* p = std::get_if<welcome::Paired>(&w.variant)) return std::move(*p);
    if (auto* r = std::get_if<welcome::Refused>(&w.variant))
        return std::unexpected(NetError::refused(std::move(r->reason), std::move(r->said)));
    return std::unexpected(NetError::protocol("unexpected answer to pairing"));
}

// Mirrors accept_pairing: here it is Paired that counts as the unexpected answer.
std::expected<Actor, NetError> accept_sign_in(Welcome w) {
    if (auto* a = std::get_if<welcome::Authenticated>(&w.variant)) return std::move(a->actor);
    if (auto* r = std::get_if<welcome::Refused>(&w.variant))
        return std::unexpected(NetError::refused(std::move(r->reason), std::move(r->said)));
    return std::unexpected(NetError::protocol("unexpected answer to sign-in"));
}

}  // namespace brevane::share
