/*
 * Checks the host's answers and the opening handshake as exact JSON text in both directions.
 * Answers are written, read back and compared as values, and malformed texts must give one exact
 * message. The handshake goes from the host's Hello through the desk's Greeting to the Welcome
 * that answers it; its readers describe faults without repeating the input, which may hold
 * passwords and tokens. The last test checks which of these records the desk accepts at each
 * stage.
 */
#include <gtest/gtest.h>

#include "share/protocol/envelope.hpp"
#include "share/protocol/handshake.hpp"
#include "share/protocol/response.hpp"

using namespace brevane;
using namespace brevane::share;

namespace {
// Parses and writes again; a refusal becomes its message behind an exclamation mark, so a table
// needs one expected string whether the text is taken or refused.
std::string read_response_text(std::string_view text) {
    auto r = parse_response(text);
    if (!r) return "!" + r.error().message;
    return to_text(*r);
}
std::string read_reply(std::string_view text) {
    auto r = Reply::parse(text);
    if (!r) return "!" + r.error().message;
    std::string out;
    r->write(out);
    return out;
}
struct Case {
    const char* text;
    std::string expected;
};
// The text form of the row built in WriteEveryAnswer, member for member, with absent optional
// values as null. A change to one must be made in the other.
const char* kRow = R"({"id":"d","name":"a.pdf","folder":"","size":3,"modified":null,"version":2,"updated_by":null,"checked_out_by":"Ann"})";
}  // namespace

TEST(Responses, WriteEveryAnswer) {
    DocumentRow row{"d", "a.pdf", "", 3, std::nullopt, 2, std::nullopt, "Ann"};
    MarkupState state{5, true, false, {MarkItem{"i", 1, json::object({{"a", 1}}), std::nullopt}}, {"x"},
                      {Hold{"i", "Bo", "s"}}, std::nullopt, std::nullopt};
    // done has no args member, while an empty documents list still writes one. A mark whose value
    // is JSON null must read back the same. The single byte 1 becomes AQ==: its bits 00000001 are
    // split into 000000 and 010000, which are A and Q.
    const std::vector<std::pair<Response, std::string>> cases = {
        {answer::Done{}, R"({"response":"done"})"},
        {answer::News{News{12, false, {}}}, R"({"response":"news","args":{"high":12,"start_over":false,"notices":[]}})"},
        {answer::Documents{}, R"({"response":"documents","args":[]})"},
        {answer::Version{3, Bytes{}}, R"({"response":"version","args":{"version":3,"bytes":""}})"},
        {answer::Whoami{Actor{0, "Host", Role::Editor, true}},
         R"({"response":"whoami","args":{"user_id":0,"display_name":"Host","role":"editor","is_host":true}})"},
        {answer::Office{OfficeInfo{"O", "S"}}, R"({"response":"office","args":{"office":"O","server":"S"}})"},
        {answer::Saved{row}, std::string(R"({"response":"saved","args":)") + kRow + "}"},
        {answer::Document{row, Bytes{{1}}}, std::string(R"({"response":"document","args":{"document":)") + kRow + R"(,"bytes":"AQ=="}})"},
        {answer::Markup{state},
         R"({"response":"markup","args":{"rev":5,"seeded":true,"full":false,"items":[{"id":"i","version":1,"value":{"a":1},"updated_by":null}],"deleted":["x"],"holds":[{"item":"i","holder":"Bo","session":"s"}],"checked_out_by":null,"checked_out_session":null}})"},
        {answer::MarkItem{MarkItem{"i", 2, json::Value(), "Ann"}},
         R"({"response":"mark_item","args":{"id":"i","version":2,"value":null,"updated_by":"Ann"}})"},
        {answer::History{{HistoryEntry{4, "Ann", "2025-01-01T00:00:00Z", 9, "save", 2, true, true}}},
         R"({"response":"history","args":[{"version":4,"saved_by":"Ann","saved_at":"2025-01-01T00:00:00Z","size":9,"kind":"save","restored_from":2,"current":true,"available":true}]})"},
    };
    // Comparing the value read back as well catches a member that is written correctly but dropped
    // or misplaced on reading.
    for (const auto& [r, text] : cases) {
        EXPECT_EQ(to_text(r), text);
        auto back = parse_response(text);
        ASSERT_TRUE(back) << text << ": " << back.error().text();
        EXPECT_EQ(*back, r) << text;
    }
}

