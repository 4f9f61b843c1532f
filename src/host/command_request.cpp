/*
 * Parses a command request's body from a pull-style reader and builds framed answers.
 * read_command_request compares the token first, then lets the content type choose the way: bytes
 * are drained and dropped, the parts form is read by its line of lengths, and anything else, a
 * missing type included, is kept whole as JSON text. The helpers report failure as a Refusal with
 * a status and text, and the first one ends the reading. The JSON itself is not parsed here.
 */
#include "src/host/command_request.hpp"

#include <charconv>
#include <cstring>

namespace brevane::host {

namespace {

Refusal bad(std::string text) { return {400, std::move(text)}; }

// Fills `size` bytes exactly; a body that ends early is truncated.
std::expected<void, Refusal> read_exact(const BodyReader& read, char* into, std::size_t size, std::string_view what) {
    // A reader may hand over fewer bytes than asked, so the loop goes on until the buffer is full.
    // A size of 0 succeeds without a read, which is how an empty part passes.
    std::size_t done = 0;
    while (done < size) {
        auto n = read(into + done, size - done);
        if (!n) return std::unexpected(bad("the " + std::string(what) + " could not be read: " + n.error()));
        if (*n == 0) {
            return std::unexpected(bad("The request body ends early: the " + std::string(what) + " has " +
                                       std::to_string(done) + " of " + std::to_string(size) + " bytes"));
        }
        done += *n;
    }
    return {};
}

std::expected<std::string, Refusal> read_all(const BodyReader& read) {
    std::string body;
    char buffer[65536];
    for (;;) {
        auto n = read(buffer, sizeof buffer);
        if (!n) return std::unexpected(bad(n.error()));
        if (*n == 0) return body;
        // Tested before the append, so the kept body never exceeds the limit; one of exactly
        // kMaxRequestBytes passes.
        if (body.size() + *n > kMaxRequestBytes) return std::unexpected(Refusal{413, "The request is too large."});
        body.append(buffer, *n);
    }
}

// The head line, read a byte at a time up to its newline: nothing past it is consumed.
std::expected<std::vector<std::uint64_t>, Refusal> read_lengths(const BodyReader& read) {
    std::string line;
    for (;;) {
        char c;
        auto n = read(&c, 1);
        if (!n) return std::unexpected(bad(n.error()));
        if (*n == 0) return std::unexpected(bad("The request body ends before its part lengths"));
        if (c == '\n') break;
        // The newline is tested first, so a line of exactly kMaxFrameLine characters is still
        // accepted.
        if (line.size() == kMaxFrameLine) return std::unexpected(bad("The part lengths of the request are too long"));
        line.push_back(c);
    }
    std::vector<std::uint64_t> lengths;
    std::uint64_t total = 0;
    const char* p = line.data();
    const char* end = p + line.size();
    while (p < end) {
        // Every number after the first must follow exactly one space: "12 5" gives 12 and 5, while
        // a doubled or trailing space leaves from_chars no digit and is refused.
        if (!lengths.empty()) {
            if (*p != ' ') return std::unexpected(bad("The part lengths of the request are not numbers"));
            ++p;
        }
        std::uint64_t v = 0;
        auto [next, ec] = std::from_chars(p, end, v);
        // Digits only: from_chars would also take a sign.
        if (ec != std::errc{} || next == p || *p == '-' || *p == '+') {
            if (ec == std::errc::result_out_of_range) return std::unexpected(Refusal{413, "The request is too large."});
            return std::unexpected(bad("The part lengths of the request are not numbers"));
        }
        p = next;
        // The first entry is the JSON's length, so this admits kMaxParts parts besides it.
        if (lengths.size() > kMaxParts) return std::unexpected(bad("The request has too many parts"));
        // v is bounded on its own first, which keeps total + v from wrapping round.
        if (v > kMaxRequestBytes || total + v > kMaxRequestBytes) {
            return std::unexpected(Refusal{413, "The request is too large."});
        }
        total += v;
        lengths.push_back(v);
    }
    if (lengths.empty()) return std::unexpected(bad("The request body has no part lengths"));
    return lengths;
}

// Looks for the type as a whole item, not as a piece of a longer name: it must open the header or
// follow a comma or space, and be followed by the end, a comma, a semicolon or a space. A hit that
// fails this moves the search on by one character.
bool accepts_parts(const char* accept) {
    if (!accept) return false;
    std::string_view a = accept;
    for (std::size_t at = a.find(kPartsType); at != std::string_view::npos; at = a.find(kPartsType, at + 1)) {
        std::size_t after = at + kPartsType.size();
        bool starts = at == 0 || a[at - 1] == ',' || a[at - 1] == ' ';
        bool ends = after == a.size() || a[after] == ',' || a[after] == ';' || a[after] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

bool same_token(const char* given, std::string_view expected) {
    if (!given) return false;
    std::size_t n = std::strlen(given);
    if (n != expected.size()) return false;
    // Differences are gathered over the whole length instead of stopping at the first, so the
    // loop's work does not depend on how many leading characters match.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return diff == 0;
}

std::expected<CommandRequest, Refusal> read_command_request(const RequestHead& head, std::string_view token,
                                                            const BodyReader& read) {
    if (!same_token(head.token, token)) {
        return std::unexpected(Refusal{403, "Commands are accepted only from the program's own page."});
    }
    CommandRequest request;
    request.answer_parts = accepts_parts(head.accept);
    std::string_view type = head.content_type ? head.content_type : "";
    if (type == kBytesType) {
        // The older bytes payload: read and dropped, as before; no argument can be named.
        auto body = read_all(read);
        if (!body) return std::unexpected(body.error());
        return request;
    }
    if (type != kPartsType) {
        auto body = read_all(read);
        if (!body) return std::unexpected(body.error());
        request.json = std::move(*body);
        return request;
    }
    auto lengths = read_lengths(read);
    if (!lengths) return std::unexpected(lengths.error());
    // read_lengths never succeeds with an empty list, so entry 0 exists; it is the JSON's length,
    // and part i - 1 has its length in entry i.
    std::string json(static_cast<std::size_t>((*lengths)[0]), '\0');
    if (auto ok = read_exact(read, json.data(), json.size(), "arguments"); !ok) return std::unexpected(ok.error());
    request.json = std::move(json);
    request.parts.reserve(lengths->size() - 1);
    for (std::size_t i = 1; i < lengths->size(); ++i) {
        auto& part = request.parts.emplace_back(static_cast<std::size_t>((*lengths)[i]));
        auto ok = read_exact(read, reinterpret_cast<char*>(part.data()), part.size(), "part " + std::to_string(i - 1));
        if (!ok) return std::unexpected(ok.error());
    }
    // One more read must meet the end of the body: after the line "2 3", a sixth byte means the
    // lengths do not cover everything, and the request is refused.
    char extra;
    auto n = read(&extra, 1);
    if (!n) return std::unexpected(bad(n.error()));
    if (*n != 0) return std::unexpected(bad("The request body is longer than its part lengths say"));
    return request;
}

// For the JSON "{}" with parts of 3 and 0 bytes the head is "2 3 0" and a newline, 6 bytes, and
// the whole answer is 6 + 2 + 3 = 11 bytes.
std::string frame_parts(std::string_view json, const std::vector<std::vector<std::uint8_t>>& parts) {
    std::string head = std::to_string(json.size());
    std::size_t total = json.size();
    for (const auto& p : parts) {
        head += ' ';
        head += std::to_string(p.size());
        total += p.size();
    }
    head += '\n';
    std::string out;
    out.reserve(head.size() + total);
    out += head;
    out += json;
    for (const auto& p : parts) out.append(reinterpret_cast<const char*>(p.data()), p.size());
    return out;
}

}  // namespace brevane::host
