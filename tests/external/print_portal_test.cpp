// The print portal commands against the real xdg-desktop-portal on a private bus, with
// our Print backend reading each document through its descriptor.
#include "base/base64.hpp"
#include "src/external/print_portal.hpp"
#include "tests/external/device_table.hpp"
#include "tests/support/print_portal_harness.hpp"

namespace brevane::external::testing {
namespace {

// The loop variable is unsigned so that bytes from 0x80 up don't become negative indexes: 0xff
// gives 15 and 15, printed "ff".
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

const std::string kDocument = std::string("%PDF-1.7\n% printed \x00\xff\x80 bytes\n%%EOF\n", 37);

// Each test gets its own portal and starts with no print session held. If the portal can't start,
// the test is skipped with the reason instead of failing.
class PrintPortal : public DeviceTable {
protected:
    void SetUp() override {
        DeviceTable::SetUp();
        // The prepared session outlives a single command, so one left by an earlier test is
        // dropped here. TearDown drops it again while the portal is still running.
        cancel_print_portal();
        std::string why = portal.start(root() / "portal", with_print());
        if (!why.empty()) GTEST_SKIP() << why;
    }
    void TearDown() override {
        cancel_print_portal();
        portal.stop();
        DeviceTable::TearDown();
    }
    // Decides whether the portal is started with a Print backend. SetUp runs after construction,
    // so a derived fixture's override takes effect.
    virtual bool with_print() const { return true; }

    // The backend's records of one kind, parsed.
    std::vector<json::Value> requests(const std::string& method) {
        std::vector<json::Value> out;
        for (const auto& line : portal.take_requests()) {
            auto v = json::parse(line);
            EXPECT_TRUE(v.has_value()) << line;
            if (v && v->find("method")->as_string() == method) out.push_back(*v);
        }
        return out;
    }
    // Gives the value as compact JSON, so strings keep their quotes: an empty parent is "\"\"" and
    // a numeric token is plain 7. The key must be present, because the result of find is
    // dereferenced unchecked.
    static std::string field(const json::Value& v, std::string_view key) { return json::write_compact(*v.find(key)); }

    brevane::testing::PrintPortalHarness portal;
};

// Follows one session from dialog to printing. The token 7 from the preparation must come back in
// the Print options, and "4,0-2" must reach the caller as pages 1,2,3,5.
TEST_F(PrintPortal, PrepareThenFinishWithTheChosenPages) {
    portal.answer(R"({"prepare": {"response": 0, "token": 7,
                      "settings": {"print-pages": "ranges", "page-ranges": "4,0-2", "page-set": "all"}}})");
    EXPECT_EQ(call("prepare_print_portal", "{}", "x11:1a2b"), R"({"cancelled":false,"fallback":false,"pages":[1,2,3,5],"unavailable":false})");
    EXPECT_TRUE(print_session_held());
    auto prepared = requests("PreparePrint");
    ASSERT_EQ(prepared.size(), 1u);
    // The window handle was given without a prefix, and the portal receives it with 0x added.
    EXPECT_EQ(field(prepared[0], "parent"), "\"x11:0x1a2b\"");
    EXPECT_EQ(field(prepared[0], "title"), "\"Print Document\"");
    EXPECT_EQ(field(prepared[0], "settings"), "{}");
    EXPECT_EQ(field(prepared[0], "page_setup"), "{}");
    EXPECT_EQ(field(*prepared[0].find("options"), "modal"), "true");

    // A final line feed is forgiven here.
    EXPECT_EQ(call("finish_print_portal", R"({"data":")" + base64::encode(kDocument) + R"(\n"})"), "null");
    EXPECT_FALSE(print_session_held());
    auto printed = requests("Print");
    ASSERT_EQ(printed.size(), 1u);
    // Compared as hex because the document holds a zero byte and bytes that aren't valid UTF-8.
    EXPECT_EQ(printed[0].find("document_hex")->as_string(), hex(kDocument));
    EXPECT_EQ(field(printed[0], "parent"), "\"\"");
    EXPECT_EQ(field(printed[0], "title"), "\"Print Document\"");
    EXPECT_EQ(field(*printed[0].find("options"), "token"), "7");
    EXPECT_EQ(field(*printed[0].find("options"), "modal"), "true");
    EXPECT_TRUE(leftovers().empty());

    // Finishing used the session up, so a second finish is refused. In these answers, a leading
    // "!" marks an error.
    EXPECT_EQ(call("finish_print_portal", R"({"data":"JVBERg=="})"), "!\"No prepared print session\"");
}

// Pages are null when the dialog chose all of them, even though page-ranges is filled in. A
// response without a token still leaves a session that can be finished, and Print then receives
// token 0.
TEST_F(PrintPortal, AllPagesWithoutAToken) {
    portal.answer(R"({"prepare": {"response": 0, "settings": {"print-pages": "all", "page-ranges": "0-1"}}})");
    EXPECT_EQ(call("prepare_print_portal", "{}"), R"({"cancelled":false,"fallback":false,"pages":null,"unavailable":false})");
    auto prepared = requests("PreparePrint");
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(field(prepared[0], "parent"), "\"\"");
    EXPECT_EQ(call("finish_print_portal", R"({"data":")" + base64::encode(kDocument) + R"("})"), "null");
    auto printed = requests("Print");
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(field(*printed[0].find("options"), "token"), "0");
}