TEST(Responses, ReadsAndRefuses) {
    const std::string names =
        "expected one of `whoami`, `office`, `news`, `documents`, `document`, `saved`, `markup`, `mark_item`, "
        "`history`, `version`, `done`";
    // done may carry args if it is null, but not a map. The two news rows require the same message
    // whether args comes before or after the tag. For a history entry version alone is enough; the
    // rest fall back to null, empty, zero or false. A mark_item must name its value: null is a
    // valid one, but leaving it out is refused.
    const std::vector<Case> cases = {
        {R"({"response":"done","args":null})", R"({"response":"done"})"},
        {R"({"args":null,"response":"done"})", R"({"response":"done"})"},
        {R"({"response":"done","args":{}})", "!invalid type: map, expected unit variant Response::Done"},
        {R"({"response":"saved"})", "!missing field `args`"},
        {R"({"response":"documents","args":{}})", "!invalid type: map, expected a sequence"},
        {R"({"response":"version","args":{"version":1}})", "!missing field `bytes`"},
        {R"({"response":"version","args":{}})", "!missing field `version`"},
        {R"({"response":"version","args":{"version":-1,"bytes":""}})", "!invalid value: integer `-1`, expected u64"},
        {R"({"response":"document","args":[]})", "!invalid type: sequence, expected struct variant Response::Document"},
        {R"({"response":"Done"})", "!unknown variant `Done`, " + names},
        {R"({"response":"news","args":{"high":1,"notices":[]}})", "!missing field `start_over`"},
        {R"({"args":{"high":1,"notices":[]},"response":"news"})", "!missing field `start_over`"},
        {R"({"response":"history","args":[{"version":1}]})",
         R"({"response":"history","args":[{"version":1,"saved_by":null,"saved_at":null,"size":0,"kind":"","restored_from":null,"current":false,"available":false}]})"},
        {R"({"response":"saved","args":{"id":"d"}})", "!missing field `name`"},
        {R"({"response":"mark_item","args":{"id":"i","version":1}})", "!missing field `value`"},
        {R"(null)", "!invalid type: null, expected adjacently tagged enum Response"},
    };
    for (const auto& c : cases) {
        if (c.expected.empty()) {
            EXPECT_TRUE(parse_response(c.text)) << c.text;
            continue;
        }
        EXPECT_EQ(read_response_text(c.text), c.expected) << c.text;
    }
}

TEST(Responses, HeldArgsReadTheSame) {
    // When args comes ahead of response, it has to be held until the tag says which type to read
    // it as. Both orders, and an unknown member in between, must end in the same text.
    const std::string after = std::string(R"({"response":"saved","args":)") + kRow + "}";
    const std::string before = std::string(R"({"args":)") + kRow + R"(,"x":[1],"response":"saved"})";
    EXPECT_EQ(read_response_text(before), after);
    EXPECT_EQ(read_response_text(after), after);
}

