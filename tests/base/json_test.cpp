/*
 * Checks the JSON module from four sides: parsing text into a Value, writing a Value back, wording
 * faults, and pulling tokens one at a time through Reader. Parse tests reduce an outcome to one
 * line of text, so values and faults with their line and column fit in the same table. Writer
 * output is fixed as exact text and then parsed again to show that no value changes on the way.
 * Reader tests follow its call order: open a container, ask for the next key or element, consume
 * that value, and call finish when nothing may follow.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace brevane::json {
namespace {

// The whole outcome of a parse as one text, so tables can hold faults and values alike.
std::string outcome(std::string_view text, const ParseOptions& options = {}) {
    auto v = parse(text, options);
    return v ? "ok " + write_compact(*v) : v.error().text();
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParse, SyntaxFaultsCarryTheirMessageAndPlace) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"[trux]", "expected ident at line 1 column 5"},
        {"fals", "EOF while parsing a value at line 1 column 4"},
        {"[x]", "expected value at line 1 column 2"},
        {"]", "expected value at line 1 column 1"},
        {"[,1]", "expected value at line 1 column 2"},
        {R"({"a":})", "expected value at line 1 column 6"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"-01", "invalid number at line 1 column 3"},
        {"[-]", "invalid number at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1.5e99999]", "number out of range at line 1 column 11"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"[1]x", "trailing characters at line 1 column 4"},
        {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
        {R"("\u12x4")", "invalid escape at line 1 column 6"},
        {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
        {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\uD800\uD800")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\uDC00")", "invalid unicode code point at line 1 column 7"},
        // Bytes that are not UTF-8 are found once the string is complete.
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xe2\x82\"", "invalid unicode code point at line 1 column 4"},
        {"[1,\n2,\n x]", "expected value at line 3 column 2"},
        {"{\r\n\"a\":tru", "EOF while parsing a value at line 2 column 7"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST(JsonParse, NumbersKeepTheirKind) {
    using K = Value::Kind;
    struct Case {
        std::string text;
        K kind;
        Value value;
    };
    constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
    constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
    // Integers without a minus sign are Unsigned and negative ones Signed while they fit in 64
    // bits; one step beyond, as in 18446744073709551616, they become Float. "-0" is Float because
    // an integer cannot hold the sign of zero. 9007199254740993 lies halfway between the doubles
    // ending in 992 and 994: the tie goes to 992, and a single later digit tips it to 994. Values
    // too small for a double become zero, whereas values too large are faults in the syntax table.
    const std::vector<Case> cases = {
        {"0", K::Unsigned, Value(0u)},
        {"7", K::Unsigned, Value(7u)},
        {"18446744073709551615", K::Unsigned, Value(u64_max)},
        {"18446744073709551616", K::Float, Value(18446744073709551616.0)},
        {"123456789012345678901234567890", K::Float, Value(1.2345678901234568e29)},
        {"-1", K::Signed, Value::from_signed(-1)},
        {"-9223372036854775808", K::Signed, Value::from_signed(i64_min)},
        {"-9223372036854775809", K::Float, Value(-9223372036854775809.0)},
        {"-18446744073709551616", K::Float, Value(-18446744073709551616.0)},
        {"-0", K::Float, Value(-0.0)},
        {"-0.0", K::Float, Value(-0.0)},
        {"1.0", K::Float, Value(1.0)},
        {"1e3", K::Float, Value(1000.0)},
        {"1E-2", K::Float, Value(0.01)},
        {"2.5e+2", K::Float, Value(250.0)},
        {"0.1", K::Float, Value(0.1)},
        // Correctly rounded: the tie goes to even, the digits past 17 still count.
        {"9007199254740993.0", K::Float, Value(9007199254740992.0)},
        {"9007199254740993.0000000000000000001", K::Float, Value(9007199254740994.0)},
        {"1.7976931348623157e308", K::Float, Value(1.7976931348623157e308)},
        {"5e-324", K::Float, Value(5e-324)},
        {"1e-400", K::Float, Value(0.0)},
        {"-1e-99999999999999999999", K::Float, Value(-0.0)},
        {"0e99999999999999", K::Float, Value(0.0)},
    };
    for (const Case& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().text();
        EXPECT_EQ(v->kind(), c.kind) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
        if (c.kind == K::Float) {
            // Positive and negative zero compare equal as doubles, so a lost minus sign has to be
            // looked for in the sign bit.
            EXPECT_EQ(std::signbit(v->as_float()), std::signbit(c.value.as_float())) << c.text;
        }
    }
}

TEST(JsonParse, StringsAreDecoded) {
    struct Case {
        std::string text;
        std::string decoded;
    };
    // A surrogate pair becomes one character: D83D and DE00 combine to 0x10000 + 0x3D * 0x400 +
    // 0x200 = 0x1F600, which is four bytes in UTF-8. The row for the zero character builds its
    // expected text by length, since a literal would end at the zero byte.
    const std::vector<Case> cases = {
        {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
        {R"("\u00e9\u00E9")", "\xc3\xa9\xc3\xa9"},
        {R"("\u20AC")", "\xe2\x82\xac"},
        {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
        {"\"\xc3\xa9\xf0\x9f\x98\x80\"", "\xc3\xa9\xf0\x9f\x98\x80"},
        {R"("\u0000")", std::string(1, '\0')},
        {R"("")", ""},
    };
    for (const Case& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v && v->is_string()) << c.text;
        EXPECT_EQ(v->as_string(), c.decoded) << c.text;
    }
}

TEST(JsonParse, DuplicateNamesFollowTheChosenMode) {
    const std::string text = R"({"b":1,"a":2,"b":3})";
    struct Case {
        Duplicates duplicates;
        bool sort_keys;
        std::string expected;
    };
    // Keep with sorting leaves equal names in their written order, 1 before 3. LastWins puts the
    // last value in the place of the first occurrence, so b stays ahead of a unless sorting is on.
    // Reject reports column 16, the closing quote of the second b.
    const std::vector<Case> cases = {
        {Duplicates::Keep, false, R"(ok {"b":1,"a":2,"b":3})"},
        {Duplicates::Keep, true, R"(ok {"a":2,"b":1,"b":3})"},
        {Duplicates::LastWins, false, R"(ok {"b":3,"a":2})"},
        {Duplicates::LastWins, true, R"(ok {"a":2,"b":3})"},
        {Duplicates::Reject, false, "duplicate field `b` at line 1 column 16"},
    };
    for (const Case& c : cases) {
        ParseOptions options;
        options.duplicates = c.duplicates;
        options.sort_keys = c.sort_keys;
        EXPECT_EQ(outcome(text, options), c.expected) << static_cast<int>(c.duplicates) << c.sort_keys;
    }

    ParseOptions reject;
    reject.duplicates = Duplicates::Reject;
    // Reported past the key and its white space; what follows the key is never read.
    EXPECT_EQ(outcome(R"({"b":1, "b" :})", reject), "duplicate field `b` at line 1 column 12");
    EXPECT_EQ(outcome(R"({"b":1,"b"})", reject), "duplicate field `b` at line 1 column 10");
    // Names are compared within one object, so the b inside a does not clash with the outer b.
    EXPECT_EQ(outcome(R"({"a":{"b":1},"b":2})", reject), R"(ok {"a":{"b":1},"b":2})");

    // Nested objects are sorted too.
    ParseOptions sorted;
    sorted.sort_keys = true;
    // The order follows the bytes of the names: A is 0x41, z is 0x7A, and the escaped name starts
    // with 0xC3 once decoded.
    EXPECT_EQ(outcome(R"([{"z":{"y":1,"x":2},"\u00e9":0,"A":0}])", sorted),
              "ok [{\"A\":0,\"z\":{\"x\":2,\"y\":1},\"\xc3\xa9\":0}]");
}

TEST(JsonParse, DuplicateNamesInLargeObjects) {
    std::string text = "{";
    for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // The loop left a comma at the end, so these two members continue the same object: 42 are
    // written and 41 names are distinct.
    text += R"("k5":"again","k40":40})";

    ParseOptions last;
    last.duplicates = Duplicates::LastWins;
    auto v = parse(text, last);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->as_object().size(), 41u);
    EXPECT_EQ(v->as_object()[5], Member("k5", "again"));
    EXPECT_EQ(*v->find("k40"), Value(40));

    ParseOptions reject;
    reject.duplicates = Duplicates::Reject;
    auto r = parse(text, reject);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "duplicate field `k5`");

    auto kept = parse(text);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->as_object().size(), 42u);
    EXPECT_EQ(*kept->find("k5"), Value(5));  // find answers the first
}

TEST(JsonParse, NestingLimit) {
    EXPECT_TRUE(parse(nested(127)));
    EXPECT_EQ(outcome(nested(128)), "recursion limit exceeded at line 1 column 128");

    std::string objects;
    for (int i = 0; i < 127; ++i) objects += R"({"a":)";
    objects += "1" + std::string(127, '}');
    EXPECT_TRUE(parse(objects));
    // One opening piece of the object text is 5 bytes long. With the added bracket in front, the
    // 127th brace opens level 128 at column 1 + 126 * 5 + 1 = 632.
    EXPECT_EQ(outcome("[" + objects + "]"), "recursion limit exceeded at line 1 column 632");

    ParseOptions shallow;
    shallow.max_depth = 2;
    // Depth falls again when an array closes, so two siblings at level 2 pass under a limit of 2;
    // a third level does not.
    EXPECT_EQ(outcome("[[1],[2]]", shallow), "ok [[1],[2]]");
    EXPECT_EQ(outcome("[[[1]]]", shallow), "recursion limit exceeded at line 1 column 3");
}

TEST(JsonWrite, CompactForms) {
    struct Case {
        Value value;
        std::string expected;
    };
    // A whole double keeps its ".0" so that it reads back as Float, while infinity and NaN, which
    // JSON cannot express, become null. Control characters take the short escape where there is
    // one and the four-digit form otherwise; DEL, the slash and bytes beyond ASCII are written
    // unchanged. Members keep their insertion order.
    const std::vector<Case> cases = {
        {Value(), "null"},
        {Value(true), "true"},
        {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Value::from_signed(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Value(1.0), "1.0"},
        {Value(-0.0), "-0.0"},
        {Value(1e20), "1e20"},
        {Value(std::numeric_limits<double>::infinity()), "null"},
        {Value(std::nan("")), "null"},
        {Value("q\"b\\s\b\f\n\r\t\x01\x1f\x7f/\xc3\xa9"),
         "\"q\\\"b\\\\s\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\xc3\xa9\""},
        {Value(std::string(1, '\0')), R"("\u0000")"},
        {Value(Array{}), "[]"},
        {Value(Object{}), "{}"},
        {object({{"b", Array{1, -2, 2.5, nullptr}}, {"a", object({{"x\ny", "z"}})}}),
         R"({"b":[1,-2,2.5,null],"a":{"x\ny":"z"}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(write_compact(c.value), c.expected) << c.expected;

    std::string out = "prefix:";
    write_compact(Value(Array{1, 2}), out);
    EXPECT_EQ(out, "prefix:[1,2]");
    EXPECT_EQ(quote("a\"\x02"), R"("a\"\u0002")");
}

TEST(JsonWrite, PrettyForms) {
    EXPECT_EQ(write_pretty(Value(5)), "5");
    EXPECT_EQ(write_pretty(Value(Array{})), "[]");
    EXPECT_EQ(write_pretty(Value(Object{})), "{}");
    // Indentation grows by two spaces for each level. Empty arrays and objects stay on one line,
    // and no line break follows the last brace.
    const Value v = object({
        {"name", "a\tb"},
        {"list", Array{1, Value(Array{}), object({{"k", true}})}},
        {"empty", Value(Object{})},
    });
    EXPECT_EQ(write_pretty(v),
              "{\n"
              "  \"name\": \"a\\tb\",\n"
              "  \"list\": [\n"
              "    1,\n"
              "    [],\n"
              "    {\n"
              "      \"k\": true\n"
              "    }\n"
              "  ],\n"
              "  \"empty\": {}\n"
              "}");
}

TEST(JsonWrite, FormatDouble) {
    struct Case {
        double value;
        std::string expected;
    };
    // The notation depends on the exponent, not on the number of digits: 1e15 is written out in
    // full and 1e16 is not; 0.000012345 is written out and 1e-6 is not. The exponent has no plus
    // sign and no padding zero. The literal ending in 993 is already the double ending in 992
    // before format_double sees it.
    const std::vector<Case> cases = {
        {1.5, "1.5"},
        {1.0, "1.0"},
        {1e3, "1000.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e20, "1e20"},
        {1.5e-7, "1.5e-7"},
        {18446744073709551616.0, "1.8446744073709552e19"},
        {1e16, "1e16"},
        {1e15, "1000000000000000.0"},
        {9007199254740993.0, "9007199254740992.0"},
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        {1e-6, "1e-6"},
        {0.1, "0.1"},
        {123.456, "123.456"},
        {-2.5, "-2.5"},
        {-1.5e300, "-1.5e300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_double(c.value), c.expected) << c.expected;
}

TEST(JsonRoundTrip, WrittenTextReadsBackTheSameValue) {
    // The name dup appears twice on purpose: parse keeps duplicates by default, so both members
    // must survive. The numbers include the ends of the integer ranges, a negative zero and the
    // smallest positive double.
    const Value v = object({
        {"u", Value(std::numeric_limits<std::uint64_t>::max())},
        {"i", Value::from_signed(std::numeric_limits<std::int64_t>::min())},
        {"f", Array{0.1, -0.0, 1e300, 5e-324, 1e16, 123.456, 1.0}},
        {"s", "\"\\/\b\f\n\r\t\x01\x7f \xc3\xa9\xf0\x9f\x98\x80"},
        {"nested", Array{Value(Array{}), Value(Object{}), object({{"", nullptr}, {"t", true}, {"f", false}})}},
        {"dup", 1},
        {"dup", 2},
    });
    for (const std::string& text : {write_compact(v), write_pretty(v)}) {
        auto back = parse(text);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, v) << text;
        // Comparing the texts as well would show a changed sign of zero, which equality of doubles
        // does not.
        EXPECT_EQ(write_compact(*back), write_compact(v));
    }
}

TEST(JsonValue, KindsAndAccess) {
    // A non-negative integer becomes Unsigned whether it comes as int, as unsigned or through
    // from_signed, so equal integers compare equal. The kind takes part in equality, which is why
    // 5 and 5.0 differ.
    EXPECT_EQ(Value(5), Value(5u));
    EXPECT_EQ(Value(5).kind(), Value::Kind::Unsigned);
    EXPECT_EQ(Value(-5).kind(), Value::Kind::Signed);
    EXPECT_EQ(Value::from_signed(5).kind(), Value::Kind::Unsigned);
    EXPECT_EQ(Value::from_signed(-5).as_signed(), -5);
    EXPECT_NE(Value(5), Value(5.0));
    EXPECT_TRUE(Value(5.0).is_number());
    EXPECT_FALSE(Value(5.0).is_integer());
    EXPECT_DOUBLE_EQ(Value(-5).as_double(), -5.0);

    Value v;
    v.set("a", 1);
    // set returns a reference to the stored member, so the array replaces "x" in place.
    v.set("b", "x") = Array{true};
    EXPECT_EQ(write_compact(v), R"({"a":1,"b":[true]})");
    ASSERT_NE(v.find("b"), nullptr);
    EXPECT_EQ(v.find("c"), nullptr);
    // find answers null for a value that is not an object, just as for a missing name.
    EXPECT_EQ(Value(1).find("a"), nullptr);
}

TEST(JsonFault, DescribeValues) {
    struct Case {
        Value value;
        std::string expected;
    };
    // Scalars are named with their value, arrays and objects by kind alone. The length 15 is
    // needed because that text holds a zero byte. The literal with the zero-width space is split
    // before e, since e is a hex digit and would be taken into the escape.
    const std::vector<Case> cases = {
        {Value(), "null"},
        {Value(true), "boolean `true`"},
        {Value(false), "boolean `false`"},
        {Value(7), "integer `7`"},
        {Value(-1), "integer `-1`"},
        {Value(1.5), "floating point `1.5`"},
        {Value(1e3), "floating point `1000.0`"},
        {Value(-0.0), "floating point `-0.0`"},
        {Value(18446744073709551616.0), "floating point `1.8446744073709552e19`"},
        {Value("a"), R"(string "a")"},
        {Value(std::string("q\"b\\t\tn\nr\r0\0e\x1b'", 15)), R"(string "q\"b\\t\tn\nr\r0\0e\u{1b}'")"},
        // Non-printable characters: DEL, NEL, no-break space, zero-width space, a
        // combining accent, a private-use character; printable ones stay as they are.
        {Value("\x7f\xc2\x85\xc2\xa0\xe2\x80\x8b" "e\xcc\x81\xee\x80\x80"), R"(string "\u{7f}\u{85}\u{a0}\u{200b}e\u{301}\u{e000}")"},
        {Value("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 /"), "string \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 /\""},
        {Value(Array{1}), "sequence"},
        {Value(Object{}), "map"},
    };
    for (const Case& c : cases) EXPECT_EQ(fault::describe(c.value), c.expected) << c.expected;
}

TEST(JsonFault, MessageForms) {
    EXPECT_EQ(fault::invalid_type("map", "a string"), "invalid type: map, expected a string");
    EXPECT_EQ(fault::invalid_value("integer `-1`", "u64"), "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(fault::missing_field("seen"), "missing field `seen`");
    EXPECT_EQ(fault::duplicate_field("args"), "duplicate field `args`");
    // The wording depends on the number of choices: one alone, two joined by "or", three as a list
    // after "one of".
    EXPECT_EQ(fault::unknown_variant("x", {"a"}), "unknown variant `x`, expected `a`");
    EXPECT_EQ(fault::unknown_variant("x", {"a", "b"}), "unknown variant `x`, expected `a` or `b`");
    EXPECT_EQ(fault::unknown_variant("Editor", {"editor", "reviewer", "viewer"}),
              "unknown variant `Editor`, expected one of `editor`, `reviewer`, `viewer`");

    Error plain;
    plain.message = "invalid type: null, expected a boolean";
    EXPECT_EQ(plain.text(), "invalid type: null, expected a boolean");
}

// A small record reader of the kind built on Reader: {"id":..., "command":{"command":..., "args":...}}.
std::string read_request(std::string_view text) {
    // The call order is begin_object, then next_key until it answers with no key, with the value
    // consumed after each key, and finish at the end. A call may fail, so key has two layers: the
    // outer one holds a fault or an answer, and the inner one is empty when the object has closed.
    // The first fault ends the function at once.
    Reader r(text);
    auto failed = [](const Error& e) { return e.text(); };
    if (auto b = r.begin_object(); !b) return failed(b.error());
    for (;;) {
        auto key = r.next_key();
        if (!key) return failed(key.error());
        if (!*key) break;
        if (**key == "command") {
            if (auto b = r.begin_object(); !b) return failed(b.error());
            bool has_tag = false, has_args = false;
            for (;;) {
                auto inner = r.next_key();
                if (!inner) return failed(inner.error());
                if (!*inner) break;
                if (**inner == "command") {
                    // The check comes before the value is read, so the fault stands right after
                    // the repeated key. In the table row with a space after that key the place is
                    // column 37, and the missing value behind the colon is not noticed.
                    if (has_tag) return r.fail(fault::duplicate_field("command")).text();
                    has_tag = true;
                    auto tag = r.read_string();
                    if (!tag) return failed(tag.error());
                } else if (**inner == "args") {
                    has_args = true;
                    // args is read as a full Value, so depth and escapes are checked; unknown
                    // members are skipped and checked for syntax alone.
                    auto args = r.read_value();
                    if (!args) return failed(args.error());
                } else if (auto s = r.skip_value(); !s) {
                    return failed(s.error());
                }
            }
            // These checks have to wait until the object has closed, since its members may come in
            // any order. The fault therefore carries the place of the inner closing brace, column
            // 40 in the first row of the table. When both members are missing, the tag is the one
            // named.
            if (!has_tag) return r.fail(fault::missing_field("command")).text();
            if (!has_args) return r.fail(fault::missing_field("args")).text();
        } else if (auto s = r.skip_value(); !s) {
            return failed(s.error());
        }
    }
    // Without finish, text after the outer brace would go unnoticed, such as the x in the row that
    // expects trailing characters.
    if (auto f = r.finish(); !f) return failed(f.error());
    return "ok";
}

TEST(JsonReader, RecordReaderFaultsStandWhereReadingStands) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"id":1,"command":{"command":"catch_up"}})", "missing field `args` at line 1 column 40"},
        {R"({"id":1,"command":{"command":"a","args":{"seen":1}}})", "ok"},
        {R"({"command":{"args":[],"x":{"deep":[1,{"y":null}]}}})", "missing field `command` at line 1 column 50"},
        // The repeated key is reported past itself and its white space; the bad value after it is never read.
        {R"({"command":{"command":"a", "command" :}})", "duplicate field `command` at line 1 column 37"},
        {R"({"command":{"command" 5}})", "expected `:` at line 1 column 23"},
        {R"({"command":{"command":"a","args":1}} x)", "trailing characters at line 1 column 38"},
        {R"({"command":{"command":"a","args":1},})", "trailing comma at line 1 column 37"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_request(c.text), c.expected) << c.text;
}

TEST(JsonReader, WalksArraysAndTokens) {
    Reader r(R"( [1, "a", [true, null], -2.5] )");
    // peek names the next token without consuming it, so begin_array still finds the bracket.
    ASSERT_EQ(r.peek().value(), Reader::Token::Array);
    ASSERT_TRUE(r.begin_array());
    ASSERT_TRUE(r.next_element().value());
    ASSERT_EQ(r.peek().value(), Reader::Token::Number);
    EXPECT_EQ(r.read_number()->value(), Value(1));
    ASSERT_TRUE(r.next_element().value());
    EXPECT_EQ(r.peek().value(), Reader::Token::String);
    EXPECT_EQ(r.read_string().value(), "a");
    ASSERT_TRUE(r.next_element().value());
    ASSERT_TRUE(r.begin_array());
    ASSERT_TRUE(r.next_element().value());
    EXPECT_EQ(r.peek().value(), Reader::Token::Bool);
    EXPECT_TRUE(r.read_bool().value());
    ASSERT_TRUE(r.next_element().value());
    EXPECT_EQ(r.peek().value(), Reader::Token::Null);
    EXPECT_TRUE(r.read_null());
    // A false answer also steps past the closing bracket, which is why the next call goes on in
    // the outer array.
    EXPECT_FALSE(r.next_element().value());
    ASSERT_TRUE(r.next_element().value());
    auto n = r.read_number();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->kind, Value::Kind::Float);
    EXPECT_EQ(n->d, -2.5);
    EXPECT_FALSE(r.next_element().value());
    EXPECT_TRUE(r.finish());

    Reader big("18446744073709551616");
    EXPECT_EQ(big.read_number()->value(), Value(18446744073709551616.0));

    Reader empty("  ");
    EXPECT_EQ(empty.peek().error().text(), "EOF while parsing a value at line 1 column 2");
    Reader other("  x");
    EXPECT_EQ(other.peek().error().text(), "expected value at line 1 column 3");
}

// A string read as a view and as a copy: the same text, or the same fault at the same place.
std::string read_both_ways(const std::string& text) {
    // Each way gets its own Reader because reading moves the position. The view may point into
    // scratch, so scratch has to live until the text has been copied out. A disagreement becomes
    // part of the result, where no expected text matches it.
    Reader copy(text), view(text);
    auto a = copy.read_string();
    std::string scratch;
    auto b = view.read_string_view(scratch);
    const std::string as_copy = a ? "ok " + *a : a.error().text();
    const std::string as_view = b ? "ok " + std::string(*b) : b.error().text();
    if (as_copy != as_view) return "copy: " + as_copy + " / view: " + as_view;
    if (a && copy.offset() != view.offset()) return "offsets differ";
    return as_copy;
}

TEST(JsonReader, StringsEndWhereTheirFirstStopStands) {
    // Each kind of stop at every place of the first words, where whole words are scanned at once.
    struct Stop {
        std::string raw;
        std::string decoded;  // or the fault, with its column counted from the stop
        // The loop uses this as a flag, zero or not: nonzero means the fault stands at the stop
        // itself. The column is worked out as before + 2; with three leading letters the stop is
        // at column 5, after the quote and the letters.
        std::size_t column_past = 0;
    };
    const std::vector<Stop> stops = {
        {"\"", ""},
        {"\\n", "\n"},
        {"\\u00e9", "\xc3\xa9"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\x01", "control character (\\u0000-\\u001F) found while parsing a string", 1},
        {"\x1f", "control character (\\u0000-\\u001F) found while parsing a string", 1},
        {"\xff", "invalid unicode code point", 0},
    };
    for (std::size_t before = 0; before < 20; ++before) {
        for (const Stop& stop : stops) {
            // The letters after the stop show that scanning resumes correctly behind it. When the
            // stop is the closing quote, they lie outside the string and read_string leaves them
            // unread.
            const std::string lead(before, 'a'), tail(9, 'b');
            const std::string text = "\"" + lead + stop.raw + tail + "\"";
            std::string expected;
            // Invalid UTF-8 is reported at the closing quote, which is the last byte here, so its
            // column is the length of the text: with before = 0 that is 1 + 1 + 9 + 1 = 12.
            if (stop.raw == "\"") expected = "ok " + lead;
            else if (stop.column_past == 0 && stop.decoded.rfind("invalid", 0) == 0)
                expected = stop.decoded + " at line 1 column " + std::to_string(text.size());
            else if (stop.column_past) expected = stop.decoded + " at line 1 column " + std::to_string(before + 2);
            else expected = "ok " + lead + stop.decoded + tail;
            EXPECT_EQ(read_both_ways(text), expected) << before << " " << stop.decoded;
        }
    }
    EXPECT_EQ(read_both_ways("\"" + std::string(30, 'a')), "EOF while parsing a string at line 1 column 31");
    EXPECT_EQ(read_both_ways(" 5"), "expected value at line 1 column 2");
    EXPECT_EQ(read_both_ways("   "), "EOF while parsing a value at line 1 column 3");
}

TEST(JsonReader, DepthCountsAcrossCallsButNotForSkippedValues) {
    // Two levels opened by hand, a limit of three: [1] fits, [[1]] does not.
    Reader r("[[[1],[[1]]]]", 3);
    ASSERT_TRUE(r.begin_array());
    ASSERT_TRUE(r.next_element().value());
    ASSERT_TRUE(r.begin_array());
    ASSERT_TRUE(r.next_element().value());
    EXPECT_EQ(r.read_value().value(), Value(Array{1}));
    ASSERT_TRUE(r.next_element().value());
    // The second bracket of this value opens level 4 and is refused at column 8, because the two
    // levels opened by hand count towards the limit of 3.
    EXPECT_EQ(r.read_value().error().text(), "recursion limit exceeded at line 1 column 8");

    // Skipped values are only checked for syntax: no depth, escapes or ranges.
    const std::string deep = nested(300);
    // A raw literal does not interpret an escape, so the byte 0xFF is joined in from an ordinary
    // one. The array under b also holds a lone surrogate and a number out of range, each of which
    // parse would refuse.
    const std::string text = R"({"a":)" + deep + R"(,"b":["\uDC00",1e400,")" + "\xff" + R"("],"c":)" + deep + "}";
    // The limit of 1 is used up by the outer object, so the 300 levels under a can be skipped,
    // while the same levels under c are refused by read_value.
    Reader s(text, 1);
    ASSERT_TRUE(s.begin_object());
    ASSERT_EQ(s.next_key().value(), "a");
    EXPECT_TRUE(s.skip_value());
    ASSERT_EQ(s.next_key().value(), "b");
    EXPECT_TRUE(s.skip_value());
    ASSERT_EQ(s.next_key().value(), "c");
    EXPECT_EQ(s.read_value().error().message, "recursion limit exceeded");

    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> faults = {
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[[1]", "EOF while parsing a list at line 1 column 4"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"[nulx]", "expected ident at line 1 column 5"},
        {"01", "invalid number at line 1 column 2"},
        {"[1.]", "invalid number at line 1 column 4"},
    };
    for (const Case& c : faults) {
        Reader f(c.text);
        auto done = f.skip_value();
        ASSERT_FALSE(done) << c.text;
        EXPECT_EQ(done.error().text(), c.expected) << c.text;
    }
}

TEST(JsonReader, ReadValueHonoursOptions) {
    Reader r(R"({"value":{"b":1,"a":2,"b":3}})");
    ASSERT_TRUE(r.begin_object());
    ASSERT_EQ(r.next_key().value(), "value");
    // The options belong to this one read, not to the Reader. Merging leaves b with 3, and sorting
    // puts a in front.
    ParseOptions merged;
    merged.duplicates = Duplicates::LastWins;
    merged.sort_keys = true;
    EXPECT_EQ(write_compact(r.read_value(merged).value()), R"({"a":2,"b":3})");
    EXPECT_FALSE(r.next_key().value());
    EXPECT_TRUE(r.finish());
}

}  // namespace
}  // namespace brevane::json
