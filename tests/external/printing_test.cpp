// Printing through lpstat and lp: a private CUPS server with file printers, and fake
// tools for the listings a real server will not produce.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/files.hpp"
#include "src/external/printing.hpp"
#include "tests/external/device_table.hpp"
#include "tests/support/private_cups.hpp"

namespace brevane::external::testing {
namespace {

// Calls the list_printers and print_pdf commands with JSON text and compares the answer text,
// where a leading ! marks a refusal. The Cups tests use a private server with three queues and
// follow one job from the temporary copy to the spool and the printer's output. The FakeCups tests
// put shell scripts in place of lpstat and lp, to choose what the commands read and to record what
// they pass. A CleanupGate must exist before a successful print, so that the temporary copy can be
// examined before its clean-up thread removes it; tree and eventually then watch it go.
std::string bytes_arg(const std::string& bytes) {
    std::string out = "[";
    for (unsigned char c : bytes) out += (out.size() > 1 ? "," : "") + std::to_string(c);
    return out + "]";
}

// Holds every clean-up thread until the test lets them go.
class CleanupGate {
public:
    CleanupGate() {
        // The hook stands in for the real pause. It records the requested time before it blocks,
        // so asked() can see a thread that is still being held.
        set_print_cleanup_wait([this](std::chrono::milliseconds d) {
            std::unique_lock lock(m_);
            asked_.push_back(d);
            cv_.notify_all();
            // The wait tests open_ as well as the signal, so a thread that arrives after open()
            // passes straight through.
            cv_.wait(lock, [&] { return open_; });
        });
    }
    ~CleanupGate() {
        // Opening comes first, so a test that leaves early through a failed ASSERT does not keep
        // its threads blocked.
        open();
        set_print_cleanup_wait(nullptr);
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    std::vector<std::chrono::milliseconds> asked(std::size_t at_least) {
        std::unique_lock lock(m_);
        // This wait has no time limit, so at_least must be a number of clean-ups the test is sure
        // to have started.
        cv_.wait(lock, [&] { return asked_.size() >= at_least; });
        return asked_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    std::vector<std::chrono::milliseconds> asked_;
};

// Everything below the sandbox's temporary folder, folders included.
// A folder that vanishes under the walk (a clean-up at work) shows as "?".
std::vector<fs::path> tree(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code forms report a vanished folder through ec instead of throwing. The "?" added
    // afterwards keeps the result non-empty, so a caller that polls for an empty tree tries again.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    if (ec) out.emplace_back("?");
    return out;
}

bool eventually(const std::function<bool()>& done) {
    // Up to 300 pauses of 50 ms give about 15 seconds. After a success the condition is evaluated
    // once more for the return value, so it must be repeatable and free of side effects.
    for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
}

class Cups : public DeviceTable {
protected:
    void SetUp() override {
        DeviceTable::SetUp();
        std::string why = cups.start(root() / "cups");
        // start() returns the reason it could not run, or an empty string. Without a usable server
        // the tests are skipped rather than failed; TearDown still runs after a skip.
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(cups.add_queue("Office", "Front office"));
        // The spaces around this description are deliberate: the listing is expected to give "Back
        // room" without them. The queues are also added out of name order, so the sorted listing
        // cannot come from the order of creation.
        ASSERT_TRUE(cups.add_queue("Back", "  Back room  "));
        ASSERT_TRUE(cups.add_queue("Attic", "Attic printer"));
    }
    void TearDown() override {
        // The server's files live under root(), so it is stopped before the base class tears down.
        cups.stop();
        DeviceTable::TearDown();
    }
    brevane::testing::PrivateCups cups;
};

TEST_F(Cups, ListsQueuesWithTheDefaultFirst) {
    std::string none = call("list_printers", "{}");
    EXPECT_NE(none.find(R"({"name":"Office","is_default":false,"description":"Front office"})"), std::string::npos)
        << none;
    // No queue name or description contains "true", so finding it anywhere would mean that some
    // queue was marked as the default.
    EXPECT_EQ(none.find("true"), std::string::npos) << none;
    ASSERT_TRUE(cups.set_default("Office"));
    std::string got = call("list_printers", "{}");
    // lpstat lists queues by name; the default leads and the rest keep that order.
    EXPECT_EQ(got, R"([{"name":"Office","is_default":true,"description":"Front office"},)"
                   R"({"name":"Attic","is_default":false,"description":"Attic printer"},)"
                   R"({"name":"Back","is_default":false,"description":"Back room"}])");
}

TEST_F(Cups, AQueueRefusingJobsIsListedOnce) {
    // The reason given here becomes extra text in the lpstat listing, and that text must not be
    // read as another queue.
    auto refused = process::run({"cupsreject", "-r", "Out of paper", "Back"});
    ASSERT_TRUE(refused && refused->success());
    EXPECT_EQ(call("list_printers", "{}"), R"([{"name":"Attic","is_default":false,"description":"Attic printer"},)"
                                          R"({"name":"Back","is_default":false,"description":"Back room"},)"
                                          R"({"name":"Office","is_default":false,"description":"Front office"}])");
}

TEST_F(Cups, JobArrivesAtThePrinter) {
    fs::path pdf = root() / "doc.pdf";
    must_run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", pdf.string(), "-c",
              "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Sent to the office) show showpage"});
    auto bytes = files::read_all(pdf);
    ASSERT_TRUE(bytes.has_value());
    // The gate is in place before the print call, because the clean-up thread asks for its pause
    // soon after lp has accepted the job.
    CleanupGate gate;
    EXPECT_EQ(call("print_pdf", R"({"data":)" + bytes_arg(*bytes) + R"(,"printer":"Office","copies":2})"), "null");

