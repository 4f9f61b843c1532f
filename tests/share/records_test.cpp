/*
 * Pins the exact JSON text that the sharing records write and the exact message a malformed input
 * is refused with. Many cases are table rows run through reread, which parses straight from text;
 * some also go through reread_held, which builds a JSON tree first, so both readers must agree.
 * The other checks use values built in code: error texts and their conversions, the choice of
 * notices for a client that is behind, and the matching of replies to requests. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include "base/base64.hpp"

#include "share/protocol/command_error.hpp"
#include "share/protocol/envelope.hpp"
#include "share/protocol/feed.hpp"
#include "share/protocol/net_error.hpp"
#include "share/protocol/records.hpp"

using namespace brevane;
using namespace brevane::share;

namespace {

// Reads a T and writes it back, so one string shows what was kept, dropped, defaulted or
// reordered. A refusal comes back as its message behind an exclamation mark, which lets one table
// hold both outcomes.
template <class T>
std::string reread(std::string_view text) {
    auto v = wire::parse_text<T>(text, [](wire::TextCursor& c) -> wire::Read<T> {
        T out{};
        if (auto r = read_into(c, out); !r) return std::unexpected(r.error());
        return out;
    });
    if (!v) return "!" + v.error().message;
    std::string out;
    using wire::write_value;
    write_value(out, *v);
    return out;
}

// Takes the same trip through a parsed tree, as a value does when it must be held before its type
// is known. Text that is not JSON gives a bare question mark, which matches no expected string
// here.
template <class T>
std::string reread_held(std::string_view text) {
    auto tree = json::parse(text);
    if (!tree) return "?";
    wire::TreeCursor c(*tree);
    T out{};
    if (auto r = read_into(c, out); !r) return "!" + r.error().message;
    std::string s;
    using wire::write_value;
    write_value(s, out);
    return s;
}

struct Case {
    const char* text;
    std::string expected;
};

}  // namespace

TEST(Said, WritesParamsSortedAndOnlyWhenPresent) {
    EXPECT_EQ(wire::to_text(Said("share.pair.impostor")), R"({"key":"share.pair.impostor"})");
    Said s("share.err.protocol");
    s.with("theirs", std::uint32_t{2}).with("ours", std::uint32_t{1});
    EXPECT_EQ(wire::to_text(s), R"({"key":"share.err.protocol","params":{"ours":1,"theirs":2}})");
    Said count("share.x.y");
    // Setting a name again replaces its value: 3 and then 5 leaves a single count of 5.
    count.with("count", std::uint64_t{3}).with("count", std::uint64_t{5});
    EXPECT_EQ(wire::to_text(count), R"({"key":"share.x.y","params":{"count":5}})");
    EXPECT_EQ(wire::to_text(Said("k").with("n", std::uint32_t{4294967295u})), R"({"key":"k","params":{"n":4294967295}})");

    // Repeats are judged by where they occur: inside params the later n wins, while a second key
    // on the record itself is refused. The unknown member text is skipped, and an empty params
    // object vanishes on writing.
    const std::vector<Case> cases = {
        {R"({"key":"a","params":{}})", R"({"key":"a"})"},
        {R"({"text":"x","params":{"b":"2","a":[1]},"key":"a"})", R"({"key":"a","params":{"a":[1],"b":"2"}})"},
        {R"({"key":"a","params":{"n":1,"n":2}})", R"({"key":"a","params":{"n":2}})"},
        {R"({"params":{}})", "!missing field `key`"},
        {R"({"key":"a","key":"b"})", "!duplicate field `key`"},
        {R"({"key":"a","params":[]})", "!invalid type: sequence, expected a map"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reread<Said>(c.text), c.expected) << c.text;
        EXPECT_EQ(reread_held<Said>(c.text), c.expected) << c.text;
    }
}

TEST(CommandErrors, WriteReadAndConvert) {
    EXPECT_EQ(wire::to_text(CommandError::internal("")),
              R"({"error":"internal","said":{"key":"share.err.internal","params":{"detail":""}},"message":""})");
    const CommandError busy = CommandError::busy(Said("share.checkout.busy").with("name", "Ann"), "Ann has it", "Ann");
    EXPECT_EQ(wire::to_text(busy),
              R"({"error":"busy","said":{"key":"share.checkout.busy","params":{"name":"Ann"}},"message":"Ann has it","holder":"Ann"})");
    EXPECT_EQ(busy.text(), "Ann has it");
    EXPECT_EQ(wire::to_text(CommandError::make(CommandError::Kind::Denied, Said("share.denied.deviceRevoked"), "no")),
              R"({"error":"denied","said":{"key":"share.denied.deviceRevoked"},"message":"no"})");

    const std::string kinds = "expected one of `denied`, `busy`, `stale`, `not_found`, `invalid`, `internal`";
    // The error tag may come after the other members, so they must be kept until the variant is
    // known. holder is required for busy, but for denied it is dropped like the unknown kind. A
    // repeated tag is refused even when both values agree.
    const std::vector<Case> cases = {
        {R"({"said":{"key":"k"},"message":"m","error":"stale"})", R"({"error":"stale","said":{"key":"k"},"message":"m"})"},
        {R"({"error":"denied","said":{"key":"k"},"message":"m","holder":"h","kind":1})",
         R"({"error":"denied","said":{"key":"k"},"message":"m"})"},
        {R"({"error":"busy","said":{"key":"k"},"message":"m"})", "!missing field `holder`"},
        {R"({"error":"Busy","said":{"key":"k"},"message":"m"})", "!unknown variant `Busy`, " + kinds},
        {R"({"error":"notFound","said":{"key":"k"},"message":"m"})", "!unknown variant `notFound`, " + kinds},
        {R"({"error":3,"said":{"key":"k"},"message":"m"})", "!invalid type: integer `3`, expected variant identifier"},
        {R"({"said":{"key":"k"},"message":"m"})", "!missing field `error`"},
        {R"({"error":"stale","error":"stale","said":{"key":"k"},"message":"m"})", "!duplicate field `error`"},
        {R"({"error":"stale","said":{"key":"k"},"message":"m","message":"n"})", "!duplicate field `message`"},
        {R"({"error":"stale","said":{"key":"k"},"message":null})", "!invalid type: null, expected a string"},
        {R"("denied")", "!invalid type: string \"denied\", expected internally tagged enum CommandError"},
    };
    for (const auto& c : cases) EXPECT_EQ(reread<CommandError>(c.text), c.expected) << c.text;

    // A refusal becomes Invalid and keeps the Said it is given, whereas an input/output failure
    // gets the general internal key, with its prefixed message as the detail.
    const CommandError refusal = CommandError::office_refusal("no such person", Said("share.people.notFound"));
    EXPECT_EQ(refusal.kind, CommandError::Kind::Invalid);
    EXPECT_EQ(refusal.said.key(), "share.people.notFound");
    const CommandError io = CommandError::office_io("disk full");
    EXPECT_EQ(io.message, "io: disk full");
    EXPECT_EQ(wire::to_text(io.said), R"({"key":"share.err.internal","params":{"detail":"io: disk full"}})");
}

TEST(NetErrors, TextsSaidsAndFailures) {
    // The host's version comes first and ours second: 2 and 1 become theirs 2 and ours 1. Swapping
    // them would reverse both the sentence and the parameters.
    const NetError mismatch = NetError::mismatch(2, 1);
    EXPECT_EQ(mismatch.text(),
              "the host speaks protocol 2, this copy of Brevane speaks 1 \u2014 update both to the same version");
    EXPECT_EQ(wire::to_text(mismatch.said()), R"({"key":"share.err.protocol","params":{"ours":1,"theirs":2}})");
    const Failure f = Failure::from(mismatch);
    EXPECT_EQ(f.message, mismatch.text());
    EXPECT_EQ(f.key, "share.err.protocol");
    EXPECT_EQ(f.params.size(), 2u);

    const NetError p = NetError::protocol("reply 3 does not match request 2");
    EXPECT_EQ(p.text(), "protocol: reply 3 does not match request 2");
    EXPECT_EQ(wire::to_text(p.said()),
              R"({"key":"share.err.connection","params":{"detail":"protocol: reply 3 does not match request 2"}})");
    // rfind from position 0 tests for a prefix; the rest of the text comes from the standard
    // library and may differ between systems.
    EXPECT_EQ(NetError::io(std::make_error_code(std::errc::connection_reset)).text().rfind("io: ", 0), 0u);
    EXPECT_EQ(NetError::json("expected value at line 1 column 1").text(), "json: expected value at line 1 column 1");
    EXPECT_EQ(NetError::tls("bad").text(), "tls: bad");

    const NetError refused = NetError::refused("Wrong password.", Said("share.signIn.wrongPassword"));
    EXPECT_EQ(refused.text(), "Wrong password.");
    EXPECT_EQ(refused.said(), Said("share.signIn.wrongPassword"));
    const Failure rf = Failure::from(refused);
    // Failure writes params even when it is empty, unlike Said, which leaves it out.
    EXPECT_EQ(json::write_compact(rf.to_json()),
              R"({"key":"share.signIn.wrongPassword","message":"Wrong password.","params":{}})");
    EXPECT_EQ(NetError::impostor().said().key(), "share.pair.impostor");

    const Failure cf = Failure::from(CommandError::busy(Said("share.markup.busy").with("name", "Bo"), "Bo holds it", "Bo"));
    EXPECT_EQ(json::write_compact(cf.to_json()),
              R"({"key":"share.markup.busy","message":"Bo holds it","params":{"name":"Bo"}})");
}

TEST(Records, ActorRoleOfficeBytes) {
    // A missing is_host reads as false, but null is refused. A role may be a string or a map of
    // one name to null. user_id takes signed 64-bit values: 9223372036854775807 passes, one more
    // is refused, and so is 5.0 although it is whole. Missing members are reported in the record's
    // order, user_id before display_name.
    const std::vector<Case> actors = {
        {R"({"user_id":1,"display_name":"A","role":"editor"})",
         R"({"user_id":1,"display_name":"A","role":"editor","is_host":false})"},
        {R"({"role":"viewer","is_host":true,"x":[{}],"user_id":-4,"display_name":""})",
         R"({"user_id":-4,"display_name":"","role":"viewer","is_host":true})"},
        {R"({"user_id":1,"display_name":"A","role":"editor","is_host":null})", "!invalid type: null, expected a boolean"},
        {R"({"role":"editor","role":"editor"})", "!duplicate field `role`"},
        {R"({"user_id":1})", "!missing field `display_name`"},
        {R"({})", "!missing field `user_id`"},
        {R"({"user_id":9223372036854775807,"display_name":"A","role":{"viewer":null}})",
         R"({"user_id":9223372036854775807,"display_name":"A","role":"viewer","is_host":false})"},
        {R"({"user_id":9223372036854775808,"display_name":"A","role":"editor"})",
         "!invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"user_id":5.0,"display_name":"A","role":"editor"})", "!invalid type: floating point `5.0`, expected i64"},
        {R"({"user_id":1,"display_name":"A","role":"Editor"})",
         "!unknown variant `Editor`, expected one of `editor`, `reviewer`, `viewer`"},
        {R"({"user_id":1,"display_name":"A","role":{"viewer":true}})", "!invalid type: boolean `true`, expected unit"},
        {R"({"user_id":1,"display_name":"A","role":5})", "!expected value"},
        {R"("x")", "!invalid type: string \"x\", expected struct Actor"},
    };
    for (const auto& c : actors) EXPECT_EQ(reread<Actor>(c.text), c.expected) << c.text;
    // From a held value the role's refusals are described.
    EXPECT_EQ(reread_held<Actor>(R"({"user_id":1,"display_name":"A","role":5})"),
              "!invalid type: integer `5`, expected string or map");
    // A variant written as a map is named by its single member, so an empty map leaves nothing to
    // choose by.
    EXPECT_EQ(reread_held<Actor>(R"({"user_id":1,"display_name":"A","role":{}})"),
              "!invalid value: map, expected map with a single key");

    EXPECT_EQ(reread<OfficeInfo>(R"({"server":"","office":""})"), R"({"office":"","server":""})");
    EXPECT_EQ(reread<OfficeInfo>(R"({"office":""})"), "!missing field `server`");

    // Only the canonical Base64 spelling is taken, with full padding and no line breaks. Faulty
    // symbols are reported by byte value: 95 is the underscore, 10 the newline that the escape
    // decodes to. In AB== the B stands for 1, binary 000001; before two padding signs only its top
    // two bits carry data and the other four must be zero, so it is refused. AAAAA leaves one
    // symbol over, too few for a byte.
    const std::vector<Case> bytes = {
        {R"("")", R"("")"},
        {R"("AA==")", R"("AA==")"},
        {R"("AAA=")", R"("AAA=")"},
        {R"("AAAA")", R"("AAAA")"},
        {R"("AA")", "!Invalid padding"},
        {"\"AAAA\\n\"", "!Invalid symbol 10, offset 4."},
        {R"("AA_A")", "!Invalid symbol 95, offset 2."},
        {R"("AAAAA")", "!Invalid input length: 5"},
        {R"("AB==")", "!Invalid last symbol 66, offset 1."},
        {R"([1,2])", "!invalid type: sequence, expected a string"},
    };
    for (const auto& c : bytes) EXPECT_EQ(reread<Bytes>(c.text), c.expected) << c.text;

    std::string pretty = "{\n      \"name\": \"A\"";
    // The object already has an entry, so with false this one begins with a comma and a new line.
    // Depth 3 gives six spaces, two for each level.
    write_role_pretty_entry(pretty, Role::Editor, 3, false);
    EXPECT_EQ(pretty, "{\n      \"name\": \"A\",\n      \"role\": \"editor\"");
}

TEST(Records, LongBytesKeepTheirWholeForm) {
    // Sizes around the writer's slices: the text is the one Base64 of the whole, and it
    // reads back from text and from a held value alike.
    for (const std::size_t size : {49151u, 49152u, 49153u, 98305u, 200002u}) {
        // Base64 turns three bytes into four symbols. 49152 divides by three and needs no padding,
        // 49151 needs one padding sign and 49153 two, so each kind of ending occurs.
        Bytes b;
        // i * 131 alone would repeat every 256 bytes; adding i / 7 shifts each stretch, so slices
        // swapped or written twice would change the text.
        for (std::size_t i = 0; i < size; ++i) b.data.push_back(static_cast<std::uint8_t>(i * 131 + i / 7));
        const std::string text = wire::to_text(b);
        // Slices encoded one by one join up only if each but the last is a multiple of three
        // bytes; otherwise padding would appear in the middle.
        EXPECT_EQ(text, "\"" + base64::encode(std::span<const std::uint8_t>(b.data)) + "\"") << size;
        EXPECT_EQ(reread<Bytes>(text), text) << size;
        EXPECT_EQ(reread_held<Bytes>(text), text) << size;
    }
    // Escapes are decoded before the Base64; faults deep in a long text keep their offsets.
    const std::string body(70000, 'A');
    // The body has 70000 symbols, a multiple of four, so a tail added to it starts a new group. In
    // the first row the escape becomes a plain slash, giving /w==, the byte 255. A padding sign
    // inside a group is an invalid symbol, 61 at 70000 + 1, while a tail of three symbols is a
    // padding fault. The byte 0xff is not valid UTF-8 and is refused as text, not as Base64.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"" + body + "\\/w==\"", "\"" + body + "/w==\""},
        {"\"" + body + "A=AA\"", "!Invalid symbol 61, offset 70001."},
        {"\"" + body.substr(0, 40000) + "*" + body.substr(40001) + "AAAA\"", "!Invalid symbol 42, offset 40000."},
        {"\"" + body + "AAA\"", "!Invalid padding"},
        {"\"" + body + "\xff" + "AAA\"", "!invalid unicode code point"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(reread<Bytes>(text), expected) << text.substr(text.size() - 8);
    }
}

TEST(ChangeFeed, NoticesReadAndWrite) {
    // kind sits beside seq and the variant's own members in one flat object, in any order. A
    // missing by reads as null for document_changed, but on markup_changed it is no member at all
    // and is dropped, as id is on office_changed.
    const std::vector<Case> cases = {
        {R"({"seq":1,"kind":"office_changed"})", R"({"seq":1,"kind":"office_changed"})"},
        {R"({"seq":2,"kind":"document_changed","id":"d","version":3})",
         R"({"seq":2,"kind":"document_changed","id":"d","version":3,"by":null})"},
        {R"({"id":"d","by":"Ann","version":3,"kind":"document_changed","seq":2})",
         R"({"seq":2,"kind":"document_changed","id":"d","version":3,"by":"Ann"})"},
        {R"({"seq":3,"kind":"markup_changed","id":"d","rev":7,"by":"x"})", R"({"seq":3,"kind":"markup_changed","id":"d","rev":7})"},
        {R"({"seq":4,"kind":"holds_changed","id":"d"})", R"({"seq":4,"kind":"holds_changed","id":"d"})"},
        {R"({"seq":5,"kind":"checkout_changed","id":"d","by":null})", R"({"seq":5,"kind":"checkout_changed","id":"d","by":null})"},
        {R"({"seq":6,"kind":"office_changed","id":"d"})", R"({"seq":6,"kind":"office_changed"})"},
        {R"({"seq":6,"kind":"Document_changed","id":"d","version":1})",
         "!unknown variant `Document_changed`, expected one of `office_changed`, `library_changed`, `document_changed`, "
         "`markup_changed`, `holds_changed`, `checkout_changed`"},
        {R"({"seq":-1,"kind":"office_changed"})", "!invalid value: integer `-1`, expected u64"},
        {R"({"kind":"office_changed"})", "!missing field `seq`"},
        {R"({"seq":1})", "!missing field `kind`"},
        {R"({"seq":1,"kind":"holds_changed"})", "!missing field `id`"},
        {R"({"seq":1,"kind":"holds_changed","id":"a","id":"b"})", "!duplicate field `id`"},
        {R"({"seq":1,"kind":"markup_changed","id":"a","rev":"1"})", "!invalid type: string \"1\", expected u64"},
        {R"([1])", "!invalid type: sequence, expected struct Notice"},
    };
    for (const auto& c : cases) EXPECT_EQ(reread<Notice>(c.text), c.expected) << c.text;

    const std::vector<Case> news = {
        {R"({"high":4,"start_over":false,"notices":[]})", R"({"high":4,"start_over":false,"notices":[]})"},
        {R"({"notices":[{"kind":"library_changed","seq":4}],"extra":1,"high":4,"start_over":true})",
         R"({"high":4,"start_over":true,"notices":[{"seq":4,"kind":"library_changed"}]})"},
        {R"({"high":4,"notices":[]})", "!missing field `start_over`"},
        {R"({"high":4,"high":4,"start_over":false,"notices":[]})", "!duplicate field `high`"},
        {R"(7)", "!invalid type: integer `7`, expected struct News"},
    };
    for (const auto& c : news) {
        EXPECT_EQ(reread<News>(c.text), c.expected) << c.text;
        EXPECT_EQ(reread_held<News>(c.text), c.expected) << c.text;
    }
}

TEST(ChangeFeed, CatchUpSelection) {
    auto feed_of = [](std::uint64_t first, std::uint64_t last) {
        std::deque<Notice> f;
        for (std::uint64_t s = first; s <= last; ++s) f.push_back(Notice{s, what::LibraryChanged{}});
        return f;
    };
    auto seqs = [](const News& n) {
        std::vector<std::uint64_t> out;
        for (const auto& x : n.notices) out.push_back(x.seq);
        return out;
    };
    // The arguments are the last number the client has seen, the newest number issued and the
    // notices still kept. A client level with the newest gets nothing, even from an empty feed.
    EXPECT_EQ(catch_up(100, 100, {}), (News{100, false, {}}));
    EXPECT_EQ(catch_up(0, 100, {}), (News{100, true, {}}));
    // A client ahead of the newest number must start over too.
    EXPECT_EQ(catch_up(101, 100, feed_of(90, 100)), (News{100, true, {}}));
    // The boundary is one below the oldest notice kept: after 89 comes 90, which is still there,
    // so all eleven are sent.
    EXPECT_EQ(seqs(catch_up(89, 100, feed_of(90, 100))), std::vector<std::uint64_t>({90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100}));
    // After 88 the client needs 89, which is gone. Sending 90 onward would leave a silent gap, so
    // it gets start_over and no notices.
    EXPECT_EQ(catch_up(88, 100, feed_of(90, 100)), (News{100, true, {}}));
    EXPECT_EQ(seqs(catch_up(97, 100, feed_of(90, 100))), std::vector<std::uint64_t>({98, 99, 100}));
    // 4097 notices from a start of 1000: the feed keeps the newest 4096.
    const auto kept = feed_of(1002, 1000 + 4097);
    // The feed holds 1002 to 5097. A client at 1000 has lost 1001, while one at 1001 misses
    // nothing and gets all 4096.
    EXPECT_TRUE(catch_up(1000, 1000 + 4097, kept).start_over);
    EXPECT_EQ(catch_up(1001, 1000 + 4097, kept).notices.size(), 4096u);
}

TEST(Envelope, RequestsRepliesAndMatching) {
    std::string request;
    Request{1, cmd::ListDocuments{}}.write(request);
    EXPECT_EQ(request, R"({"id":1,"command":{"command":"list_documents"}})");
    std::string push;
    // A push is a reply with id 0. It gives the new high number with an empty list, so it
    // announces news without carrying the notices.
    news_push(42).write(push);
    EXPECT_EQ(push, R"({"id":0,"result":{"Ok":{"response":"news","args":{"high":42,"start_over":false,"notices":[]}}}})");

    auto r = Request::parse(R"({"command":{"command":"whoami"},"id":5,"trace":[1]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 5u);
    // These rows hold the bare message, as they are compared with the error itself. The last one
    // shows that a request must be the whole text.
    const std::vector<Case> bad = {
        {R"({"id":1})", "missing field `command`"},
        {R"({"command":{"command":"whoami"}})", "missing field `id`"},
        {R"({"id":1,"id":2,"command":{"command":"whoami"}})", "duplicate field `id`"},
        {R"({"id":-1,"command":{"command":"whoami"}})", "invalid value: integer `-1`, expected u64"},
        {R"({"id":1,"command":{"command":"whoami"}} {})", "trailing characters"},
    };
    for (const auto& c : bad) {
        auto e = Request::parse(c.text);
        ASSERT_FALSE(e) << c.text;
        EXPECT_EQ(e.error().message, c.expected) << c.text;
    }

    // Numbers start at 1, which leaves 0 to mark pushes.
    RequestIds ids;
    EXPECT_EQ(ids.take(), 1u);
    EXPECT_EQ(ids.take(), 2u);
    std::uint64_t newest = 0;
    // While reply 2 is awaited, a push gives false, meaning that the answer is still to come, and
    // its high number goes into newest. The later push with 5 must not pull newest back from 7.
    EXPECT_EQ(match_reply(news_push(7), 2, newest).value(), false);
    EXPECT_EQ(match_reply(news_push(5), 2, newest).value(), false);
    EXPECT_EQ(newest, 7u);
    EXPECT_EQ(match_reply(Reply{2, Response(answer::Done{})}, 2, newest).value(), true);
    // A reply with another id is an error, not something to skip, since requests and replies are
    // then out of step.
    auto wrong = match_reply(Reply{3, Response(answer::Done{})}, 2, newest);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(), "protocol: reply 3 does not match request 2");
    auto unasked = accept_push(Reply{4, Response(answer::Done{})}, newest);
    ASSERT_FALSE(unasked);
    EXPECT_EQ(unasked.error().text(), "protocol: an answer nobody asked for: reply 4");
    EXPECT_TRUE(accept_push(news_push(9), newest));
    EXPECT_EQ(newest, 9u);
}