TEST_F(PrintPortal, CancelledDialogsHoldNothing) {
    // Both non-zero responses count as cancelled, not as errors or as a reason to fall back.
    for (int response : {1, 2}) {
        portal.answer(R"({"prepare": {"response": 0, "token": 3}})");
        // A successful preparation comes first in each round; without a held session, the check
        // after the cancelled one would prove nothing.
        ASSERT_EQ(call("prepare_print_portal", "{}"), R"({"cancelled":false,"fallback":false,"pages":null,"unavailable":false})");
        ASSERT_TRUE(print_session_held());
        // A second preparation drops the first before it asks again.
        portal.answer(R"({"prepare": {"response": )" + std::to_string(response) + "}}");
        EXPECT_EQ(call("prepare_print_portal", "{}"), R"({"cancelled":true,"fallback":false,"pages":null,"unavailable":false})");
        EXPECT_FALSE(print_session_held());
    }
    portal.answer(R"({"prepare": {"response": 0}})");
    // The first 19 characters are exactly {"cancelled":false, so this checks that one member and
    // leaves the rest open.
    ASSERT_EQ(call("prepare_print_portal", "{}").substr(0, 19), R"({"cancelled":false,)");
    EXPECT_EQ(call("cancel_print_portal", "{}"), "null");
    EXPECT_FALSE(print_session_held());
    // Cancelling with no session held succeeds too, so callers needn't check first.
    EXPECT_EQ(call("cancel_print_portal", "{}"), "null");
    EXPECT_EQ(call("finish_print_portal", R"({"data":"JVBERg=="})"), "!\"No prepared print session\"");
}

// A failed decode still consumes the session: the next call sends valid base64 and is told that
// nothing is prepared. The backend sees no Print request from either call.
TEST_F(PrintPortal, BadDataUsesTheSessionUp) {
    portal.answer(R"({"prepare": {"response": 0}})");
    ASSERT_EQ(call("prepare_print_portal", "{}").substr(0, 19), R"({"cancelled":false,)");
    std::string got = call("finish_print_portal", R"({"data":"not base64!"})");
    EXPECT_EQ(got.rfind("!\"Failed to decode data: ", 0), 0u) << got;
    EXPECT_EQ(call("finish_print_portal", R"({"data":"JVBERg=="})"), "!\"No prepared print session\"");
    EXPECT_TRUE(requests("Print").empty());
}

// Prints without a preparation, so the token is 0. The handle is normalised on the way: 0x00ABC
// loses its leading zeros and becomes lower-case 0xabc.
TEST_F(PrintPortal, PrintInOneStep) {
    portal.answer(R"({"print": {"response": 1}})");
    // The dialog was cancelled: no failure.
    EXPECT_EQ(call("print_pdf_portal", R"({"data":")" + base64::encode(kDocument) + R"("})", "x11:0x00ABC"), "null");
    auto printed = requests("Print");
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].find("document_hex")->as_string(), hex(kDocument));
    EXPECT_EQ(field(printed[0], "parent"), "\"x11:0xabc\"");
    EXPECT_EQ(field(*printed[0].find("options"), "token"), "0");
    EXPECT_TRUE(leftovers().empty());

    // Unlike finish_print_portal, this command refuses a line feed after the base64 text, and it
    // does so before a request reaches the backend.
    std::string got = call("print_pdf_portal", R"({"data":")" + base64::encode(kDocument) + R"(\n"})");
    EXPECT_EQ(got.rfind("!\"Failed to decode data: ", 0), 0u) << got;
    EXPECT_TRUE(requests("Print").empty());
}

// The two commands differ when the portal is gone: preparing succeeds and tells the caller to fall
// back, while printing in one step returns an error.
TEST_F(PrintPortal, FallbackWithoutThePortal) {
    portal.stop_portal();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call("prepare_print_portal", "{}"), R"({"cancelled":false,"fallback":true,"pages":null,"unavailable":true})");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Brevane: prepared-print unavailable, using fallback: ", 0), 0u) << err;
    // One line feed means the warning is a single line, whatever text the underlying error brings.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(print_session_held());
    std::string got = call("print_pdf_portal", R"({"data":"JVBERg=="})");
    EXPECT_EQ(got.rfind("!\"Failed to create print proxy: ", 0), 0u) << got;
    EXPECT_TRUE(leftovers().empty());

    // No session bus at all.
    portal.use_bus("unix:path=" + (root() / "no-bus").string());
    ::testing::internal::CaptureStderr();
    // The bus address names a socket path inside the test's own directory, so connecting fails.
    // The caller gets the same answer as when only the portal is missing.
    EXPECT_EQ(call("prepare_print_portal", "{}"), R"({"cancelled":false,"fallback":true,"pages":null,"unavailable":true})");
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Brevane: prepared-print unavailable, using fallback: ", 0), 0u) << err;
}

// Runs the same fixture with the portal up but no Print backend behind it.
class PortalWithoutPrint : public PrintPortal {
protected:
    bool with_print() const override { return false; }
};

// A portal that can't print is reported just like an absent one, and no session is left behind.
TEST_F(PortalWithoutPrint, FallsBack) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call("prepare_print_portal", "{}"), R"({"cancelled":false,"fallback":true,"pages":null,"unavailable":true})");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Brevane: prepared-print unavailable, using fallback: ", 0), 0u) << err;
    EXPECT_FALSE(print_session_held());
}

// A portal request's object path is built from the caller's unique bus name and a token, so it can
// be worked out before the call. The leading colon is dropped and dots become underscores: ":1.42"
// turns into "1_42".
TEST(PrintRequestPath, FromTheUniqueName) {
    EXPECT_EQ(request_path(":1.42", "brevane_0123"), "/org/freedesktop/portal/desktop/request/1_42/brevane_0123");
    // Both leading colons go, not just the first.
    EXPECT_EQ(request_sender_part("::1.2.3"), "1_2_3");
}

}  // namespace
}  // namespace brevane::external::testing
