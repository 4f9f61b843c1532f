/*
 * Checks how the headers and streamed body of a command request become JSON arguments and binary
 * parts, or a refusal with an HTTP status. A framed body starts with a line holding the JSON
 * length and then each part's length, separated by single spaces; the JSON and the parts follow
 * back to back. The token is checked before the body is touched. frame_parts writes the same form
 * for answers, so the last test feeds its output back through the reader.
 */
#include "src/host/command_request.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace brevane::host {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The view covers a whole literal, so data() is null-terminated and can be passed where
// RequestHead takes a C string.
constexpr std::string_view kToken = "tok-0123456789";

// A body handed out in small, uneven pieces, as a stream may do.
BodyReader reader_of(const std::string& body, std::size_t piece = 7) {
    // The position is shared, so copies of the reader carry on from the same place, and the lambda
    // can advance it although its captures are const.
    auto at = std::make_shared<std::size_t>(0);
    return [body, piece, at](char* into, std::size_t size) -> std::expected<std::size_t, std::string> {
        // A body of 10 bytes with the default piece gives 7, 3 and then 0 when the caller has
        // room; the 0 marks the end.
        std::size_t n = std::min({size, piece, body.size() - *at});
        std::copy_n(body.data() + *at, n, into);
        *at += n;
        return n;
    };
}

RequestHead parts_head(const char* token = kToken.data()) {
    // Both the content type and the accepted answer type name the parts form, so a successful read
    // also sets answer_parts.
    return {token, kPartsType.data(), kPartsType.data()};
}

std::string text_of(const Bytes& b) { return {b.begin(), b.end()}; }

TEST(CommandRequest, ReadsTheArgumentsAndEveryPartOfAFramedBody) {
    std::string doc(100000, '\0');
    // As 31 is odd, every run of 256 bytes holds each byte value once, zero and newline included.
    // The part must therefore be cut by its length, not by a separator. Pieces of 4093 bytes
    // spread it over at least 25 reads.
    for (std::size_t i = 0; i < doc.size(); ++i) doc[i] = static_cast<char>(i * 31 % 256);
    std::string json = R"({"path":"/tmp/a.pdf","data":{"$part":0},"more":{"$part":1}})";
    std::string body = std::to_string(json.size()) + " " + std::to_string(doc.size()) + " 3\n" + json + doc + "xyz";
    auto r = read_command_request(parts_head(), kToken, reader_of(body, 4093));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r->json, json);
    ASSERT_EQ(r->parts.size(), 2u);
    EXPECT_EQ(text_of(r->parts[0]), doc);
    EXPECT_EQ(text_of(r->parts[1]), "xyz");
    EXPECT_TRUE(r->answer_parts);
}

TEST(CommandRequest, AcceptsPartsOfZeroBytesAndABodyWithNoPartAtAll) {
    std::string json = R"({"data":{"$part":0}})";
    auto r = read_command_request(parts_head(), kToken, reader_of(std::to_string(json.size()) + " 0\n" + json));
    ASSERT_TRUE(r) << r.error().text;
    // A zero length still takes a slot, so the reference to part 0 in the arguments has something
    // to point at.
    ASSERT_EQ(r->parts.size(), 1u);
    EXPECT_TRUE(r->parts[0].empty());

    auto none = read_command_request(parts_head(), kToken, reader_of("2\n{}"));
    ASSERT_TRUE(none) << none.error().text;
    EXPECT_EQ(*none->json, "{}");
    EXPECT_TRUE(none->parts.empty());
}

TEST(CommandRequest, KeepsTheOlderJsonAndBytesForms) {
    RequestHead json_head{kToken.data(), kJsonType.data(), nullptr};
    auto r = read_command_request(json_head, kToken, reader_of(R"({"path":"/x"})"));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r->json, R"({"path":"/x"})");
    EXPECT_FALSE(r->answer_parts);

    // No content type is read as JSON, as before.
    RequestHead untyped{kToken.data(), nullptr, "application/json, application/x-brevane-parts"};
    // The parts type need only be one entry in the accepted list for the answer to use parts.
    auto u = read_command_request(untyped, kToken, reader_of("{}"));
    ASSERT_TRUE(u);
    EXPECT_EQ(*u->json, "{}");
    EXPECT_TRUE(u->answer_parts);

    RequestHead bytes_head{kToken.data(), kBytesType.data(), nullptr};
    auto b = read_command_request(bytes_head, kToken, reader_of("\x01\x02"));
    ASSERT_TRUE(b);
    // In the bytes form the body is raw data, so there are no JSON arguments.
    EXPECT_FALSE(b->json);
}

