/*
 * Checks how the JSON payload of a command becomes typed arguments, and how an answer with binary
 * parts becomes JSON again. Args::parse takes the payload whole; get<T> then reads one key and
 * gives either the value or a complete refusal text, which the tests compare with the expected
 * wording. Two helpers run tables of cases through that pair of calls. The part tests pass a
 * vector of byte blocks beside the payload, and a block can be read through one argument only.
 */
#include "src/shell/args.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/base64.hpp"

namespace brevane::shell {
namespace {

// Gives the refusal text for one key, with T as the type the command would ask for. An empty
// string means that the payload did not parse or the value was accepted; either one is also
// recorded as a failure.
template <class T>
std::string fault_of(std::string_view command, std::string_view payload, std::string_view key) {
    auto args = Args::parse(command, payload);
    EXPECT_TRUE(args.has_value()) << payload;
    if (!args) return "";
    auto v = args->get<T>(key);
    EXPECT_FALSE(v.has_value()) << payload;
    return v ? "" : v.error();
}

// A payload that is an array or a string has no keys, so it reads like an object without the key.
// A null under the key is different: the key is there, and null is a wrong type for a string.
TEST(Args, RefusalTexts) {
    struct Case {
        std::string payload;
        std::string expected;
    };
    const std::string prefix = "invalid args `path` for command `read_pdf_file`: ";
    const Case cases[] = {
        {"{}", prefix + "command read_pdf_file missing required key path"},
        {"[1]", prefix + "command read_pdf_file missing required key path"},
        {"\"path\"", prefix + "command read_pdf_file missing required key path"},
        {R"({"path":null})", prefix + "invalid type: null, expected a string"},
        {R"({"path":5})", prefix + "invalid type: integer `5`, expected a string"},
        {R"({"path":-5})", prefix + "invalid type: integer `-5`, expected a string"},
        {R"({"path":[]})", prefix + "invalid type: sequence, expected a string"},
        {R"({"path":{"a":1}})", prefix + "invalid type: map, expected a string"},
        {R"({"path":true})", prefix + "invalid type: boolean `true`, expected a string"},
        {R"({"path":1.5})", prefix + "invalid type: floating point `1.5`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(fault_of<std::string>("read_pdf_file", c.payload, "path"), c.expected);
}

// The value is raw JSON text: 1.0 and 1e3 reach the parser as written, and a string needs its own
// quotes.
struct RangeCase {
    std::string value;
    std::string inner;  // empty: accepted
};

// Runs each case as a payload with one key: width and -1 give {"width":-1}. An accepted case is
// checked for success, not for the value read. A failed ASSERT leaves this function only, so the
// caller goes on to its next integer type.
template <class T>
void check_ranges(std::string_view command, std::string_view key, const std::vector<RangeCase>& cases) {
    for (const auto& c : cases) {
        const std::string payload = "{\"" + std::string(key) + "\":" + c.value + "}";
        auto args = Args::parse(command, payload);
        ASSERT_TRUE(args);
        auto v = args->get<T>(key);
        if (c.inner.empty()) {
            EXPECT_TRUE(v) << c.value;
        } else {
            ASSERT_FALSE(v) << c.value;
            EXPECT_EQ(v.error(), "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                                     "`: " + c.inner);
        }
    }
}

// The cases sit at or just past the limits of each type. A whole number out of range is an invalid
// value, while 1.0 is an invalid type although it is whole. The text is made from the parsed
// number, which is why 1e3 comes back as 1000.0.
TEST(Args, IntegerRanges) {
    check_ranges<std::uint32_t>("run_ocr", "width",
                                {
                                    {"0", ""},
                                    {"4294967295", ""},
                                    {"4294967296", "invalid value: integer `4294967296`, expected u32"},
                                    {"-1", "invalid value: integer `-1`, expected u32"},
                                    {"1.0", "invalid type: floating point `1.0`, expected u32"},
                                    {"1e3", "invalid type: floating point `1000.0`, expected u32"},
                                    {"\"7\"", "invalid type: string \"7\", expected u32"},
                                });
    // 18446744073709551616 is 2^64, one past the largest unsigned 64-bit integer, so it is read as
    // a floating point number and refused for its type, not its range.
    check_ranges<std::int32_t>(
        "rotate_pdf_page", "degrees",
        {
            {"-2147483648", ""},
            {"2147483647", ""},
            {"2147483648", "invalid value: integer `2147483648`, expected i32"},
            {"-2147483649", "invalid value: integer `-2147483649`, expected i32"},
            {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected i32"},
        });
    // 9223372036854775808 is 2^63: too large for i64, but it still fits an unsigned 64-bit
    // integer, so it is refused as a value.
    check_ranges<std::int64_t>("share_remove_person", "id",
                               {
                                   {"9223372036854775807", ""},
                                   {"-9223372036854775808", ""},
                                   {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
                               });
}

// The text names the faulty element's value and not its place: in [0,-1] the 0 passes and -1 is
// reported.
TEST(Args, ByteArrays) {
    struct Case {
        std::string value;
        std::string inner;
    };
    const Case cases[] = {
        {"[256]", "invalid value: integer `256`, expected u8"},
        {"[0,-1]", "invalid value: integer `-1`, expected u8"},
        {"[1.5]", "invalid type: floating point `1.5`, expected u8"},
        {"[\"a\"]", "invalid type: string \"a\", expected u8"},
        {"[[1]]", "invalid type: sequence, expected u8"},
        {"\"AAEC\"", "invalid type: string \"AAEC\", expected a sequence"},
        {"null", "invalid type: null, expected a sequence"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fault_of<Bytes>("get_pdf_info", "{\"data\":" + c.value + "}", "data"),
                  "invalid args `data` for command `get_pdf_info`: " + c.inner);
    }
    auto args = Args::parse("get_pdf_info", R"({"data":[ 0 , 1,255 ,37 ]})");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args->get<Bytes>("data"), (Bytes{0, 1, 255, 37}));
    args = Args::parse("get_pdf_info", R"({"data":[]})");
    // An empty array is a valid argument of no bytes, not a missing one.
    EXPECT_EQ(*args->get<Bytes>("data"), Bytes{});

    // The fault lies in the second inner array but is reported under the outer key.
    EXPECT_EQ(fault_of<std::vector<Bytes>>("merge_pdfs", R"({"pdfDataList":[[1],[2,300]]})", "pdfDataList"),
              "invalid args `pdfDataList` for command `merge_pdfs`: invalid value: integer `300`, expected u8");
}

// A missing key and a null both count as no value given. get still succeeds then, so there are two
// layers to test: v says whether the argument was readable, *v whether there was anything in it.
TEST(Args, OptionalArguments) {
    for (std::string payload : {"{}", R"({"currentFolder":null})"}) {
        auto args = Args::parse("open_pdf_dialog", payload);
        ASSERT_TRUE(args);
        auto v = args->get<std::optional<std::string>>("currentFolder");
        ASSERT_TRUE(v) << payload;
        EXPECT_FALSE(v->has_value()) << payload;
    }
    auto args = Args::parse("open_pdf_dialog", R"({"currentFolder":"/home"})");
    EXPECT_EQ(**args->get<std::optional<std::string>>("currentFolder"), "/home");
    // Optional covers absence, not a wrong type.
    EXPECT_EQ(fault_of<std::optional<std::string>>("open_pdf_dialog", R"({"currentFolder":3})", "currentFolder"),
              "invalid args `currentFolder` for command `open_pdf_dialog`: invalid type: integer `3`, expected a string");
}

// A wrong length, a value that is no array and a bad element each have their own text; [1,-2] has
// the right length and fails on its element.
TEST(Args, FixedArrays) {
    struct Case {
        std::string value;
        std::string inner;
    };
    const Case cases[] = {
        {"[1,2,3]", "invalid length 3, expected a tuple of size 2"},
        {"[1]", "invalid length 1, expected a tuple of size 2"},
        {"5", "invalid type: integer `5`, expected a tuple of size 2"},
        {"[1,-2]", "invalid value: integer `-2`, expected u32"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fault_of<std::optional<PairU32>>("edit_page_marks", "{\"streamId\":" + c.value + "}", "streamId"),
                  "invalid args `streamId` for command `edit_page_marks`: " + c.inner);
    }
    auto args = Args::parse("edit_page_marks", R"({"streamId":[12,0]})");
    EXPECT_EQ(**args->get<std::optional<PairU32>>("streamId"), (PairU32{12, 0}));

    args = Args::parse("copy_marks_to_page", R"({"offset":[1,0,0,1,2.5,-3]})");
    auto m = args->get<std::array<double, 6>>("offset");
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)[4], 2.5);
    using Box = std::array<double, 4>;
    // The text calls a std::array an array of length 4, while the pair types are a tuple of size
    // 2.
    EXPECT_EQ(fault_of<Box>("replace_page_image", R"({"bbox":[1,2,3]})", "bbox"),
              "invalid args `bbox` for command `replace_page_image`: invalid length 3, expected an array of length 4");
    EXPECT_EQ(fault_of<std::vector<Pair>>("copy_marks_to_page", R"({"marks":[[1,2],[3]]})", "marks"),
              "invalid args `marks` for command `copy_marks_to_page`: invalid length 1, expected a tuple of size 2");
}

TEST(Args, KeysAndPayloadForms) {
    // A later repeat stands; keys nobody reads are ignored.
    auto args = Args::parse("read_pdf_file", R"({"path":"a","extra":{"deep":[1,2]},"path":"b"})");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args->get<std::string>("path"), "b");

    // A bytes payload has no keys.
    auto raw = Args::parse("read_pdf_file", std::nullopt);
    // Parsing accepts a bytes payload; the refusal comes when a key is asked for.
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->get<std::string>("path").error(),
              "invalid args `path` for command `read_pdf_file`: command read_pdf_file expected a value for key path "
              "but the IPC call used a bytes payload");

    // Text that is not JSON at all is refused whole.
    for (std::string bad : {"", "{", "{\"path\":}", "{} x", "nul"}) {
        // In "{} x" a complete object comes first: text left over after the value spoils the
        // payload too.
        EXPECT_FALSE(Args::parse("read_pdf_file", bad)) << bad;
    }

    // Records see each name once, sorted.
    args = Args::parse("share_execute", R"({"command":{"b":1,"a":2,"b":3}})");
    auto v = args->get<json::Value>("command");
    ASSERT_TRUE(v);
    EXPECT_EQ(json::write_compact(*v), R"({"a":2,"b":3})");
}

// Two outcomes pass: parse refuses the text, or get reports the recursion limit. What the test
// rules out is a crash from 100000 levels of nesting.
TEST(Args, DeepNestingIsRefusedNotFatal) {
    std::string deep = "{\"path\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    auto args = Args::parse("read_pdf_file", deep);
    if (args) {
        auto v = args->get<json::Value>("path");
        ASSERT_FALSE(v);
        EXPECT_NE(v.error().find("recursion limit exceeded"), std::string::npos);
    }
}

}  // namespace
}  // namespace brevane::shell

namespace brevane::shell {
namespace {

// Binary parts are moved out to the arguments that name them; Base64 and number arrays
// from JSON-only callers still read as before.
TEST(ArgsParts, BytesArgumentsReadPartsTextAndNumbers) {
    // The payload below names each block once by its index: 0 for doc, the empty block 1 for none,
    // and 2 and 3 inside list.
    std::vector<Bytes> parts = {{1, 2, 3}, {}, {9}, {7, 7}};
    const std::string payload =
        R"({"doc":{"$part":0},"none":{"$part":1},"list":[{"$part":2},[4,5],{"$part":3}],"b64":"AAE=","arr":[6]})";
    auto args = Args::parse("c", payload, &parts);
    ASSERT_TRUE(args);
    EXPECT_EQ(*args->get<Bytes>("doc"), (Bytes{1, 2, 3}));
    // Base64Bytes can come from a part or from text still to be decoded, and its text member tells
    // which. take is called on a moved value, so read text before it.
    auto none = args->get<Base64Bytes>("none");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->text);
    EXPECT_EQ(*std::move(*none).take(base64::decode), Bytes{});
    EXPECT_EQ(*args->get<std::vector<Bytes>>("list"), (std::vector<Bytes>{{9}, {4, 5}, {7, 7}}));
    auto text = args->get<Base64Bytes>("b64");
    // "AAE=" is still text here, and take runs the decoder on it to give 0 and 1.
    ASSERT_TRUE(text);
    EXPECT_EQ(*std::move(*text).take(base64::decode), (Bytes{0, 1}));
    EXPECT_EQ(*args->get<Bytes>("arr"), Bytes{6});
}

TEST(ArgsParts, RefusesPartsThatAreNotThereOrNamedTwice) {
    const std::string prefix = "invalid args `data` for command `c`: ";
    struct Case {
        std::string payload;
        std::string inner;
    };
    // Index 2 is well formed but past the single part there is. A negative index, an extra key and
    // a wrong key name share one text, since none of them has the form of a marker.
    const std::vector<Case> cases = {
        {R"({"data":{"$part":2}})", "the call has no binary part 2 (it has 1)"},
        {R"({"data":{"$part":-1}})", R"(a binary part is named as {"$part": its index}, not map)"},
        {R"({"data":{"$part":0,"x":1}})", R"(a binary part is named as {"$part": its index}, not map)"},
        {R"({"data":{"part":0}})", R"(a binary part is named as {"$part": its index}, not map)"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, since a read can move the bytes out.
        std::vector<Bytes> parts = {{1}};
        auto args = Args::parse("c", c.payload, &parts);
        ASSERT_TRUE(args);
        auto v = args->get<Bytes>("data");
        ASSERT_FALSE(v) << c.payload;
        EXPECT_EQ(v.error().substr(0, prefix.size()), prefix);
        // Compares the start of the inner text and leaves open what follows it.
        EXPECT_EQ(v.error().substr(prefix.size()).substr(0, c.inner.size()), c.inner) << v.error();
    }
    std::vector<Bytes> parts = {{1}};
    // Parsing does not object to the double use; the fault shows when the second argument is read.
    auto args = Args::parse("c", R"({"a":{"$part":0},"b":{"$part":0}})", &parts);
    ASSERT_TRUE(args);
    EXPECT_TRUE(args->get<Bytes>("a"));
    auto twice = args->get<Bytes>("b");
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().find("binary part 0 is named twice"), std::string::npos);

    // Without parts an object is the type fault it always was.
    auto plain = Args::parse("c", R"({"data":{"$part":0}})");
    // The wording follows the type asked for: Bytes wants a sequence, Base64Bytes a string.
    EXPECT_EQ(plain->get<Bytes>("data").error(), "invalid args `data` for command `c`: invalid type: map, expected a sequence");
    EXPECT_EQ(plain->get<Base64Bytes>("data").error(), "invalid args `data` for command `c`: invalid type: map, expected a string");
}

TEST(AnswerParts, JsonCallersGetEachPartInItsOlderForm) {
    PartsWriter w;
    // What add returns is pasted where the value belongs. By default a part becomes a number array
    // for JSON callers; with Legacy::Base64 it becomes a string, so a, b, c give YWJj.
    std::string text = "{\"name\":\"{\\\"$part\\\":0}\",\"data\":" + w.add({0, 1, 255}) +
                       ",\"pdf\":" + w.add({'a', 'b', 'c'}, Answer::Legacy::Base64) + ",\"empty\":" + w.add({}) + "}";
    Answer a = std::move(w).finish(text);
    // An object that contains parts does not count as one part; the bare bytes below do.
    EXPECT_FALSE(a.is_one_part());
    // The marker-like text inside a string stays: there its quotes are escaped.
    EXPECT_EQ(a.as_json(), R"({"name":"{\"$part\":0}","data":[0,1,255],"pdf":"YWJj","empty":[]})");
    auto one = answer_bytes(std::vector<std::uint8_t>{5});
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->is_one_part());
    EXPECT_EQ(one->as_json(), "[5]");
}

}  // namespace
}  // namespace brevane::shell
