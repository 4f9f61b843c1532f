/*
 * Converts paired hosts to a JSON array of objects and back. The reader checks from the outside
 * in: the syntax, then the array, then each entry and its members, and returns the first problem
 * as text. Writer and reader spell the same five member names, so a renamed one has to change in
 * both places.
 */
#include "share/client/paired.hpp"

namespace brevane::share::client {

std::string write_paired_hosts(const std::vector<PairedHost>& hosts) {
    json::Array list;
    list.reserve(hosts.size());
    for (const auto& h : hosts) {
        // The returned text holds the revealed tokens, so callers must treat it as a secret. A
        // host without an address gets a null member, which the reader takes back as no address.
        list.push_back(json::object({
            {"fingerprint", h.fingerprint},
            {"device_token", h.device_token.reveal()},
            {"office", h.office},
            {"server", h.server},
            {"address", h.address ? json::Value(*h.address) : json::Value()},
        }));
    }
    return json::write_pretty(json::Value(std::move(list)));
}

namespace {
std::expected<std::string, std::string> text_member(const json::Value& entry, std::string_view name) {
    const json::Value* v = entry.find(name);
    if (!v) return std::unexpected(json::fault::missing_field(name));
    if (!v->is_string()) return std::unexpected(json::fault::invalid_type(json::fault::describe(*v), "a string"));
    return v->as_string();
}
}  // namespace

std::expected<std::vector<PairedHost>, std::string> read_paired_hosts(std::string_view text) {
    // A member given twice is an error, as is anything after the array.
    auto doc = json::parse(text, json::ParseOptions{json::Duplicates::Reject, false, 127});
    if (!doc) return std::unexpected(doc.error().text());
    if (!doc->is_array())
        return std::unexpected(json::fault::invalid_type(json::fault::describe(*doc), "a sequence"));
    std::vector<PairedHost> out;
    for (const auto& entry : doc->as_array()) {
        if (!entry.is_object())
            return std::unexpected(json::fault::invalid_type(json::fault::describe(entry), "struct PairedHost"));
        PairedHost h;
        // These four members are required and checked in this order, so an entry lacking both
        // office and server is reported for office.
        auto fp = text_member(entry, "fingerprint");
        if (!fp) return std::unexpected(fp.error());
        auto token = text_member(entry, "device_token");
        if (!token) return std::unexpected(token.error());
        auto office = text_member(entry, "office");
        if (!office) return std::unexpected(office.error());
        auto server = text_member(entry, "server");
        if (!server) return std::unexpected(server.error());
        h.fingerprint = std::move(*fp);
        h.device_token = Secret(std::move(*token));
        h.office = std::move(*office);
        h.server = std::move(*server);
        // A missing address and a null one both leave the optional empty; another type, such as
        // the number 5, fails the list.
        if (const json::Value* a = entry.find("address"); a && !a->is_null()) {
            if (!a->is_string())
                return std::unexpected(json::fault::invalid_type(json::fault::describe(*a), "a string"));
            h.address = a->as_string();
        }
        out.push_back(std::move(h));
    }
    return out;
}

}  // namespace brevane::share::client