TEST(CommandRequest, RefusesAMissingOrWrongTokenBeforeReadingTheBody) {
    bool read = false;
    BodyReader spy = [&](char*, std::size_t) -> std::expected<std::size_t, std::string> {
        read = true;
        return 0;
    };
    std::string longer = std::string(kToken) + "0";
    std::string flipped(kToken);
    // Turns the final 9 into 8, giving a token of the right length that differs in one bit. The
    // other wrong tokens are absent, empty, one character too long, or only a prefix.
    flipped.back() ^= 1;
    // The cast gives every element the type const char*; a bare nullptr would stop the list's type
    // from being deduced.
    for (const char* token : {static_cast<const char*>(nullptr), "", longer.c_str(), flipped.c_str(), "tok-"}) {
        auto r = read_command_request(parts_head(token), kToken, spy);
        ASSERT_FALSE(r) << (token ? token : "(none)");
        EXPECT_EQ(r.error().status, 403u);
    }
    EXPECT_FALSE(read);
}

TEST(CommandRequest, RefusesMalformedTruncatedAndOversizeBodies) {
    struct Case {
        std::string what;
        std::string body;
        unsigned status;
        std::string says;
    };
    std::string big = std::to_string(kMaxRequestBytes + 1);
    // Each half fits alone, but two of them exceed the limit by one or two bytes, so the running
    // sum has to be checked too.
    std::string half = std::to_string(kMaxRequestBytes / 2 + 1);
    std::string many = "2";
    // The loop includes kMaxParts itself, which makes one part too many, all of them empty.
    for (std::size_t i = 0; i <= kMaxParts; ++i) many += " 0";
    // The oversize cases carry only a two-byte body, so the refusal must come from the announced
    // lengths. A number too big for 64 bits counts as too large with 413, not as malformed.
    // Cut-short bodies must name the piece and both counts, as in 2 of 10 bytes.
    const std::vector<Case> cases = {
        {"an empty body", "", 400, "ends before its part lengths"},
        {"no newline after the lengths", "2 5", 400, "ends before its part lengths"},
        {"an empty head line", "\n{}", 400, "no part lengths"},
        {"a length that is not a number", "2 x\n{}", 400, "not numbers"},
        {"a signed length", "2 +1\n{}a", 400, "not numbers"},
        {"two spaces", "2  1\n{}a", 400, "not numbers"},
        {"the arguments cut short", "10\n{}", 400, "the arguments has 2 of 10 bytes"},
        {"a part cut short", "2 5\n{}abc", 400, "part 0 has 3 of 5 bytes"},
        {"a missing last part", "2 1 1\n{}a", 400, "part 1 has 0 of 1 bytes"},
        {"bytes past the last part", "2 1\n{}ab", 400, "longer than its part lengths"},
        {"one part over the limit", "2 " + big + "\n{}", 413, "too large"},
        {"parts over the limit together", "2 " + half + " " + half + "\n{}", 413, "too large"},
        {"a length past 64 bits", "2 99999999999999999999999\n{}", 413, "too large"},
        {"too many parts", many + "\n{}", 400, "too many parts"},
        {"a head line without end", std::string(kMaxFrameLine + 1, '1'), 400, "too long"},
    };
    for (const auto& c : cases) {
        auto r = read_command_request(parts_head(), kToken, reader_of(c.body, 1000));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().status, c.status) << c.what;
        EXPECT_NE(r.error().text.find(c.says), std::string::npos) << c.what << ": " << r.error().text;
    }
}

TEST(CommandRequest, PassesOnAFailingStream) {
    BodyReader broken = [](char*, std::size_t) -> std::expected<std::size_t, std::string> {
        return std::unexpected(std::string("connection reset"));
    };
    auto r = read_command_request(parts_head(), kToken, broken);
    ASSERT_FALSE(r);
    // A stream failure is answered like a malformed body, with the reader's own message kept in
    // the text.
    EXPECT_EQ(r.error().status, 400u);
    EXPECT_NE(r.error().text.find("connection reset"), std::string::npos);
}

TEST(CommandRequest, FramesAnAnswerThatReadsBackAsARequest) {
    // Newline bytes inside the parts, and an empty part between them, show that only the first
    // newline ends the head line. The lengths come out as 3 0 1.
    std::vector<Bytes> parts = {{0, 255, 10}, {}, {'\n'}};
    std::string json = R"({"data":{"$part":0},"e":{"$part":1},"n":{"$part":2}})";
    std::string framed = frame_parts(json, parts);
    EXPECT_EQ(framed.substr(0, framed.find('\n')), std::to_string(json.size()) + " 3 0 1");
    auto back = read_command_request(parts_head(), kToken, reader_of(framed));
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back->json, json);
    EXPECT_EQ(back->parts, parts);
}

}  // namespace
}  // namespace brevane::host
