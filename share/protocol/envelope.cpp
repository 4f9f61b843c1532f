/*
 * Reads and writes the request and reply frames and sorts incoming replies by id. Both frames
 * share one reader and differ only in their second member. A desk calls match_reply while a
 * request is outstanding and accept_push otherwise; both hand a push to absorb, which updates a
 * newest notice number that the caller owns.
 */
#include "share/protocol/envelope.hpp"

namespace brevane::share {

namespace {
using wire::Read;

// The second member is read by a callback when its key turns up, so "id" may come before or after
// it.
template <class T, class ReadSecond>
Read<T> read_envelope(wire::TextCursor& c, std::string_view word, std::string_view second, ReadSecond&& read_second) {
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != wire::Token::Object) return std::unexpected(wire::type_fault(c, word));
    if (auto r = c.begin_object(); !r) return std::unexpected(r.error());
    T out{};
    bool seen_id = false, seen_second = false;
    for (;;) {
        auto key = c.next_key();
        if (!key) return std::unexpected(key.error());
        // An empty key marks the end of the object, which is different from a failed read above.
        if (!*key) break;
        if (**key == "id") {
            if (seen_id) return std::unexpected(c.fail(json::fault::duplicate_field("id")));
            seen_id = true;
            if (auto r = wire::read_into(c, out.id); !r) return std::unexpected(r.error());
        } else if (**key == second) {
            if (seen_second) return std::unexpected(c.fail(json::fault::duplicate_field(second)));
            seen_second = true;
            // An unknown member's value must be skipped in the branch below, or the cursor would
            // not stand at the next key.
            if (auto r = read_second(c, out); !r) return std::unexpected(r.error());
        } else if (auto r = c.skip_value(); !r) {
            return std::unexpected(r.error());
        }
    }
    if (!seen_id) return std::unexpected(c.fail(json::fault::missing_field("id")));
    if (!seen_second) return std::unexpected(c.fail(json::fault::missing_field(second)));
    return out;
}
}  // namespace

void Request::write(std::string& out) const {
    out.append("{\"id\":").append(std::to_string(id)).append(",\"command\":");
    write_value(out, command);
    out.push_back('}');
}

Read<Request> Request::parse(std::string_view text) {
    return wire::parse_text<Request>(text, [](wire::TextCursor& c) {
        return read_envelope<Request>(c, "struct Request", "command", [](wire::TextCursor& c, Request& r) -> Read<void> {
            auto v = read_command(c);
            if (!v) return std::unexpected(v.error());
            r.command = std::move(*v);
            return {};
        });
    });
}

void Reply::write(std::string& out) const {
    out.append("{\"id\":").append(std::to_string(id)).append(",\"result\":");
    write_result(out, result);
    out.push_back('}');
}

Read<Reply> Reply::parse(std::string_view text) {
    return wire::parse_text<Reply>(text, [](wire::TextCursor& c) {
        return read_envelope<Reply>(c, "struct Reply", "result", [](wire::TextCursor& c, Reply& r) -> Read<void> {
            auto v = read_result(c);
            if (!v) return std::unexpected(v.error());
            r.result = std::move(*v);
            return {};
        });
    });
}

Reply news_push(std::uint64_t counter) { return Reply{0, Response(answer::News{push_news(counter)})}; }

void absorb(const ReplyResult& pushed, std::uint64_t& newest_seen) {
    if (!pushed) return;
    // max keeps the number from going back: with 7 seen, a push of 5 leaves 7. Other kinds of
    // answer change nothing.
    if (const auto* n = std::get_if<answer::News>(&*pushed)) newest_seen = std::max(newest_seen, n->news.high);
}

std::expected<bool, NetError> match_reply(const Reply& reply, std::uint64_t waiting, std::uint64_t& newest_seen) {
    // With request 4 waiting, reply 0 gives false and the caller reads on, reply 4 gives true, and
    // reply 3 is a protocol error. On true the result is left to the caller and newest_seen is not
    // touched.
    if (reply.id == 0 && waiting != 0) {
        absorb(reply.result, newest_seen);
        return false;
    }
    if (reply.id == waiting) return true;
    return std::unexpected(NetError::protocol("reply " + std::to_string(reply.id) + " does not match request " +
                                              std::to_string(waiting)));
}

std::expected<void, NetError> accept_push(const Reply& reply, std::uint64_t& newest_seen) {
    // RequestIds starts at 1, so a nonzero id here can only claim to answer a request. The error
    // leaves newest_seen as it was.
    if (reply.id != 0)
        return std::unexpected(NetError::protocol("an answer nobody asked for: reply " + std::to_string(reply.id)));
    absorb(reply.result, newest_seen);
    return {};
}

}  // namespace brevane::share
