/*
 * Checks how share commands, roles and answers turn into JSON text and back. Commands are read two
 * ways: straight from text, or from a JSON tree that was parsed beforehand, and both results are
 * reduced to one string so that a table row can hold either a rewritten command or a fault
 * message. The tables pin exact wording, fault positions and the points where the two readers
 * differ. The writer is checked for field order, and a list of commands is taken through both
 * readers to show that nothing is lost. The last test covers the role and answer helpers of the
 * desktop boundary.
 */
#include <gtest/gtest.h>

#include "share/protocol/boundary.hpp"
#include "share/protocol/command.hpp"
#include "share/protocol/envelope.hpp"

using namespace brevane;
using namespace brevane::share;

namespace {

// The command read back in written form, or "!" and the fault's message.
std::string read_text(std::string_view text) {
    // The message is taken without its line and column, so the rows that use this helper pin
    // wording alone; positions have their own test.
    auto c = parse_command(text);
    if (!c) return "!" + c.error().message;
    // Writing the command again puts its fields in declared order and drops unknown ones, so a row
    // whose input is shuffled still has a single expected text.
    return to_text(*c);
}

// The same reduction for the tree reader. A text that is not JSON gives "?", which keeps a failure
// of the parse apart from a refusal by the boundary, marked "!".
std::string read_tree(std::string_view text) {
    // Repeated keys are settled here, before the command reader runs: of two `seen` members the
    // later one stays, so that reader cannot report a duplicate.
    auto v = json::parse(text, {json::Duplicates::LastWins, true, 127});
    if (!v) return "?" + v.error().text();
    auto c = boundary::read_command(*v);
    if (!c) return "!" + c.error();
    return to_text(*c);
}

// The full refusal for an unknown command name, with the names in the order of the Command
// alternatives. Rows for another name patch it with replace(17, 6, ...): `unknown variant ` takes
// 16 characters and the backtick is at 16, so `Whoami` fills 17 to 22. Rewording the start of this
// text moves that offset.
const std::string kAll =
    "unknown variant `Whoami`, expected one of `whoami`, `describe`, `catch_up`, `list_documents`, "
    "`open_document`, `add_document`, `save_document`, `markup`, `seed_markup`, `put_markup`, `delete_markup`, "
    "`hold_markup`, `release_markup`, `check_out`, `renew_check_out`, `check_in`, `cancel_check_out`, "
    "`list_history`, `open_version`, `restore_version`";

struct Case {
    const char* text;
    // An owning string, because some expectations are put together at run time from kAll.
    std::string expected;
};

}  // namespace