TEST(Responses, ReplyResults) {
    // The result is a map with exactly one member, Ok or Err, in that spelling; an empty map and
    // one with both fail alike. The bare string Ok is a known name without content, so its message
    // differs from that for Maybe. The second result is refused as a duplicate, although its value
    // 1 would be wrong as well.
    const std::vector<Case> cases = {
        {R"({"id":7,"result":{"Ok":{"response":"done"}}})", R"({"id":7,"result":{"Ok":{"response":"done"}}})"},
        {R"({"result":{"Err":{"error":"stale","said":{"key":"share.markup.stale"},"message":"m"}},"id":2})",
         R"({"id":2,"result":{"Err":{"error":"stale","said":{"key":"share.markup.stale"},"message":"m"}}})"},
        {R"({"id":7,"result":{"Ok":{"response":"done"},"Err":{}}})", "!expected value"},
        {R"({"id":7,"result":{"ok":{"response":"done"}}})", "!unknown variant `ok`, expected `Ok` or `Err`"},
        {R"({"id":7,"result":"Ok"})", "!invalid type: unit variant, expected newtype variant"},
        {R"({"id":7,"result":"Maybe"})", "!unknown variant `Maybe`, expected `Ok` or `Err`"},
        {R"({"id":7,"result":{}})", "!expected value"},
        {R"({"id":7,"result":5})", "!expected value"},
        {R"({"id":7})", "!missing field `result`"},
        {R"({"id":7,"result":{"Ok":{"response":"done"}},"result":1})", "!duplicate field `result`"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_reply(c.text), c.expected) << c.text;
}

TEST(Handshake, RecordsWriteAndRead) {
    const Hello hello{1, "desk-1", "Office", true};
    EXPECT_EQ(wire::to_text(hello), R"({"protocol":1,"server":"desk-1","office":"Office","pairing_open":true})");
    std::string text;
    hello.write(text);
    EXPECT_EQ(Hello::parse(text).value(), hello);

    // An empty replaces is written as null, and on reading a missing member gives the same value.
    const Greeting pair{greeting::Pair{"desk", "n", "p", std::nullopt}};
    text.clear();
    pair.write(text);
    EXPECT_EQ(text, R"({"greeting":"pair","args":{"device_name":"desk","nonce":"n","proof":"p","replaces":null}})");
    EXPECT_EQ(Greeting::parse(text).value(), pair);
    EXPECT_EQ(Greeting::parse(R"({"args":{"device_name":"desk","nonce":"n","proof":"p"},"greeting":"pair"})").value(), pair);

    // The token and password are held in Secret, yet they go out as plain strings, because the
    // host has to receive the real values.
    const Greeting auth{greeting::Authenticate{Secret("tok"), "ann", Secret("pw")}};
    text.clear();
    auth.write(text);
    EXPECT_EQ(text, R"({"greeting":"authenticate","args":{"device_token":"tok","login":"ann","password":"pw"}})");
    EXPECT_EQ(Greeting::parse(text).value(), auth);

    const std::vector<Welcome> welcomes = {
        Welcome{welcome::Paired{Secret("t"), "proof"}},
        Welcome{welcome::Authenticated{Actor{3, "Ann", Role::Reviewer, false}}},
        Welcome{welcome::Refused{"No.", Said("share.signIn.full")}},
    };
    // Matched to welcomes by position, so a new entry must go at the same place in both lists.
    const std::vector<std::string> texts = {
        R"({"welcome":"paired","args":{"device_token":"t","proof":"proof"}})",
        R"({"welcome":"authenticated","args":{"actor":{"user_id":3,"display_name":"Ann","role":"reviewer","is_host":false}}})",
        R"({"welcome":"refused","args":{"reason":"No.","said":{"key":"share.signIn.full"}}})",
    };
    for (std::size_t i = 0; i < welcomes.size(); ++i) {
        text.clear();
        welcomes[i].write(text);
        EXPECT_EQ(text, texts[i]);
        EXPECT_EQ(Welcome::parse(text).value(), welcomes[i]);
    }
}

TEST(Handshake, ReaderFaultsNeverQuoteWhatTheyRead) {
    // hunter2 marks a private value that turns up in the wrong place. Other records quote the
    // integer or string they refuse; these messages give its type alone. An empty expected string
    // means that the text must be accepted, here with the unknown member x.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"protocol":1,"server":"s","office":"o"})", "missing field `pairing_open`"},
        {R"({"protocol":1,"server":"s","office":"o","pairing_open":false,"x":{}})", ""},
        {R"({"protocol":-1,"server":"s","office":"o","pairing_open":false})", "invalid value: integer, expected u32"},
        {R"({"protocol":1,"server":"hunter2","office":"o","pairing_open":"hunter2"})",
         "invalid type: string, expected a boolean"},
        {R"("hunter2")", "invalid type: string, expected struct Hello"},
    };
    for (const auto& [t, expected] : cases) {
        auto h = Hello::parse(t);
        if (expected.empty()) {
            EXPECT_TRUE(h) << t;
            continue;
        }
        ASSERT_FALSE(h) << t;
        EXPECT_EQ(h.error().message, expected) << t;
    }
    // An unknown greeting name is not echoed; the accepted names are listed instead. The two
    // authenticate rows with a string for args must give one message in both member orders, so
    // holding the args must not bring its content into the text.
    const std::vector<std::pair<std::string, std::string>> greetings = {
        {R"({"greeting":"pair"})", "missing field `args`"},
        {R"({"greeting":"pair","greeting":"pair","args":{}})", "duplicate field `greeting`"},
        {R"({"greeting":"Pair","args":{}})", "unknown variant, expected `pair` or `authenticate`"},
        {R"({"greeting":"hunter2","args":{}})", "unknown variant, expected `pair` or `authenticate`"},
        {R"({"greeting":7,"args":{}})", "invalid type: integer, expected variant identifier"},
        {R"({"args":{}})", "missing field `greeting`"},
        {R"({"greeting":"pair","args":{"device_name":"d","proof":"p"}})", "missing field `nonce`"},
        {R"({"greeting":"authenticate","args":"hunter2"})",
         "invalid type: string, expected struct variant Greeting::Authenticate"},
        {R"({"args":"hunter2","greeting":"authenticate"})",
         "invalid type: string, expected struct variant Greeting::Authenticate"},
        {R"({"greeting":"authenticate","args":{"device_token":"t","login":"hunter2","password":["hunter2"]}})",
         "invalid type: sequence, expected a string"},
        {R"({"greeting":"pair","args":{"device_name":"d","nonce":"n","proof":"p","replaces":{"hunter2":1}}})",
         "invalid type: map, expected a string"},
        {R"([])", "invalid type: sequence, expected adjacently tagged enum Greeting"},
    };
    for (const auto& [t, expected] : greetings) {
        auto g = Greeting::parse(t);
        ASSERT_FALSE(g) << t;
        EXPECT_EQ(g.error().message, expected) << t;
        // Wrapping the fault in a NetError adds a prefix and must not bring the input back.
        EXPECT_EQ(NetError::json(g.error().text()).text().find("hunter2"), std::string::npos);
    }
    // A refusal without its Said is malformed; the reason alone is not enough.
    auto w = Welcome::parse(R"({"welcome":"refused","args":{"reason":"r"}})");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message, "missing field `said`");
    // With is_host left out, the actor must not come out as the host.
    auto actor = Welcome::parse(R"({"welcome":"authenticated","args":{"actor":{"user_id":1,"display_name":"A","role":"viewer"}}})");
    ASSERT_TRUE(actor);
    EXPECT_FALSE(std::get<welcome::Authenticated>(actor->variant).actor.is_host);
}

