// The scanner commands against SANE's test backend, through a private configuration.
#include <algorithm>
#include <fstream>

#include "base/process.hpp"
#include "src/external/scanner.hpp"
#include "src/shell/diagnostics.hpp"
#include "tests/external/device_table.hpp"
#include "tests/support/sane_test_scanner.hpp"

namespace brevane::external::testing {
namespace {

// Runs the scanner commands against SANE's virtual test devices, and against fake scanimage
// scripts where a fixed output is needed. Each test compares the command's answer, where a leading
// ! marks a refusal, and often the lines it left in the diagnostics log. read_status makes the
// virtual device fail or recover, and the retry hook replaces the pause before a second attempt,
// so tests can count the pauses or change the device in between. The deadline cap and the hook
// outlive a single test, so TearDown resets both.
class Scanner : public DeviceTable {
protected:
    void SetUp() override {
        DeviceTable::SetUp();
        std::string why = sane.start(root() / "sane");
        if (!why.empty()) GTEST_SKIP() << why;
        // SANE's test device set to fail now and then deadlocks scanimage between its own
        // two threads; the deadline then ends the run instead of the suite waiting minutes.
        process::set_deadline_cap_for_testing(std::chrono::seconds(15));
    }
    void TearDown() override {
        process::set_deadline_cap_for_testing(std::nullopt);
        // The hooks set by the tests refer to local variables of the test body, which are gone by
        // now, so none may stay installed.
        set_scan_retry_wait(nullptr);
        sane.stop();
        DeviceTable::TearDown();
    }
    // Switches the test backend's read status for the next scan.
    void read_status(const std::string& status) {
        // The backend is restarted in the same folder with the new status. This may also happen
        // inside the retry hook, between the two attempts of one scan.
        sane.stop();
        ASSERT_EQ(sane.start(root() / "sane", status), "");
    }
    // The deadline's refusal, which only a deadlocked scanimage reaches.
    static bool device_hung(const std::string& answer) { return answer.find("took too long") != std::string::npos; }
    static bool noted(const std::string& text) {
        // The text has to lie within a single log line; a match across two lines is not found.
        auto lines = diagnostics::recent().snapshot();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    brevane::testing::SaneTestScanner sane;
};

TEST_F(Scanner, ListsTheVirtualDevices) {
    EXPECT_EQ(call("list_scanners", "{}"),
              R"([{"device":"test:0","vendor":"Noname","model":"frontend-tester virtual device","scanner_type":"scanner"},)"
              R"({"device":"test:1","vendor":"Noname","model":"frontend-tester virtual device","scanner_type":"scanner"}])");
    // Finding no device is an ordinary result: an empty list, not a refusal.
    sane.no_backends();
    EXPECT_EQ(call("list_scanners", "{}"), "[]");
}

TEST_F(Scanner, MissingProgram) {
    // The folder of fakes is still empty, so no scanimage can be found.
    only_fakes_on_path();
    std::string got = call("list_scanners", "{}");
    EXPECT_EQ(got.rfind("!\"Failed to run scanimage: ", 0), 0u) << got;
    EXPECT_NE(got.find(". Make sure SANE is installed.\""), std::string::npos) << got;
    got = call("scan_image", R"({"options":{"device":"test:0","format":"png"}})");
    EXPECT_EQ(got.rfind("!\"Failed to run scanimage: ", 0), 0u) << got;
    // Only list_scanners adds the advice to install SANE; the scan refusal begins the same way but
    // ends without it.
    EXPECT_EQ(got.find("Make sure"), std::string::npos) << got;
    EXPECT_EQ(call("get_scanner_options", R"({"device":"test:0"})").rfind("!\"Failed to get scanner options: ", 0), 0u);
    // This command answers a failure with an empty list, so the log line checked next is the only
    // trace of the reason.
    EXPECT_EQ(call("scan_device_options", R"({"device":"test:0"})"), "[]");
    EXPECT_TRUE(noted("scanner options: could not ask test:0: "));
}

TEST_F(Scanner, FailingListQuotesItsError) {
    only_fakes_on_path();
    fake("scanimage", "echo 'scanimage: backend trouble' >&2; exit 1");
    EXPECT_EQ(call("list_scanners", "{}"), "!\"scanimage failed: scanimage: backend trouble\\n\"");
    // The exit status is the same as before. The phrase "No scanners were identified" in the error
    // text is what turns the failure into an empty list, even with more text after it.
    fake("scanimage", "echo 'No scanners were identified. Check it.' >&2; exit 1");
    EXPECT_EQ(call("list_scanners", "{}"), "[]");
}

TEST_F(Scanner, DeviceOptions) {
    std::string got = call("scan_device_options", R"({"device":"test:0"})");
    // Single entries are looked for instead of comparing the whole list, so the test device may
    // offer other options as well.
    EXPECT_NE(got.find(R"({"name":"mode","values":["Gray","Color"],"active":true})"), std::string::npos) << got;
    EXPECT_NE(got.find(R"({"name":"three-pass[=(yes|no)]","values":[],"active":false})"), std::string::npos) << got;
    EXPECT_NE(got.find(R"({"name":"resolution","values":[],"active":true})"), std::string::npos) << got;
    EXPECT_NE(got.find(R"({"name":"source","values":["Flatbed","Automatic Document Feeder"],"active":true})"),
              std::string::npos)
        << got;
    // The number before this text is left open here, while the device that cannot be opened must
    // report exactly 0.
    EXPECT_TRUE(noted(" read from test:0"));

    // A device that cannot be opened: nothing parsed, the help and the error kept for the report.
    EXPECT_EQ(call("scan_device_options", R"({"device":"nope:0"})"), "[]");
    EXPECT_TRUE(noted("scanner options: 0 read from nope:0"));
    EXPECT_TRUE(noted("scanner help stderr: "));
    EXPECT_TRUE(noted("open of device nope:0 failed"));
}

TEST_F(Scanner, RawOptions) {
    // The answer is a JSON string. Parsing it undoes the escapes, so the help text can be compared
    // with real line breaks.
    auto v = json::parse(call("get_scanner_options", R"({"device":"test:0"})"));
    ASSERT_TRUE(v && v->is_string());
    EXPECT_NE(v->as_string().find("All options specific to device `test:0':\n"), std::string::npos);
    EXPECT_NE(v->as_string().find("--mode Gray|Color [Gray]"), std::string::npos);
    // Unlike scan_device_options, which answers [] for the same device, this command passes the
    // failure on as a refusal.
    std::string got = call("get_scanner_options", R"({"device":"nope:0"})");
    EXPECT_EQ(got.rfind("!\"Failed to get options: ", 0), 0u) << got;
    EXPECT_NE(got.find("open of device nope:0 failed"), std::string::npos) << got;
}

TEST_F(Scanner, ScansAPng) {
    int waits = 0;
    // The hook counts pauses instead of waiting; a count of zero at the end shows that the scan
    // succeeded at the first attempt.
    set_scan_retry_wait([&](std::chrono::milliseconds) { ++waits; });
    auto v = json::parse(call("scan_image", R"({"options":{"device":"test:0","format":"png","resolution":25,"mode":"Color","source":"Flatbed"}})"));
    ASSERT_TRUE(v && v->is_object());
    const auto& data = v->find("data")->as_array();
    // The loop below reads eight elements, so a shorter result has to end the test here.
    ASSERT_GT(data.size(), 8u);
    const std::uint8_t magic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(data[i].as_unsigned(), magic[i]);
    // The width is reported as 0 even though the scan has content, so callers cannot take the
    // image size from this field.
    EXPECT_EQ(json::write_compact(*v->find("width")), "0");
    EXPECT_EQ(json::write_compact(*v->find("format")), "\"png\"");
    EXPECT_EQ(waits, 0);
    EXPECT_TRUE(noted("scan: \"scanimage\" \"--device-name=test:0\" \"--format=png\" \"--resolution=25\" "
                      "\"--mode=Color\" \"--source=Flatbed\""));
    // The logged size is the number of bytes in the answer, one array element for each.
    EXPECT_TRUE(noted("scan: " + std::to_string(data.size()) + " bytes"));
}

TEST_F(Scanner, BusyDeviceIsTriedOnceMore) {
    read_status("DEVICE_BUSY");
    // The device is free again by the time the pause is over.
    std::vector<std::chrono::milliseconds> waits;
    // The hook runs between the two attempts. Switching the device back to Default here is what
    // lets the second one succeed.
    set_scan_retry_wait([&](std::chrono::milliseconds d) {
        waits.push_back(d);
        read_status("Default");
    });
    std::string got = call("scan_image", R"({"options":{"device":"test:0","format":"png"}})");
    // A hung run gives the deadline's refusal, which matches none of the results expected below,
    // so it is sorted out first.
    if (device_hung(got)) GTEST_SKIP() << "SANE's test device deadlocked scanimage on a busy read";
    EXPECT_EQ(got.rfind("{\"data\":[137,80,78,71", 0), 0u) << got.substr(0, 80);
    // This has to stop the test on a mismatch, because the next line reads the first element.
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0], std::chrono::milliseconds(2000));
    EXPECT_TRUE(noted("scan: not ready (scanimage: sane_read: Device busy), waiting"));