// The text reader works in one pass, so the order of keys decides which fault is seen. After the
// tag, args are decoded as they come: a second `seen` is refused at its key, before the broken
// value behind it. Ahead of the tag, args are held, and must be well-formed JSON first, so the
// same content gives `expected value`. An unknown tag is refused before the args after it are
// looked at.
TEST(CommandReader, ReadsAndRefusesAsTheTextReader) {
    // Number rows sit on the edges of u64: 18446744073709551615 is the largest that fits, and one
    // more is taken as floating point and refused by type. -1 is an integer with an invalid value,
    // while -0, 1.0 and 1e3 count as floating point even where the amount is whole. Commands
    // without fields accept absent or null args but not an empty map; `catch_up` needs a map.
    const std::vector<Case> cases = {
        {R"({"args":{"seen":3},"command":"catch_up"})", R"({"command":"catch_up","args":{"seen":3}})"},
        {R"({"command":"catch_up","args":{"seen":3}})", R"({"command":"catch_up","args":{"seen":3}})"},
        {R"({"command":"whoami"})", R"({"command":"whoami"})"},
        {R"({"command":"whoami","args":null})", R"({"command":"whoami"})"},
        {R"({"args":null,"command":"whoami"})", R"({"command":"whoami"})"},
        {R"({"command":"whoami","args":{}})", "!invalid type: map, expected unit variant Command::Whoami"},
        {R"({"command":"whoami","args":[]})", "!invalid type: sequence, expected unit variant Command::Whoami"},
        {R"({"command":"describe","args":false})", "!invalid type: boolean `false`, expected unit variant Command::Describe"},
        {R"({"command":"list_documents","args":null})", R"({"command":"list_documents"})"},
        {R"({"command":"catch_up"})", "!missing field `args`"},
        {R"({"args":{"seen":1}})", "!missing field `command`"},
        {R"({})", "!missing field `command`"},
        {R"({"Command":"whoami"})", "!missing field `command`"},
        {R"({"command":"catch_up","args":{}})", "!missing field `seen`"},
        {R"({"command":"restore_version","args":{"session":"s"}})", "!missing field `id`"},
        {R"({"command":"catch_up","args":{"seen":1,"seen":2}})", "!duplicate field `seen`"},
        {R"({"command":"catch_up","args":{"seen":1,"seen":}})", "!duplicate field `seen`"},
        {R"({"args":{"seen":1,"seen":}},"command":"catch_up"})", "!expected value"},
        {R"({"command":"whoami","command":"describe"})", "!duplicate field `command`"},
        {R"({"command":"catch_up","args":{"seen":1},"args":{"seen":1}})", "!duplicate field `args`"},
        {R"({"command":"Whoami"})", "!" + kAll},
        {R"({"command":"\u0077hoami"})", R"({"command":"whoami"})"},
        {R"({"command":{"whoami":null}})", R"({"command":"whoami"})"},
        {R"({"command":{"whoami":1}})", "!invalid type: integer `1`, expected unit"},
        {R"({"command":{}})", "!expected value"},
        {R"({"command":{"whoami":null,"describe":null}})", "!expected value"},
        {R"({"command":5})", "!expected value"},
        {R"("whoami")", "!invalid type: string \"whoami\", expected adjacently tagged enum Command"},
        {R"({"command":"nope","args":{"seen":})", "!" + std::string(kAll).replace(17, 6, "nope")},
        {R"({"args":{"seen":},"command":"nope"})", "!expected value"},
        {R"({"command":"catch_up","args":{"seen":18446744073709551615}})",
         R"({"command":"catch_up","args":{"seen":18446744073709551615}})"},
        {R"({"command":"catch_up","args":{"seen":18446744073709551616}})",
         "!invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"command":"catch_up","args":{"seen":-1}})", "!invalid value: integer `-1`, expected u64"},
        {R"({"command":"catch_up","args":{"seen":-0}})", "!invalid type: floating point `-0.0`, expected u64"},
        {R"({"command":"catch_up","args":{"seen":1.0}})", "!invalid type: floating point `1.0`, expected u64"},
        {R"({"command":"catch_up","args":{"seen":1e3}})", "!invalid type: floating point `1000.0`, expected u64"},
        {R"({"command":"catch_up","args":{"seen":01}})", "!invalid number"},
        {R"({"command":"catch_up","args":{"seen":"5"}})", "!invalid type: string \"5\", expected u64"},
        {R"({"command":"catch_up","args":{"seen":null}})", "!invalid type: null, expected u64"},
        {R"({"command":"open_document","args":{"id":7}})", "!invalid type: integer `7`, expected a string"},
        {R"({"command":"catch_up","args":[5]})", "!invalid type: sequence, expected struct variant Command::CatchUp"},
        {R"({"command":"catch_up","args":5})", "!invalid type: integer `5`, expected struct variant Command::CatchUp"},
        {R"({"command":"catch_up","args":null})", "!invalid type: null, expected struct variant Command::CatchUp"},
        {R"({"command":"open_document","args":{"id":"a","extra":{"deep":[1,2]}},"note":true})",
         R"({"command":"open_document","args":{"id":"a"}})"},
        {R"({"command":"save_document","args":{"base_version":"x"}})", "!invalid type: string \"x\", expected u64"},
        {R"({"command":"put_markup","args":{"id":"d","item":"i","base_version":1,"value":null,"session":"s"}})",
         R"({"command":"put_markup","args":{"id":"d","item":"i","base_version":1,"value":null,"session":"s"}})"},
        {R"({"command":"put_markup","args":{"id":"d","item":"i","base_version":1,"session":"s"}})",
         "!missing field `value`"},
        {R"({"command":"put_markup","args":{"id":"d","base_version":1,"value":1}})", "!missing field `item`"},
        {R"({"command":"seed_markup","args":{"id":"d","items":{}}})", "!invalid type: map, expected a sequence"},
        {R"({"command":"seed_markup","args":{"id":"d","items":[]}})", R"({"command":"seed_markup","args":{"id":"d","items":[]}})"},
        {R"({"command":"check_in","args":{"id":"d","base_version":2,"bytes":"","session":"s"}})", "!missing field `markup`"},
        {R"({"command":"check_in","args":{"session":"s","markup":[],"bytes":"AAE=","base_version":2,"id":"d"}})",
         R"({"command":"check_in","args":{"id":"d","base_version":2,"bytes":"AAE=","markup":[],"session":"s"}})"},
        {R"({"command":"markup","args":{"since":5,"id":"d"}})", R"({"command":"markup","args":{"id":"d","since":5}})"},
        {R"({"command":"open_document","args":{"ID":"a"}})", "!missing field `id`"},
        {R"({"command":"restore_version","args":{"id":"a","version":1,"session":"s"}})", "!missing field `base_version`"},
        {R"({"args":{"seen":"x"},"command":"catch_up","args":{}})", "!invalid type: string \"x\", expected u64"},
        {R"({"command":"catch_up","args":{"seen":3,"extra":{"deep":[1,null]},"extra":0}})",
         R"({"command":"catch_up","args":{"seen":3}})"},
        {R"({"command":"put_markup","args":{"id":"d","item":"i","base_version":1,"value":{"b":1,"a":2,"b":3},"session":"s"}})",
         R"({"command":"put_markup","args":{"id":"d","item":"i","base_version":1,"value":{"a":2,"b":3},"session":"s"}})"},
        {R"({"args":{"id":"d","item":"i","base_version":1,"value":{"b":1,"a":2,"b":3},"session":"s"},"command":"put_markup"})",
         R"({"command":"put_markup","args":{"id":"d","item":"i","base_version":1,"value":{"a":2,"b":3},"session":"s"}})"},
        {R"({"command":"add_document","args":{"name":"a.pdf","bytes":"AA"}})", "!Invalid padding"},
        {R"({"command":"add_document","args":{"name":"a.pdf","bytes":[1]}})", "!invalid type: sequence, expected a string"},
        {R"({"command":"add_document","args":{"name":"a.pdf","bytes":"AA-A"}})", "!Invalid symbol 45, offset 2."},
        {R"({"command":"catch_up","args":{"seen":1})", "!EOF while parsing an object"},
        {R"({"command":"catch_up","args":{"seen":1}} x)", "!trailing characters"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_text(c.text), c.expected) << c.text;
}

TEST(CommandReader, PlacesFaultsWhereReadingStands) {
    auto r = Request::parse(R"({"id":1,"command":{"command":"catch_up"}})");
    ASSERT_FALSE(r);
    // The column counts within the whole request, not within the command. The text has 41
    // characters; the 40th is the brace that closes the inner object, which is where the lack of
    // `args` becomes certain.
    EXPECT_EQ(r.error().text(), "missing field `args` at line 1 column 40");

    // Only the end of each fault is listed, which leaves out the long list of names in the
    // unknown-tag row. In the last two rows the tag's closing quote is column 41: a brace right
    // after it moves the position to 42, while a comma leaves it at 41.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // a repeated key: just past the key and its white space
        {R"({"command":"whoami", "command" :"x"})", "duplicate field `command` at line 1 column 31"},
        // a tag that names no operation: just past its closing quote
        {"{\n\"command\":\"nope\"}", "at line 2 column 16"},
        // held args: reported at the object's closing brace that follows the tag
        {R"({"args":{"seen":"x"},"command":"catch_up"})", "expected u64 at line 1 column 42"},
        {R"({"args":{"seen":"x"},"command":"catch_up","z":1})", "expected u64 at line 1 column 41"},
    };
    for (const auto& [text, suffix] : cases) {
        auto c = parse_command(text);
        // Must stop the test here, since error() may not be called on a result that holds a
        // command.
        ASSERT_FALSE(c) << text;
        const std::string got = c.error().text();
        EXPECT_TRUE(got.ends_with(suffix)) << text << " -> " << got;
    }
}

