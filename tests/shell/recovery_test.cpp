// The crash-recovery store: liveness by lock and heartbeat, tidying, listing, the
// commands, and a second process killed outright leaving its copies for the next start.
#include "tests/support/slurp.hpp"
#include "src/shell/recovery.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/base64.hpp"
#include "tests/support/dbus_session.hpp"

namespace brevane::shell::recovery {
namespace {

// The second process: this test binary started with BREVANE_RECOVERY_CHILD set runs
// the store in that data folder, writes a copy, says its session and waits to be killed.
[[maybe_unused]] const bool child_role = [] {
    // This runs while the program's globals are initialised, before main, so the child never
    // reaches the test runner. Without the variable it returns at once and the tests run as usual.
    const char* data = std::getenv("BREVANE_RECOVERY_CHILD");
    if (data == nullptr) return false;
    init(fs::path(data));
    // With "state-only" the child writes no PDF, which gives a session that has nothing to
    // restore.
    const std::string kind = std::getenv("BREVANE_RECOVERY_KIND") ? std::getenv("BREVANE_RECOVERY_KIND") : "";
    if (kind != "state-only") write_data("d1", base64::encode(std::string_view("%PDF-child")));
    write_state("d1", R"({"version":1,"savedAt":5000,"name":"child.pdf","path":"/x/child.pdf"})");
    // Printed after the copies are written, so the line also tells the parent that the files are
    // in place.
    std::printf("%s\n", current()->second.c_str());
    // Standard output to a pipe is buffered and this process never exits normally, so without the
    // flush the parent would wait for the line in vain.
    std::fflush(stdout);
    // Staying alive keeps the session's lock held. The loop is there because pause returns after a
    // handled signal.
    for (;;) ::pause();
}();

using brevane::testing::slurp;

// Creates the missing parent folders first, so a test can lay out a whole session with single
// calls.
void put(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

unsigned mode_of(const fs::path& p) {
    // Zeroed, so that a failed stat gives mode 0, which matches none of the expected modes.
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

struct Recovery : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/brevane_recovery_XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Flattens the entries to "session/doc" pairs for the message of a failed count.
    std::string names(const std::vector<Entry>& list) {
        std::string out;
        for (const auto& e : list) out += e.session + "/" + e.doc_id + " ";
        return out;
    }
};

TEST(RecoveryIds, OnlyShortPlainIdsAreAccepted) {
    // Sixty-four characters is the longest id accepted, and the list below starts with sixty-five.
    // Letters, digits and hyphens pass; dots, slashes, underscores and spaces do not, which keeps
    // an id from leading out of its folder.
    EXPECT_TRUE(safe_id(std::string(64, 'a')));
    EXPECT_TRUE(safe_id("0f3c-A9"));
    for (std::string bad : {std::string(65, 'a'), std::string(), std::string("a.b"), std::string("../x"),
                            std::string("a_b"), std::string("\xc3\xa9"), std::string("a/b"), std::string("a b")}) {
        auto r = safe_id(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "Invalid recovery id");
    }
}

TEST_F(Recovery, AFreeLockMeansDeadAndWithoutOneTheHeartbeatDecides) {
    using namespace std::chrono;
    // The clock stands at the same second as now, so a heartbeat written through it has age zero.
    clock::ManualClock at(system_clock::time_point(seconds(1'000'000)));
    const std::uint64_t now = 1'000'000;

    // Lock file present and free: the owner is gone, however fresh its heartbeat.
    touch_heartbeat(dir / "free", at);
    put(dir / "free" / "lock", "");
    EXPECT_FALSE(is_running(dir / "free", now));
    // Someone holds the lock: alive even with no heartbeat at all.
    put(dir / "held" / "lock", "");
    // flock belongs to the open file description, so a separate open of the file conflicts with it
    // even within this process.
    int fd = ::open((dir / "held" / "lock").c_str(), O_RDWR);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(is_running(dir / "held", now));
    ::close(fd);
    // Closing the descriptor released the lock. The file is still there, now free, which means
    // dead.
    EXPECT_FALSE(is_running(dir / "held", now));

    // No lock file: the heartbeat's age, on the injected clock.
    touch_heartbeat(dir / "beat", at);
    EXPECT_EQ(slurp(dir / "beat" / "heartbeat"), "1000000");
    struct Age {
        std::int64_t seconds;
        bool running;
    } ages[] = {{0, true}, {89, true}, {90, false}, {500, false}, {-30, true}};
    // A beat is good for less than 90 seconds: 89 is alive and 90 is dead. For -30 the unsigned
    // sum wraps to 999970, which puts the beat in the future, and that counts as alive.
    for (const auto& a : ages) EXPECT_EQ(is_running(dir / "beat", now + a.seconds), a.running) << a.seconds;

    // 999990 is ten seconds before now, so the first two rows are alive if the sign and the white
    // space are accepted. The number too long for 64 bits counts as dead, not as a beat far in the
    // future.
    struct Beat {
        std::string text;
        bool running;
    } beats[] = {{"+999990", true}, {" 999990\n", true}, {"-5", false}, {"", false}, {"12a", false},
                 {"99999999999999999999999", false}};
    for (const auto& b : beats) {
        put(dir / "text" / "heartbeat", b.text);
        EXPECT_EQ(is_running(dir / "text", now), b.running) << b.text;
    }
    // A session folder that does not exist is not running.
    EXPECT_FALSE(is_running(dir / "nothing", now));
}

TEST_F(Recovery, TidyingAndListingKeepOnlyWhatCanBeRestored) {
    const fs::path root = dir / "recovery";
    const std::string me = "11111111-1111-4111-8111-111111111111";
    // Each session gets a free lock file, so all of them look dead, including the one passed as
    // our own. That one is spared because of its id alone.
    auto session = [&](const std::string& name, std::initializer_list<std::pair<std::string, std::string>> files) {
        put(root / name / "lock", "");
        for (const auto& [file, content] : files) put(root / name / file, content);
    };
    // With this save time it would head the list if our own session were not left out.
    session(me, {{"mine.pdf", "x"}, {"mine.json", R"({"savedAt":9e12})"}});
    // No PDF, so there is nothing to restore. The heartbeat does not matter, since a lock file is
    // present.
    session("state-only", {{"a.json", R"({"savedAt":1})"}, {"heartbeat", "1"}});
    session("pdf-only", {{"b.pdf", "x"}});
    // c is complete. d has state that is valid JSON but no object, so it is listed with defaults.
    // e has no PDF and is not listed.
    session("old", {{"c.pdf", "x"}, {"c.json", R"({"name":"c.pdf","path":"/docs/c.pdf","savedAt":100})"},
                    {"d.pdf", "x"}, {"d.json", R"([1,2])"}, {"e.json", R"({"savedAt":300})"}});
    // f has values of the wrong types, which are replaced by defaults one by one. h has state that
    // does not parse and is left out.
    session("new", {{"f.pdf", "x"}, {"f.json", R"({"savedAt":"later","name":7,"path":null})"},
                    {"g.pdf", "x"}, {"g.json", R"({"savedAt":200.5,"name":"g.pdf"})"},
                    {"h.pdf", "x"}, {"h.json", "not json"}});
    session("bad.name", {{"i.pdf", "x"}, {"i.json", R"({"savedAt":1000})"}});
    put(root / "stray-file", "x");

    // Listing also tidies, which is why the folders are checked right after it.
    auto list = list_in(root, me);
    EXPECT_FALSE(fs::exists(root / "state-only"));
    EXPECT_FALSE(fs::exists(root / "stray-file"));
    // It holds a PDF, so it is kept, although without a state file it is not listed.
    EXPECT_TRUE(fs::exists(root / "pdf-only"));
    EXPECT_TRUE(fs::exists(root / me / "mine.json"));
    // The dot makes this no valid id, so the folder is neither listed nor removed.
    EXPECT_TRUE(fs::exists(root / "bad.name"));

    // Newest first; entries without a save time come last, in listing order.
    ASSERT_EQ(list.size(), 4u) << names(list);
    EXPECT_EQ(json::write_compact(list[0].to_json()),
              R"({"session":"new","doc_id":"g","name":"g.pdf","path":null,"saved_at":200.5})");
    EXPECT_EQ(json::write_compact(list[1].to_json()),
              R"({"session":"old","doc_id":"c","name":"c.pdf","path":"/docs/c.pdf","saved_at":100.0})");
    // Folder order is not specified, so d and f may come either way round.
    std::string defaults;
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(list[i].name, "Untitled.pdf");
        EXPECT_EQ(list[i].path, std::nullopt);
        EXPECT_EQ(list[i].saved_at, 0.0);
        defaults += list[i].doc_id;
    }
    EXPECT_TRUE(defaults == "df" || defaults == "fd") << defaults;

    // Removing the last PDF of a dead session lets the next tidy take the folder.
    ASSERT_TRUE(remove_in(root, "pdf-only", "b"));
    // Removing a copy that is not there succeeds.
    ASSERT_TRUE(remove_in(root, "pdf-only", "never-there"));
    tidy_in(root, me);
    EXPECT_FALSE(fs::exists(root / "pdf-only"));
    EXPECT_EQ(remove_in(root, "../x", "b").error(), "Invalid recovery id");
    // The id is not a file name: with an extension it is refused.
    EXPECT_EQ(remove_in(root, "old", "c.json").error(), "Invalid recovery id");
}

TEST_F(Recovery, CopiesArePrivateAndReplacedWhole) {
    const fs::path root = dir / "data" / "recovery";
    // The root does not exist yet, nor does its parent; the write creates them.
    ASSERT_TRUE(write_data_in(root, "s1", "d1", "%PDF-1"));
    ASSERT_TRUE(write_state_in(root, "s1", "d1", R"({"version":1})"));
    ASSERT_TRUE(write_data_in(root, "s1", "d1", "%PDF-2"));
    EXPECT_EQ(slurp(root / "s1" / "d1.pdf"), "%PDF-2");
    EXPECT_EQ(slurp(root / "s1" / "d1.json"), R"({"version":1})");
    EXPECT_EQ(mode_of(root), 0700u);
    // Modes 0700 and 0600 leave group and others without access, to the folders as well as the
    // copies.
    EXPECT_EQ(mode_of(root / "s1"), 0700u);
    EXPECT_EQ(mode_of(root / "s1" / "d1.pdf"), 0600u);
    EXPECT_EQ(mode_of(root / "s1" / "d1.json"), 0600u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root / "s1")) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    // Nothing but the two copies may remain, so a replacement leaves no temporary behind. Sorting
    // is needed because folder order varies.
    EXPECT_EQ(left, (std::vector<std::string>{"d1.json", "d1.pdf"}));

