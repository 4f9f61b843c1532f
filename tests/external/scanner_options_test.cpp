// Reading scanimage's device list, option help and error texts.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "src/external/scanner.hpp"
#include "src/external/scanner_options.hpp"

namespace brevane::external {
namespace {

using scanner_options::DeviceOption;

// Checks the text readers behind the scanner commands without running a program. Tables of input
// text go through the readers for one option line, a whole help text, an error message and a
// device line, and results are compared as compact JSON so that field order and empty values count
// too. The last test follows a scan request from JSON to the scanimage argument list. An empty
// result is shown as "none" and a refused request with a leading !, both added by the tests
// themselves.
std::string show(const std::optional<DeviceOption>& o) {
    return o ? json::write_compact(scanner_options::to_json(*o)) : "none";
}

TEST(ScannerOptions, OptionLines) {
    // The name ends at the first white space, a no-break space included, and loses trailing
    // commas; with nothing left there is no option. A bracket joined to the name stays in it, so
    // the "|" in "preview[=(yes|no)]" offers no choices.
    struct Case {
        // Values exist only where "|" separates them, so a range such as 50..1200dpi gives none.
        // Empty pieces are dropped and each piece loses its trailing "dpi", even when doubled:
        // "150|300 dpi|600dpidpi" gives 150, 300 and 600. Only a separate final [inactive], in
        // either case, turns active off; "b[inactive]" remains a value and "[[inactive]]" leaves
        // the option active.
        std::string rest, expected;
    } cases[] = {
        {"mode Lineart|Gray|Color [Color]", R"({"name":"mode","values":["Lineart","Gray","Color"],"active":true})"},
        {"resolution 75|150|300|600dpi [300]", R"({"name":"resolution","values":["75","150","300","600"],"active":true})"},
        {"resolution 50..1200dpi [300]", R"({"name":"resolution","values":[],"active":true})"},
        {"source Flatbed|Automatic Document Feeder [inactive]",
         R"({"name":"source","values":["Flatbed","Automatic Document Feeder"],"active":false})"},
        {"source Flatbed|ADF [INACTIVE]", R"({"name":"source","values":["Flatbed","ADF"],"active":false})"},
        {"preview[=(yes|no)] [no]", R"({"name":"preview[=(yes|no)]","values":[],"active":true})"},
        {"brightness -100..100% (in steps of 1) [0]", R"({"name":"brightness","values":[],"active":true})"},
        {"depth 8|16", R"({"name":"depth","values":["8","16"],"active":true})"},
        {"opt a|b[inactive]", R"({"name":"opt","values":["a","b[inactive]"],"active":true})"},
        {"source, Flatbed|ADF [Flatbed]", R"({"name":"source","values":["Flatbed","ADF"],"active":true})"},
        {"x a||b [a]", R"({"name":"x","values":["a","b"],"active":true})"},
        {"resolution 150|300 dpi|600dpidpi [300]", R"({"name":"resolution","values":["150","300","600"],"active":true})"},
        {"nest a|b [[x]]", R"({"name":"nest","values":["a","b"],"active":true})"},
        {"nest a|b [[inactive]]", R"({"name":"nest","values":["a","b"],"active":true})"},
        {"x\u00a0a|b\u00a0[inactive]", R"({"name":"x","values":["a","b"],"active":false})"},
        {"", "none"},
        {",,, [x]", "none"},
        {"[only]", R"({"name":"[only]","values":[],"active":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(scanner_options::parse_option_line(c.rest)), c.expected) << c.rest;
}

TEST(ScannerOptions, DeviceSection) {
    // Reading starts at the "Options specific to device" heading and stops at a line that does not
    // begin with a space, a tab included. A later heading starts it again and adds to the same
    // list. Blank lines do not end the section, and carriage returns are dropped.
    struct Case {
        // In the usual shape, "-x one dash", the bare "--" and the indented descriptions yield
        // nothing. The second "--resolution" is dropped too: the first one, a range without
        // values, is kept.
        std::string name, help, expected;
    } cases[] = {
        {"no heading", "Usage: scanimage\n    --mode Gray|Color [Gray]\n", "[]"},
        {"the usual shape",
         "Usage: scanimage [OPTION]...\n  -d, --device-name=DEVICE   use a given scanner device\n"
         "Options specific to device `test:0':\r\n  Scan Mode:\r\n    --mode Gray|Color [Gray]\r\n"
         "        Selects the scan mode.\r\n\r\n    --three-pass[=(yes|no)] [inactive]\r\n"
         "    --resolution 1..1200dpi (in steps of 1) [50]\r\n    -x one dash\r\n    --\r\n"
         "    --resolution 75|150 [75]\r\n"
         "Type ``scanimage --help -d DEVICE'' to get list of all options for DEVICE.\n"
         "    --after Yes|No [Yes]\n",
         R"([{"name":"mode","values":["Gray","Color"],"active":true},)"
         R"({"name":"three-pass[=(yes|no)]","values":[],"active":false},)"
         R"({"name":"resolution","values":[],"active":true}])"},
        {"a tab ends the section",
         "Options specific to device `a':\n    --one A|B [A]\n\t--two C|D [C]\n    --three E|F [E]\n",
         R"([{"name":"one","values":["A","B"],"active":true}])"},
        {"a second heading reopens it",
         "Options specific to device `a':\n    --one A|B [A]\nother text\n    --lost X|Y [X]\n"
         "Options specific to device `b':\n    --two C|D [C]\n",
         R"([{"name":"one","values":["A","B"],"active":true},{"name":"two","values":["C","D"],"active":true}])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::write_compact(scanner_options::to_json(scanner_options::parse_device_options(c.help))),
                  c.expected)
            << c.name;
    }
}

TEST(ScannerOptions, WorthRetrying) {
    // Upper and lower case are treated alike, but the wording has to match: "Device Busy" is worth
    // another try, while "device is busy" is not, because the two words are not adjacent.
    struct Case {
        std::string text;
        bool expected;
    } cases[] = {
        {"scanimage: sane_read: Device Busy", true},
        {"scanimage: sane_start: DEVICE BUSY", true},
        {"the request timed out after a while", true},
        {"scanimage: sane_read: Error during device I/O", true},
        {"Resource busy", true},
        {"Operation was cancelled", true},
        {"device is busy", false},
        {"scanimage: open of device x failed: Invalid argument", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scanner_options::worth_retrying(c.text), c.expected) << c.text;
}

TEST(ScannerList, DeviceLines) {
    // The line must start with "device `", and the name ends at the first "' is a ", so "a' is a
    // b' is a c" names device "a". The next word is the vendor, which is empty when a second space
    // follows.
    struct Case {
        // In these rows the type begins one word before the last word containing "scanner",
        // provided a word remains for the model. "Acme Model 42 flatbed scanner" gives model
        // "Model 42" and type "flatbed scanner"; "Acme FB scanner" keeps "FB" as the model.
        // Without such a word the type defaults to "scanner".
        std::string line, expected;
    } cases[] = {
        {"device `test:0' is a Noname frontend-tester virtual device",
         R"({"device":"test:0","vendor":"Noname","model":"frontend-tester virtual device","scanner_type":"scanner"})"},
        {"device `a:1' is a Acme Model 42 flatbed scanner",
         R"({"device":"a:1","vendor":"Acme","model":"Model 42","scanner_type":"flatbed scanner"})"},
        {"device `a:1' is a Acme FB scanner", R"({"device":"a:1","vendor":"Acme","model":"FB","scanner_type":"scanner"})"},
        {"device `a:1' is a Acme FlatMaster 300 scanner",
         R"({"device":"a:1","vendor":"Acme","model":"FlatMaster","scanner_type":"300 scanner"})"},
        {"device `a:1' is a Acme X scanner one scanners too",
         R"({"device":"a:1","vendor":"Acme","model":"X scanner","scanner_type":"one scanners too"})"},
        {"device `a:1' is a Acme", R"({"device":"a:1","vendor":"Acme","model":"","scanner_type":"scanner"})"},
        {"device `a:1' is a  Odd one", R"({"device":"a:1","vendor":"","model":"Odd one","scanner_type":"scanner"})"},
        {"device `a' is a b' is a c", R"({"device":"a","vendor":"b'","model":"is a c","scanner_type":"scanner"})"},
        {"  device `a:1' is a Acme FB scanner", "none"},
        {"device `a:1' is an Acme", "none"},
        {"device `", "none"},
        {"No scanners were identified.", "none"},
    };
    for (const auto& c : cases) {
        auto info = parse_device_line(c.line);
        EXPECT_EQ(info ? json::write_compact(to_json(*info)) : "none", c.expected) << c.line;
    }
}

TEST(ScanRequest, ReadAndArguments) {
    // An array is read by position as device, resolution, mode, format, source, which is not the
    // order of the arguments produced. Empty or null mode and source are left out, but a
    // resolution of 0 is passed. The largest resolution is 4294967295, so 4294967296 is refused.
    struct Case {
        std::string options, expected;
    } cases[] = {
        {R"({"device":"test:0","format":"png"})", "--device-name=test:0 --format=png"},
        {R"({"device":"test:0","format":"png","resolution":0,"mode":"","source":""})",
         "--device-name=test:0 --format=png --resolution=0"},
        {R"({"device":"d","format":"tiff","resolution":300,"mode":"Color","source":"ADF","other":1})",
         "--device-name=d --format=tiff --resolution=300 --mode=Color --source=ADF"},
        // A value that looks like an option stays the value of its own option.
        {R"({"device":"--help","format":"png","mode":"-x","source":null,"resolution":null})",
         "--device-name=--help --format=png --mode=-x"},
        {R"(["d",150,"Gray","png","Flatbed"])", "--device-name=d --format=png --resolution=150 --mode=Gray --source=Flatbed"},
        {R"({"format":"png"})", "!missing field `device`"},
        {R"({"device":"d"})", "!missing field `format`"},
        {R"({"device":"d","format":"png","resolution":-1})", "!invalid value: integer `-1`, expected u32"},
        {R"({"device":"d","format":"png","resolution":4294967296})", "!invalid value: integer `4294967296`, expected u32"},
        {R"({"device":"d","format":"png","resolution":1.5})", "!invalid type: floating point `1.5`, expected u32"},
        {R"({"device":"d","format":"png","mode":3})", "!invalid type: integer `3`, expected a string"},
        {R"(["d",150])", "!invalid length 2, expected struct ScanOptions with 5 elements"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.options);
        // Each row must be valid JSON, so a refusal below can only come from reading the fields.
        ASSERT_TRUE(v.has_value()) << c.options;
        auto o = ScanOptions::from_json(*v);
        std::string got;
        if (!o) {
            got = "!" + o.error();
        } else {
            // Arguments are joined with single spaces for comparison only; scan_arguments returns
            // them as separate items.
            for (const auto& a : scan_arguments(*o)) got += (got.empty() ? "" : " ") + a;
        }
        EXPECT_EQ(got, c.expected) << c.options;
    }
}

}  // namespace
}  // namespace brevane::external