// Pins both sides of the nesting limit for a free-form value: 124 arrays plus the three objects
// around them make 127 levels and are read, while 125 make 128 and are refused.
TEST(CommandReader, NestingBeyondTheLimitIsRefused) {
    // Builds a complete request whose markup value is that many arrays inside each other; deep(2)
    // carries `[[]]`. The brackets balance, so depth is the sole reason for a refusal.
    auto deep = [](int levels) {
        std::string v(levels, '[');
        v += std::string(levels, ']');
        return R"({"id":1,"command":{"command":"put_markup","args":{"id":"d","item":"i","base_version":1,"value":)" + v +
               R"(,"session":"s"}}})";
    };
    // The request, the command and the args are three levels.
    EXPECT_TRUE(Request::parse(deep(124)));
    auto r = Request::parse(deep(125));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

// Pins the exact bytes of written commands: no `args` for commands without fields, empty lists and
// strings kept, quotes and line breaks escaped, and bytes as padded base64, so 1, 2, 3 become
// `AQID` and the single byte 0xff becomes `/w==`.
TEST(CommandWriter, WritesFieldsInDeclaredOrder) {
    // Row order matters: the check after the loop picks the PutMarkup row as cases[6], so a row
    // added ahead of it shifts that index.
    const std::vector<std::pair<Command, std::string>> cases = {
        {cmd::Whoami{}, R"({"command":"whoami"})"},
        {cmd::Describe{}, R"({"command":"describe"})"},
        {cmd::ListDocuments{}, R"({"command":"list_documents"})"},
        {cmd::CatchUp{41}, R"({"command":"catch_up","args":{"seen":41}})"},
        {cmd::CatchUp{18446744073709551615ULL}, R"({"command":"catch_up","args":{"seen":18446744073709551615}})"},
        {cmd::RestoreVersion{"a", 3, 2, "s"},
         R"({"command":"restore_version","args":{"id":"a","version":3,"base_version":2,"session":"s"}})"},
        {cmd::PutMarkup{"d", "i", 1, json::object({{"b", 1}, {"a", 2}}), "s"},
         R"({"command":"put_markup","args":{"id":"d","item":"i","base_version":1,"value":{"b":1,"a":2},"session":"s"}})"},
        {cmd::CheckIn{"d", 4, Bytes{{1, 2, 3}}, {}, "s"},
         R"({"command":"check_in","args":{"id":"d","base_version":4,"bytes":"AQID","markup":[],"session":"s"}})"},
        {cmd::SeedMarkup{"", {}}, R"({"command":"seed_markup","args":{"id":"","items":[]}})"},
        {cmd::AddDocument{"a\"b\n.pdf", Bytes{{0xff}}}, R"({"command":"add_document","args":{"name":"a\"b\n.pdf","bytes":"/w=="}})"},
    };
    for (const auto& [c, text] : cases) {
        EXPECT_EQ(to_text(c), text);
        // Here the text need only be readable. Comparing it again would not suit the PutMarkup
        // row, whose value is built with `b` before `a` and comes back with `a` first.
        auto back = parse_command(text);
        ASSERT_TRUE(back) << text;
    }
    // A value read from the wire is held sorted, whatever order it was built in.
    auto back = parse_command(to_text(cases[6].first));
    ASSERT_TRUE(back);
    EXPECT_EQ(to_text(*back),
              R"({"command":"put_markup","args":{"id":"d","item":"i","base_version":1,"value":{"a":2,"b":1},"session":"s"}})");
}