    EXPECT_EQ(write_data_in(root, "s1", "d.1", "x").error(), "Invalid recovery id");
    put(dir / "blocked", "a file where a folder should be");
    auto r = write_data_in(dir / "blocked", "s1", "d1", "x");
    EXPECT_EQ(r.error().rfind("Could not create recovery folder: ", 0), 0u) << r.error();
    // A folder with the name of the copy makes the final write fail, after the recovery folder
    // itself was found in order.
    fs::create_directories(root / "s1" / "dir.pdf");
    r = write_data_in(root, "s1", "dir", "x");
    EXPECT_EQ(r.error().rfind("Could not write recovery copy: ", 0), 0u) << r.error();
}

// The commands run against the process's own store, so they share one test.
TEST_F(Recovery, TheCommandsBeforeAndAfterStartAndAKilledSecondProcess) {
    // Before init there is no store: writing and reading are rejected, while listing answers an
    // empty list.
    EXPECT_EQ(write_state("d1", "{}").error().as_string(), "Recovery is not available");
    EXPECT_EQ(read_data("s", "d1").error().as_string(), "Recovery is not available");
    EXPECT_EQ(list()->json, "[]");

    init(dir / "data");
    auto cur = current();
    ASSERT_TRUE(cur);
    const fs::path root = cur->first;
    const fs::path own = root / cur->second;
    EXPECT_EQ(root, dir / "data" / "recovery");
    // The length of a UUID in its text form with hyphens.
    EXPECT_EQ(cur->second.size(), 36u);
    EXPECT_TRUE(fs::exists(own / "lock"));
    EXPECT_TRUE(fs::exists(own / "heartbeat"));
    EXPECT_TRUE(is_running(own, 0)) << "our own lock is held";

    // A second process: one that dies outright leaves a session the next listing offers;
    // one that lives is left alone even when it holds nothing to restore.
    brevane::testing::Child crashed, alive;
    // /proc/self/exe starts this same binary, and the variable turns it into the child described
    // at the top.
    ASSERT_TRUE(crashed.start({"/proc/self/exe"}, {{"BREVANE_RECOVERY_CHILD", (dir / "data").string()}},
                              dir / "child.log"));
    ASSERT_TRUE(alive.start({"/proc/self/exe"},
                            {{"BREVANE_RECOVERY_CHILD", (dir / "data").string()}, {"BREVANE_RECOVERY_KIND", "state-only"}},
                            dir / "child.log"));
    // Waits for each child's line, so the listing below runs when both sessions are complete.
    auto crashed_id = crashed.read_line();
    auto alive_id = alive.read_line();
    ASSERT_TRUE(crashed_id && alive_id) << slurp(dir / "child.log");
    EXPECT_EQ(list()->json, "[]") << "live sessions are not offered";
    // SIGKILL gives the child no chance to tidy up. The kernel closes its files and so frees the
    // lock, which marks the session dead.
    crashed.stop(SIGKILL);
    EXPECT_EQ(list()->json, R"([{"session":")" + *crashed_id +
                                R"(","doc_id":"d1","name":"child.pdf","path":"/x/child.pdf","saved_at":5000.0}])");
    EXPECT_TRUE(fs::exists(root / *alive_id)) << "a live session is never tidied";
    alive.stop(SIGKILL);
    // Called for its tidying; the answer is not used.
    list();
    EXPECT_FALSE(fs::exists(root / *alive_id)) << "dead, and nothing to restore";

    // Reading the dead session's copy, raw, then discarding it takes its folder too.
    auto data = read_data(*crashed_id, "d1");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->form, Answer::Form::Raw);
    EXPECT_EQ(std::string(data->bytes.begin(), data->bytes.end()), "%PDF-child");
    // The state comes back as a JSON string holding the exact text written, not as a parsed
    // object.
    EXPECT_EQ(read_state(*crashed_id, "d1")->json,
              json::quote(R"({"version":1,"savedAt":5000,"name":"child.pdf","path":"/x/child.pdf"})"));
    EXPECT_EQ(read_state(*crashed_id, "zz").error().as_string(), "Could not read recovery copy: No such file or directory");
    EXPECT_EQ(read_state("bad/id", "d1").error().as_string(), "Invalid recovery id");
    EXPECT_EQ(discard(*crashed_id, "d.1").error().as_string(), "Invalid recovery id");
    // Its last copy is gone after this, so the whole session folder goes too.
    ASSERT_TRUE(discard(*crashed_id, "d1"));
    EXPECT_FALSE(fs::exists(root / *crashed_id));

    // Our own copies: written, never listed, removed; the folder goes at exit.
    EXPECT_EQ(write_data("d2", "YWJj\n")->json, "null") << "white space around the data is allowed";
    EXPECT_EQ(slurp(own / "d2.pdf"), "abc");
    // Three characters do not make a full Base64 group.
    EXPECT_EQ(write_data("d2", "YWJ").error().as_string().rfind("Failed to decode data: ", 0), 0u);
    EXPECT_EQ(write_data("../d2", "YWJj").error().as_string(), "Invalid recovery id");
    ASSERT_TRUE(write_state("d2", R"({"savedAt":1})"));
    // d2 now has both a PDF and a state file, and it is still not offered, because it belongs to
    // the running session.
    EXPECT_EQ(list()->json, "[]");
    ASSERT_TRUE(remove("d2"));
    // The second call finds nothing to delete and succeeds all the same.
    ASSERT_TRUE(remove("d2"));
    EXPECT_FALSE(fs::exists(own / "d2.pdf"));
    EXPECT_FALSE(fs::exists(own / "d2.json"));
    // Comes last, because the checks above need the session folder in place.
    remove_current_session();
    EXPECT_FALSE(fs::exists(own));
}

}  // namespace
}  // namespace brevane::shell::recovery
