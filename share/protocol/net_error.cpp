/*
 * Renders a NetError in three forms: a readable sentence, a quoted debug form, and a Said, which
 * is a message key with named parameters. Failure::from joins the sentence and the Said into one
 * flat record, for network and command errors alike, and to_json puts that record in a fixed
 * order.
 */
#include "share/protocol/net_error.hpp"

#include <algorithm>

namespace brevane::share {

// Built as a refusal so that said() returns this specific key, not the general connection one, and
// text() gives the sentence without a prefix.
NetError NetError::impostor() {
    return refused(
        "the computer that answered could not prove it is the one showing the code \u2014 do not continue on this "
        "network",
        Said("share.pair.impostor"));
}

std::string NetError::text() const {
    // One overload per alternative, with no catch-all: a new kind of error that none of them
    // accepts fails to compile until it gets its wording here and in Debug.
    struct Text {
        std::string operator()(const Io& e) const { return "io: " + e.error.text(); }
        std::string operator()(const Protocol& e) const { return "protocol: " + e.text; }
        std::string operator()(const ProtocolMismatch& e) const {
            return "the host speaks protocol " + std::to_string(e.theirs) + ", this copy of Brevane speaks " +
                   std::to_string(e.ours) + " \u2014 update both to the same version";
        }
        std::string operator()(const Json& e) const { return "json: " + e.text; }
        std::string operator()(const Refused& e) const { return e.message; }
        std::string operator()(const Tls& e) const { return "tls: " + e.text; }
    };
    return std::visit(Text{}, error);
}

std::string NetError::debug() const {
    struct Debug {
        std::string operator()(const Io& e) const { return "Io(" + json::quote(e.error.text()) + ")"; }
        std::string operator()(const Protocol& e) const { return "Protocol(" + json::quote(e.text) + ")"; }
        std::string operator()(const ProtocolMismatch& e) const {
            return "ProtocolMismatch { theirs: " + std::to_string(e.theirs) + ", ours: " + std::to_string(e.ours) +
                   " }";
        }
        std::string operator()(const Json& e) const { return "Json(" + json::quote(e.text) + ")"; }
        std::string operator()(const Refused& e) const {
            return "Refused { message: " + json::quote(e.message) + ", said: " + e.said.debug() + " }";
        }
        std::string operator()(const Tls& e) const { return "Tls(" + json::quote(e.text) + ")"; }
    };
    return std::visit(Debug{}, error);
}

// Mismatch and refusal have their own keys. Io, Protocol, Json and Tls all share the last one and
// differ only in the detail, which includes the prefix from text(), such as "tls: ".
Said NetError::said() const {
    if (const auto* m = std::get_if<ProtocolMismatch>(&error))
        return Said("share.err.protocol").with("theirs", m->theirs).with("ours", m->ours);
    if (const auto* r = std::get_if<Refused>(&error)) return r->said;
    return Said("share.err.connection").with("detail", text());
}

namespace {
Failure failure_of(std::string message, const Said& said) {
    Failure f{std::move(message), said.key(), {}};
    for (const auto& [name, value] : said.params()) f.params.emplace_back(name, value);
    return f;
}
}  // namespace

// Both arguments read e, in an order the language leaves open, so neither may move from it.
Failure Failure::from(NetError e) { return failure_of(e.text(), e.said()); }
// Moving the message is fine here because said is a separate member and stays intact.
Failure Failure::from(CommandError e) { return failure_of(std::move(e.message), e.said); }

json::Value Failure::to_json() const {
    // Members, and the parameters too, in name order: readers take them by name.
    json::Object sorted = params;
    // Works on a copy, so params keeps its own order. A mismatch adds theirs before ours and comes
    // out as ours, theirs; parameters with equal names keep their relative order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // These three are put in name order by hand, so a new member belongs at its alphabetical
    // place.
    return json::object({{"key", json::Value(key)}, {"message", json::Value(message)}, {"params", json::Value(std::move(sorted))}});
}

}  // namespace brevane::share