    // Busy twice: one retry only, and the second run's error.
    waits.clear();
    // The earlier hook would make the device ready again. This one only records, so the second
    // attempt meets the same busy device.
    set_scan_retry_wait([&](std::chrono::milliseconds d) { waits.push_back(d); });
    read_status("DEVICE_BUSY");
    got = call("scan_image", R"({"options":{"device":"test:0","format":"png"}})");
    if (device_hung(got)) GTEST_SKIP() << "SANE's test device deadlocked scanimage on a busy read";
    EXPECT_EQ(got, "!\"Scan failed: scanimage: sane_read: Device busy\\n\"");
    EXPECT_EQ(waits.size(), 1u);
    EXPECT_TRUE(noted("scan: failed: scanimage: sane_read: Device busy"));
}

TEST_F(Scanner, IoErrorAndPlainFailures) {
    std::vector<std::chrono::milliseconds> waits;
    set_scan_retry_wait([&](std::chrono::milliseconds d) { waits.push_back(d); });
    read_status("IO_ERROR");
    // The test device set to fail sometimes leaves scanimage hanging on its own reader thread:
    // then the deadline stops it and the scan is refused with that, instead of never answering.
    process::set_deadline_cap_for_testing(std::chrono::seconds(10));
    const std::string failed = call("scan_image", R"({"options":{"device":"test:0","format":"png"}})");
    process::set_deadline_cap_for_testing(std::chrono::seconds(15));
    // Both outcomes are accepted. The number of pauses is checked only when no run hung, since a
    // hang may come in the first attempt, before any pause.
    if (failed.find("took too long") != std::string::npos) {
        EXPECT_EQ(failed, "!\"Failed to run scanimage: scanimage took too long and was stopped after 10 seconds\"");
    } else {
        EXPECT_EQ(failed, "!\"Scan failed: scanimage: sane_read: Error during device I/O\\n\"");
        EXPECT_EQ(waits.size(), 1u);
    }

    // Not worth a second attempt: rejected at once.
    waits.clear();
    // The normal read status is restored so that the failure can only come from opening the
    // unknown device.
    read_status("Default");
    std::string got = call("scan_image", R"({"options":{"device":"nope:0","format":"png"}})");
    EXPECT_EQ(got.rfind("!\"Scan failed: ", 0), 0u) << got;
    EXPECT_NE(got.find("open of device nope:0 failed"), std::string::npos) << got;
    // No pause was asked for, so the error was returned after a single attempt.
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(call("scan_image", R"({"options":{"format":"png"}})").substr(0, 1), "!");
}

TEST_F(Scanner, EmptyOutputIsAnEmptyScan) {
    only_fakes_on_path();
    // The program succeeds but writes nothing. The exit status decides, so the answer is a scan
    // with empty data and the requested format, not a refusal.
    fake("scanimage", "exit 0");
    EXPECT_EQ(call("scan_image", R"({"options":{"device":"x","format":"pnm"}})"),
              R"({"data":[],"width":0,"height":0,"format":"pnm"})");
    EXPECT_TRUE(noted("scan: 0 bytes"));
}

}  // namespace
}  // namespace brevane::external::testing
