// The change feed as it travels: one change (What), a numbered Notice, and News.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "share/protocol/wire.hpp"

namespace brevane::share {

namespace what {
struct OfficeChanged {
    bool operator==(const OfficeChanged&) const = default;
};
struct LibraryChanged {
    bool operator==(const LibraryChanged&) const = default;
};
struct DocumentChanged {
    std::string id;
    std::uint64_t version = 0;
    std::optional<std::string> by;
    bool operator==(const DocumentChanged&) const = default;
};
struct MarkupChanged {
    std::string id;
    std::uint64_t rev = 0;
    bool operator==(const MarkupChanged&) const = default;
};
struct HoldsChanged {
    std::string id;
    bool operator==(const HoldsChanged&) const = default;
};
struct CheckoutChanged {
    std::string id;
    std::optional<std::string> by;
    bool operator==(const CheckoutChanged&) const = default;
};
}  // namespace what

using What = std::variant<what::OfficeChanged, what::LibraryChanged, what::DocumentChanged, what::MarkupChanged,
                          what::HoldsChanged, what::CheckoutChanged>;

const std::vector<std::string_view>& what_kinds();

struct Notice {
    std::uint64_t seq = 0;
    What what;
    bool operator==(const Notice&) const = default;
};

struct News {
    std::uint64_t high = 0;
    bool start_over = false;
    std::vector<Notice> notices;
    bool operator==(const News&) const = default;
};

// The notices after `seen`, from the feed (oldest first) and the news counter.
News catch_up(std::uint64_t seen, std::uint64_t counter, const std::deque<Notice>& feed);

// The host's nudge: the counter alone, no notices.
inline News push_news(std::uint64_t counter) { return News{counter, false, {}}; }

void write_value(std::string& out, const Notice& n);

namespace detail {
// Reads a notice from its object held whole; faults carry no place.
wire::Read<Notice> notice_from(const json::Value& v, bool redact);
}  // namespace detail

template <class C>
wire::Read<void> read_into(C& c, Notice& out) {
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != wire::Token::Object) return std::unexpected(wire::type_fault(c, "struct Notice"));
    // Every key but "seq" is set aside until "kind" is known, wherever it stands.
    auto held = c.hold();
    if (!held) return std::unexpected(held.error());
    auto n = detail::notice_from(C::held_value(*held), c.redact());
    if (!n) return std::unexpected(c.fail(std::move(n.error().message)));
    out = std::move(*n);
    return {};
}

}  // namespace brevane::share

namespace brevane::share::wire {
template <>
struct Fields<News> {
    static constexpr std::string_view word = "struct News";
    static constexpr auto list = std::tuple{field("high", &News::high), field("start_over", &News::start_over),
                                            field("notices", &News::notices)};
};
}  // namespace brevane::share::wire