    // The copy lp read waits, private, until its clean-up thread wakes after 30 seconds.
    auto waiting = tree(tmp);
    auto copy = std::find_if(waiting.begin(), waiting.end(), [](const fs::path& p) { return p.extension() == ".pdf"; });
    ASSERT_NE(copy, waiting.end());
    EXPECT_EQ(copy->filename().string().rfind("brevane_print_", 0), 0u);
    // Between the prefix and the extension stand 36 characters: 14 + 36 + 4 makes a name of 54.
    EXPECT_EQ(copy->filename().string().size(), std::string("brevane_print_.pdf").size() + 36);
    // Only the owner may read or write the copy (0600), and only the owner may enter its folder
    // (0700).
    EXPECT_EQ(fs::status(*copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(copy->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    // asked(1) waits until the clean-up thread has reached the hook, so the comparison does not
    // depend on which thread runs first.
    EXPECT_EQ(gate.asked(1), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(30000)});

    // lp returns once the job is queued, so the server's own files have to be waited for. The
    // spooled file must equal the input byte for byte.
    ASSERT_TRUE(eventually([&] { return fs::exists(cups.spooled(1)); }));
    EXPECT_EQ(files::read_all(cups.spooled(1)).value_or(""), *bytes);
    // The existence test comes first because file_size throws for a missing file.
    ASSERT_TRUE(eventually([&] { return fs::exists(cups.output("Office")) && fs::file_size(cups.output("Office")) > 0; }));
    EXPECT_NE(files::read_all(cups.output("Office")).value_or("").find("%PDF-"), std::string::npos);

    gate.open();
    EXPECT_TRUE(eventually([&] { return tree(tmp).empty(); }));
}

TEST_F(Cups, UnknownQueue) {
    CleanupGate gate;
    EXPECT_EQ(call("print_pdf", R"({"data":[37,80,68,70],"printer":"Nowhere"})"),
              "!\"Print failed: lp: Error - The printer or class does not exist.\\n\"");
    // There is no polling here: after a refusal the copy must be gone by the time the answer
    // arrives. A removal left to a clean-up thread would be held by the gate and show up in the
    // tree.
    EXPECT_TRUE(tree(tmp).empty());
}

class FakeCups : public DeviceTable {
protected:
    void SetUp() override {
        DeviceTable::SetUp();
        only_fakes_on_path();
    }
    // Both texts are placed inside single quotes in the script, so they must not contain one. For
    // -l the third argument is the queue: "broken" fails, "plain" has no description line, and
    // other names get two, of which the first, trimmed, is expected.
    void lpstat(const std::string& d, const std::string& a, int a_status = 0) {
        fake("lpstat",
             "case \"$1\" in\n"
             "  -d) printf '%s' '" + d + "' ;;\n"
             "  -a) printf '%s' '" + a + "'; exit " + std::to_string(a_status) + " ;;\n"
             "  -l) [ \"$3\" = broken ] && exit 1; [ \"$3\" = plain ] && { echo 'printer plain is idle.'; exit 0; }\n"
             "      printf 'printer %s is idle.\\n\\tDescription:   About %s  \\n\\tDescription: second\\n' \"$3\" \"$3\" ;;\n"
             "esac\n");
    }
};

TEST_F(FakeCups, Listings) {
    // The default is the text after the colon in d, and it only counts if it names a listed queue.
    // In the row with "x: a", the blank line and "-n 3" are dropped, while the indented "a" and
    // its repeat both stay and are both marked as default. The tab-indented reason after a
    // refusing queue is not a queue.
    struct Case {
        std::string name, d, a;
        // With status 1 the listing is ignored even though it names a queue, and the answer is an
        // empty list.
        int a_status;
        std::string expected;
    } cases[] = {
        {"default listed third", "system default destination: c\n", "a x\nb y\nc z\nd w\n", 0,
         R"([{"name":"c","is_default":true,"description":"About c"},{"name":"a","is_default":false,"description":"About a"},)"
         R"({"name":"b","is_default":false,"description":"About b"},{"name":"d","is_default":false,"description":"About d"}])"},
        {"no default", "no system default destination\n", "b\na\n", 0,
         R"([{"name":"b","is_default":false,"description":"About b"},{"name":"a","is_default":false,"description":"About a"}])"},
        {"default names no queue", "system default destination: zz\n", "a\n", 0,
         R"([{"name":"a","is_default":false,"description":"About a"}])"},
        {"colon and spaces", "system default destination:   \n", "a\n", 0,
         R"([{"name":"a","is_default":false,"description":"About a"}])"},
        {"blank lines, indents, repeats and a dashed name", "x: a\n", "\n   a accepting\n-n 3\na again\n", 0,
         R"([{"name":"a","is_default":true,"description":"About a"},{"name":"a","is_default":true,"description":"About a"}])"},
        {"the reason a queue refuses jobs", "", "a not accepting requests since today -\n\tRejecting Jobs\nb accepting\n", 0,
         R"([{"name":"a","is_default":false,"description":"About a"},{"name":"b","is_default":false,"description":"About b"}])"},
        {"queues without descriptions", "", "broken\nplain\n", 0,
         R"([{"name":"broken","is_default":false,"description":""},{"name":"plain","is_default":false,"description":""}])"},
        {"failing listing", "system default destination: a\n", "a\n", 1, "[]"},
    };
    for (const auto& c : cases) {
        lpstat(c.d, c.a, c.a_status);
        EXPECT_EQ(call("list_printers", "{}"), c.expected) << c.name;
    }
    std::error_code ec;
    // With the fake gone, PATH holds no lpstat at all. That is a refusal, unlike an lpstat that
    // runs and fails.
    fs::remove(bin / "lpstat", ec);
    std::string got = call("list_printers", "{}");
    // Only the beginning and the end of the message are compared; the system's reason in the
    // middle may differ.
    EXPECT_EQ(got.rfind("!\"Failed to list printers: ", 0), 0u) << got;
    EXPECT_NE(got.find(". Is CUPS installed?\""), std::string::npos) << got;
}

TEST_F(FakeCups, LpArguments) {
    // The fake lp writes its arguments, one a line, with <file> for the temporary copy.
    fake("lp", "for a in \"$@\"; do case \"$a\" in */brevane_print_*.pdf) echo '<file>';; *) echo \"[$a]\";; esac; done > " +
                   (root() / "lp_args").string() + "; [ \"$2\" = '' ] && [ \"$1\" = -d ] && { echo 'lp: no such destination' >&2; exit 1; }; exit 0");
    struct Case {
        // Absent and null fields add no arguments. A zero count and an empty printer name are
        // still passed on, as "-n 0" and as "-d" with an empty argument, and "-x" stays a separate
        // argument after "-d".
        std::string args, expected_args, answer;
    } cases[] = {
        {R"({"data":[1,2]})", "<file>\n", "null"},
        {R"({"data":[],"printer":null,"copies":null})", "<file>\n", "null"},
        {R"({"data":[1],"printer":"-x","copies":3})", "[-d]\n[-x]\n[-n]\n[3]\n<file>\n", "null"},
        {R"({"data":[1],"copies":0})", "[-n]\n[0]\n<file>\n", "null"},
        {R"({"data":[1],"printer":""})", "[-d]\n[]\n<file>\n", "!\"Print failed: lp: no such destination\\n\""},
    };
    // The copies of the accepted jobs pile up behind this one gate, and all of them must disappear
    // once it opens.
    CleanupGate gate;
    for (const auto& c : cases) {
        EXPECT_EQ(call("print_pdf", c.args), c.answer) << c.args;
        // The "?" stands for an unreadable file, which no row expects, so an lp that never ran
        // cannot pass.
        EXPECT_EQ(files::read_all(root() / "lp_args").value_or("?"), c.expected_args) << c.args;
    }
    gate.open();
    EXPECT_TRUE(eventually([&] { return tree(tmp).empty(); }));

    fs::remove(bin / "lp");
    std::string got = call("print_pdf", R"({"data":[1]})");
    EXPECT_EQ(got.rfind("!\"Failed to execute print command: ", 0), 0u) << got;
    EXPECT_NE(got.find(". Is CUPS installed?\""), std::string::npos) << got;
    // When lp cannot be started, the copy must already be removed when the answer comes.
    EXPECT_TRUE(tree(tmp).empty());
    EXPECT_EQ(call("print_pdf", R"({"printer":"a"})").substr(0, 1), "!");
}

}  // namespace
}  // namespace brevane::external::testing
