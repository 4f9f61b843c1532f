/*
 * Checks the base64 codec in both directions and the exact text of its faults. Decoding runs from
 * a table in which each row holds either the expected bytes or the expected message, so a new rule
 * is one more row. Encoding is compared with fixed texts, and then both functions are chained so
 * that the bytes must come back unchanged. The last test covers the variant that strips white
 * space around the text before it decodes.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevane::base64 {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// An empty error is what marks a row as a success. Rows that expect a fault leave the bytes empty,
// and the loop does not look at them.
struct DecodeCase {
    std::string input;
    std::vector<std::uint8_t> bytes;  // when error is empty
    std::string error;
};

TEST(Base64, DecodeFollowsEveryRule) {
    // Symbol faults come before length faults: "Zm9v=" has five characters yet reports the symbol
    // at offset 4. Otherwise one character beyond whole groups is a length fault, and two or three
    // are a padding fault. In "Zh==", h has the value 33, binary 100001; two bits finish the byte
    // and the other four, 0001, are not zero, so h is refused, while g, 100000, passes.
    const std::vector<DecodeCase> cases = {
        {"", {}, ""},
        {"Zg==", bytes_of("f"), ""},
        {"Zm8=", bytes_of("fo"), ""},
        {"Zm9v", bytes_of("foo"), ""},
        {"Zm9vYmFy", bytes_of("foobar"), ""},
        {"+/+/", {0xFB, 0xFF, 0xBF}, ""},
        // A line break after a whole text is named, though it is not the first character.
        {"Zm9v\n", {}, "Invalid symbol 10, offset 4."},
        {"Zg==\n", {}, "Invalid symbol 10, offset 4."},
        {"Zm9vYmFy\n", {}, "Invalid symbol 10, offset 8."},
        // White space is refused wherever it stands.
        {"Zm9v\nYmFy", {}, "Invalid symbol 10, offset 4."},
        {" Zm9v", {}, "Invalid symbol 32, offset 0."},
        {"Zm9v ", {}, "Invalid symbol 32, offset 4."},
        {"Zm9v\r\n", {}, "Invalid symbol 13, offset 4."},
        // The URL-safe alphabet is not ours.
        {"Zm-v", {}, "Invalid symbol 45, offset 2."},
        {"Zm9v_w==", {}, "Invalid symbol 95, offset 4."},
        {"\xC3\xA9\x41\x41", {}, "Invalid symbol 195, offset 0."},
        // "=" anywhere but the padding of the last group.
        {"=AAA", {}, "Invalid symbol 61, offset 0."},
        {"A===", {}, "Invalid symbol 61, offset 1."},
        {"====", {}, "Invalid symbol 61, offset 0."},
        {"Zg==Zg==", {}, "Invalid symbol 61, offset 2."},
        {"Zm=v", {}, "Invalid symbol 61, offset 2."},
        {"Zm9v=", {}, "Invalid symbol 61, offset 4."},
        {"Zm9v====", {}, "Invalid symbol 61, offset 4."},
        // The first fault from the front wins.
        {"Z-9vYm_y", {}, "Invalid symbol 45, offset 1."},
        {"Z-9vA", {}, "Invalid symbol 45, offset 1."},
        // Length and padding.
        {"Zm9vY", {}, "Invalid input length: 5"},
        {"abcde", {}, "Invalid input length: 5"},
        {"A", {}, "Invalid input length: 1"},
        {"Zg", {}, "Invalid padding"},
        {"Zg=", {}, "Invalid padding"},
        {"Zm8", {}, "Invalid padding"},
        {"Zm9vZm8", {}, "Invalid padding"},
        // Trailing bits that decode to no byte must be zero.
        {"Zh==", {}, "Invalid last symbol 104, offset 1."},
        {"/x==", {}, "Invalid last symbol 120, offset 1."},
        {"Zm9=", {}, "Invalid last symbol 57, offset 2."},
        {"Zm9vZm9=", {}, "Invalid last symbol 57, offset 6."},
        {"/w==", {0xFF}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input: " + c.input);
        auto got = decode(c.input);
        if (c.error.empty()) {
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, c.bytes);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(Base64, EncodePadsToWholeGroups) {
    EXPECT_EQ(encode(std::string_view("")), "");
    EXPECT_EQ(encode(std::string_view("f")), "Zg==");
    EXPECT_EQ(encode(std::string_view("fo")), "Zm8=");
    EXPECT_EQ(encode(std::string_view("foo")), "Zm9v");
    EXPECT_EQ(encode(std::string_view("foobar")), "Zm9vYmFy");
    const std::vector<std::uint8_t> high = {0xFB, 0xFF, 0xBF, 0x00};
    EXPECT_EQ(encode(high), "+/+/AA==");
}

TEST(Base64, RoundTripsEveryShortLength) {
    for (std::size_t len = 0; len <= 6; ++len) {
        for (int fill : {0x00, 0xFF, 0x5A}) {
            std::vector<std::uint8_t> data;
            // With fill 0 the bytes are 0, 37, 74 and so on up to 185, so neighbours differ and a
            // swapped byte would show.
            for (std::size_t i = 0; i < len; ++i) data.push_back(static_cast<std::uint8_t>(fill ^ (i * 37)));
            const std::string text = encode(data);
            // Integer division rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8
            // characters, and 0 bytes give 0.
            EXPECT_EQ(text.size(), (len + 2) / 3 * 4);
            auto back = decode(text);
            ASSERT_TRUE(back.has_value()) << back.error();
            EXPECT_EQ(*back, data) << "length " << len;
        }
    }
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    EXPECT_EQ(decode(encode(all)).value(), all);
}

TEST(Base64, DecodeTrimmedRemovesUnicodeSpaceAroundOnly) {
    EXPECT_EQ(decode_trimmed(" \t\r\nZm9v\n").value(), bytes_of("foo"));
    EXPECT_EQ(decode_trimmed("\xE3\x80\x80Zm9v\xC2\xA0").value(), bytes_of("foo"));  // U+3000, U+00A0
    EXPECT_EQ(decode_trimmed("   ").value(), bytes_of(""));
    // Offsets count from the trimmed text: the inner space is at index 5 of the input but is
    // reported at 4.
    EXPECT_EQ(decode_trimmed(" Zm9v YmFy ").error(), "Invalid symbol 32, offset 4.");
}

}  // namespace
}  // namespace brevane::base64