TEST(Handshake, DeskAcceptsOnlyAnswersThatFit) {
    // The Hello says 2 and ours is 1, so the error must equal mismatch(2, 1), with the host's
    // number first.
    EXPECT_EQ(check_hello(Hello{2, "s", "o", false}).error().text(), NetError::mismatch(2, 1).text());
    EXPECT_TRUE(check_hello(Hello{1, "s", "o", false}));
    const Welcome paired{welcome::Paired{Secret("t"), "p"}};
    const Welcome authed{welcome::Authenticated{Actor{1, "A", Role::Editor, false}}};
    const Welcome refused{welcome::Refused{"Not now.", Said("share.pair.notPairing")}};
    EXPECT_TRUE(accept_pairing(paired));
    // A well-formed Welcome of the wrong kind is a protocol fault: a sign-in does not answer
    // pairing, nor a pairing a sign-in.
    EXPECT_EQ(accept_pairing(authed).error().text(), "protocol: unexpected answer to pairing");
    // A refusal is passed on in the host's own words without a prefix, and its Said is kept.
    EXPECT_EQ(accept_pairing(refused).error().text(), "Not now.");
    EXPECT_EQ(accept_pairing(refused).error().said().key(), "share.pair.notPairing");
    EXPECT_EQ(accept_sign_in(authed).value().display_name, "A");
    EXPECT_EQ(accept_sign_in(paired).error().text(), "protocol: unexpected answer to sign-in");
}