// Takes one command of each listed kind through the writer and both readers. The list is kept by
// hand in the order of the variant, so a new command goes in at its own position and the count
// below goes up with it.
TEST(CommandReader, EveryCommandRoundTrips) {
    const std::vector<Command> all = {
        cmd::Whoami{}, cmd::Describe{}, cmd::CatchUp{9}, cmd::ListDocuments{}, cmd::OpenDocument{"d"},
        cmd::AddDocument{"n", Bytes{{1}}}, cmd::SaveDocument{"d", 2, Bytes{{1, 2}}}, cmd::Markup{"d", 3},
        cmd::SeedMarkup{"d", {json::Value(1), json::object({{"a", nullptr}})}},
        cmd::PutMarkup{"d", "i", 4, json::Value("v"), "s"}, cmd::DeleteMarkup{"d", "i", 5, "s"},
        cmd::HoldMarkup{"d", "i", "s"}, cmd::ReleaseMarkup{"d", "i", "s"}, cmd::CheckOut{"d", 6, "s"},
        cmd::RenewCheckOut{"d", "s"}, cmd::CheckIn{"d", 7, Bytes{}, {json::Value(true)}, "s"},
        cmd::CancelCheckOut{"d", "s"}, cmd::ListHistory{"d"}, cmd::OpenVersion{"d", 8},
        cmd::RestoreVersion{"d", 9, 10, "s"}};
    ASSERT_EQ(all.size(), 20u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Ties the list to the variant: a command added, moved or left out in the middle shows up
        // as a wrong index.
        EXPECT_EQ(all[i].index(), i);
        auto back = parse_command(to_text(all[i]));
        ASSERT_TRUE(back) << to_text(all[i]);
        // Compares the commands themselves, which also catches a field that the writer and the
        // reader both lose.
        EXPECT_EQ(*back, all[i]);
        // and through the desktop's parsed value
        EXPECT_EQ(read_tree(to_text(all[i])), to_text(all[i]));
    }
}

