#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevane::text {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string input, expected;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", "", true},
        {"plain ascii", "plain ascii", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // é € emoji
        {"\xEF\xBF\xBD", R, true},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        // Overlong forms: the lead byte is never valid, or the second byte is out of its range.
        {"\xC0\xAF", R + R, false},
        {"\xC1\xBF", R + R, false},
        {"\xE0\x80\xAF", R + R + R, false},
        {"\xF0\x80\x80\xAF", R + R + R + R, false},
        // Surrogates encoded directly.
        {"\xED\xA0\x80", R + R + R, false},
        {"a\xED\xBF\xBFz", "a" + R + R + R + "z", false},
        // Above U+10FFFF and never-valid bytes.
        {"\xF4\x90\x80\x80", R + R + R + R, false},
        {"\xF5\x80", R + R, false},
        {"\xFF\xFE", R + R, false},
        // Stray continuation bytes, one replacement each.
        {"\x80\xBF", R + R, false},
        // Truncated sequences: the started prefix is one subpart.
        {"\xE2\x82", R, false},
        {"\xF0\x9F\x98", R, false},
        {"\xF0\x9F\x98" "A", R + "A", false},
        {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC", false},
        {"\xC3", R, false},
        {"x\xC3 y", "x" + R + " y", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(lossy_utf8(c.input), c.expected);
        EXPECT_EQ(is_valid_utf8(c.input), c.valid);
    }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string input, expected;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"   ", ""},
        {" \t\r\n\v\fword\n", "word"},
        {"\xE3\x80\x80word\xE3\x80\x80", "word"},                  // U+3000 ideographic space
        {"\xC2\xA0word\xC2\x85", "word"},                          // U+00A0, U+0085
        {"\xE2\x80\xA8word\xE2\x80\xA9", "word"},                  // U+2028, U+2029
        {"\xE2\x80\x83\xE1\x9A\x80word", "word"},                  // U+2003, U+1680
        {"two  words", "two  words"},                              // inner space stays
        {" a\xE3\x80\x80" "b ", "a\xE3\x80\x80" "b"},
        {"\xE2\x80\x8Bword\xE2\x80\x8B", "\xE2\x80\x8Bword\xE2\x80\x8B"},  // U+200B is not White_Space
        {"\xEF\xBB\xBFword", "\xEF\xBB\xBFword"},                  // nor the byte-order mark
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(trim(c.input), c.expected);
    }
}

TEST(Text, ToLowerUsesFullRootLocaleMapping) {
    EXPECT_EQ(to_lower("\xC3\x80" "B"), "\xC3\xA0" "b");          // "ÀB" -> "àb"
    EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");                  // "İ" -> "i" + U+0307
    EXPECT_EQ(to_lower("I"), "i");                                  // no Turkish dotless i
    EXPECT_EQ(to_lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // final sigma
    EXPECT_EQ(to_lower("MiXeD 123 \xE2\x82\xAC"), "mixed 123 \xE2\x82\xAC");
    EXPECT_EQ(to_lower(std::string(1000, 'A')), std::string(1000, 'a'));
    EXPECT_EQ(to_lower("A\xFF" "B"), "a" + R + "b");
}

TEST(Text, IsAlphanumericCoversLettersAndAllNumbers) {
    for (char32_t c : {U'a', U'Z', U'0', U'9', U'\u00E9', U'\u4E2D', U'\u0663' /* Arabic-Indic 3 */,
                       U'\u2167' /* Roman numeral eight, Nl */, U'\u00B2' /* superscript two, No */,
                       U'\u00BD' /* one half, No */, U'\u0345' /* combining ypogegrammeni: Alphabetic */}) {
        EXPECT_TRUE(is_alphanumeric(c)) << static_cast<std::uint32_t>(c);
    }
    for (char32_t c : {U' ', U'_', U'-', U'.', U'\u00A0', U'\u0301' /* combining acute */, U'\U0001F600',
                       U'\u2028', char32_t{0x110000}}) {
        EXPECT_FALSE(is_alphanumeric(c)) << static_cast<std::uint32_t>(c);
    }
}

TEST(Text, EqualIgnoringAsciiCaseFoldsOnlyAsciiLetters) {
    struct Case { std::string_view a, b; bool same; };
    const Case cases[] = {
        {"Ann", "aNN", true}, {"", "", true}, {"a-1_Z", "A-1_z", true},
        {"ann", "ann ", false},              // lengths in bytes
        {"\u00C9", "\u00E9", false},        // non-ASCII letters stay as they are
        {"@", "`", false}, {"[", "{", false}, // neighbours of the letter ranges
    };
    for (const auto& c : cases) EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(Text, SplitLinesAtLineFeeds) {
    struct Case {
        std::string input;
        std::vector<std::string_view> lines;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\ntwo", {"one", "two"}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"\n", {""}},
        {"a\n\nb\n\n", {"a", "", "b", ""}},
        {"a\rb\n", {"a\rb"}},
        {"end\r", {"end\r"}},
        {"\r\n\r\n", {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(split_lines(c.input), c.lines);
    }
}

}  // namespace
}  // namespace brevane::text

namespace brevane::text {
namespace {

TEST(Text, PathTextKeepsEveryByteAndIsValidUtf8) {
    const std::string cases[] = {
        "/home/a/plain.pdf",
        "/home/a/r\xe9sum\xe9.pdf",  // Latin-1
        "/tmp/\xff.pdf",
        "/tmp/\xc3\xa9t\xc3\xa9.pdf",  // UTF-8 stays as it is
        "/tmp/\xed\xa0\x80.pdf",       // an encoded surrogate
        "/tmp/\xf4\x8f\xbf\xbf.pdf",   // the escape range itself, spelled out in a name
        std::string("\x80\xbf\xfe", 3),
    };
    for (const auto& bytes : cases) {
        const std::string shown = path_text(bytes);
        EXPECT_TRUE(is_valid_utf8(shown)) << bytes;
        EXPECT_EQ(path_bytes(shown), bytes);
    }
    EXPECT_EQ(path_text("/tmp/\xc3\xa9t\xc3\xa9.pdf"), "/tmp/\xc3\xa9t\xc3\xa9.pdf");
    EXPECT_EQ(path_text("\xff"), "\U0010FFFF");
    EXPECT_EQ(path_text("\x80"), "\U0010FF80");
}

}  // namespace
}  // namespace brevane::text
