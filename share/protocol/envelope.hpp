// After the handshake every frame is a Request (desk to host) or a Reply (host to
// desk); id 0 is reserved for the host's news push.
#pragma once

#include <cstdint>

#include "share/protocol/command.hpp"
#include "share/protocol/net_error.hpp"
#include "share/protocol/response.hpp"

namespace brevane::share {

struct Request {
    std::uint64_t id = 0;
    Command command;

    void write(std::string& out) const;
    static wire::Read<Request> parse(std::string_view text);
    bool operator==(const Request&) const = default;
};

struct Reply {
    std::uint64_t id = 0;
    ReplyResult result;

    void write(std::string& out) const;
    static wire::Read<Reply> parse(std::string_view text);
    bool operator==(const Reply&) const = default;
};

// The host's unasked nudge: id 0, Ok(news {high, false, []}).
Reply news_push(std::uint64_t counter);

// The desk's numbering: 1, 2, 3 ... per connection; a number is used up even when
// sending fails.
class RequestIds {
public:
    std::uint64_t take() { return next_++; }

private:
    std::uint64_t next_ = 1;
};

// A pushed result raises the newest notice number the desk has seen; everything else
// in a push is dropped.
void absorb(const ReplyResult& pushed, std::uint64_t& newest_seen);

// While request `waiting` is outstanding: true when `reply` answers it, false for a
// push (absorbed), or the protocol error for any other id.
std::expected<bool, NetError> match_reply(const Reply& reply, std::uint64_t waiting, std::uint64_t& newest_seen);

// While the desk waits for news with nothing outstanding: only a push is accepted.
std::expected<void, NetError> accept_push(const Reply& reply, std::uint64_t& newest_seen);

}  // namespace brevane::share