// The tree reader sees the finished object, so key order in the text no longer matters. Two args
// members leave the later `{}`, giving a missing `seen` where the text reader refuses the first
// args. The tag is still settled before args: `nope` is reported although args is 5. A command
// that is neither string nor map gets its own wording here, not `expected value`.
TEST(DesktopBoundary, ReadsTheParsedArgument) {
    // In the restore_version row both numbers are bad, and `version` comes first in the text, yet
    // the fault is the -1 of `base_version`: members are not visited in text order.
    const std::vector<Case> cases = {
        {R"({"command":"whoami"})", R"({"command":"whoami"})"},
        {R"({"command":"whoami","args":null})", R"({"command":"whoami"})"},
        {R"({"args":{"seen":3},"command":"catch_up"})", R"({"command":"catch_up","args":{"seen":3}})"},
        {R"({"command":"catch_up"})", "!missing field `args`"},
        {R"({"command":"catch_up","args":{"seen":-1}})", "!invalid value: integer `-1`, expected u64"},
        {R"({"args":5})", "!missing field `command`"},
        {R"({"command":"catch_up","args":{"seen":1,"seen":2}})", R"({"command":"catch_up","args":{"seen":2}})"},
        {R"({"args":{"seen":"x"},"command":"catch_up","args":{}})", "!missing field `seen`"},
        {R"({"command":"nope","args":5})", "!" + std::string(kAll).replace(17, 6, "nope")},
        {R"({"command":"restore_version","args":{"version":1.5,"base_version":-1,"id":"a","session":"s"}})",
         "!invalid value: integer `-1`, expected u64"},
        {R"({"command":5})", "!invalid type: integer `5`, expected string or map"},
        {R"({"command":{"whoami":null}})", R"({"command":"whoami"})"},
        {R"({"command":{"catch_up":null},"args":{"seen":1}})", R"({"command":"catch_up","args":{"seen":1}})"},
        {R"({"command":{}})", "!invalid value: map, expected map with a single key"},
        {R"({"command":{"whoami":1}})", "!invalid type: integer `1`, expected unit"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_tree(c.text), c.expected) << c.text;
}

// A role may be a plain name or a map with that name as its single key and null as its value.
// Names are case-sensitive, and a map with no keys or two is refused as a whole.
TEST(DesktopBoundary, RolesAndAnswers) {
    struct RoleCase {
        const char* text;
        std::string expected;
    };
    const std::vector<RoleCase> cases = {
        {R"("reviewer")", "reviewer"},
        {R"("Editor")", "!unknown variant `Editor`, expected one of `editor`, `reviewer`, `viewer`"},
        {R"({"viewer":null})", "viewer"},
        {R"({"viewer":1})", "!invalid type: integer `1`, expected unit"},
        {R"({"viewer":null,"editor":null})", "!invalid value: map, expected map with a single key"},
        {R"({})", "!invalid value: map, expected map with a single key"},
        {R"(2)", "!invalid type: integer `2`, expected string or map"},
        {R"(null)", "!invalid type: null, expected string or map"},
    };
    for (const auto& c : cases) {
        // The parse result is used unchecked, so each text in this table has to be valid JSON;
        // malformed input does not belong here.
        auto r = boundary::read_role(*json::parse(c.text));
        // The name is wrapped in a std::string so that both arms of the conditional have the same
        // type.
        EXPECT_EQ(r ? std::string(role_name(*r)) : "!" + r.error(), c.expected) << c.text;
    }
    // Null means no role for the optional reader, while read_role refuses it in the table above.
    EXPECT_EQ(boundary::read_optional_role(json::Value()).value(), std::nullopt);
    EXPECT_EQ(boundary::read_optional_role(json::Value("viewer")).value(), Role::Viewer);

    // An answer without content has no `args` key, whereas an empty document list still writes
    // `"args":[]`, so the two stay distinct to whoever reads them.
    EXPECT_EQ(boundary::write_answer(answer::Done{}), R"({"response":"done"})");
    EXPECT_EQ(boundary::write_answer(answer::Documents{}), R"({"response":"documents","args":[]})");
    // Deliberately an open object: the role member is appended to what is already there, with its
    // leading comma, and the closing brace is left to the caller.
    std::string session = "{\"user\":1";
    write_role_member(session, Role::Reviewer, false);
    EXPECT_EQ(session, R"({"user":1,"role":"reviewer")");
}
