/*
 * Exercises the PDF read and write commands against real files, links, pipes and small mounted
 * file systems, checking both the answers and what is left on disk. Reads and writes are mostly
 * called directly; one test sends the write through a dispatcher and a pool to see what has
 * happened by the time the reply arrives. Cases that need a process to die or a private mount run
 * in a forked child, whose fate or text the parent then judges. Temporaries are told apart by
 * name, age and lock, so several tests set up all three before triggering a write.
 */
#include "tests/support/slurp.hpp"
#include "src/shell/file_commands.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include <filesystem>
#include <fstream>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "src/shell/dispatcher.hpp"
#include "src/shell/pool.hpp"

namespace brevane::shell {
namespace {

namespace fs = std::filesystem;

using brevane::testing::slurp;

// Gives each test a new folder under /tmp and removes it with everything inside afterwards, so a
// test that changes permissions has to restore them before it ends or the removal can fail.
struct FileCommands : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/brevane_filecmd_XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(FileCommands, ReadAnswersEveryByteOrTheSystemsReason) {
    std::ofstream(dir / "empty.pdf").close();
    EXPECT_EQ(read_pdf_file((dir / "empty.pdf").string())->as_json(), "[]");
    // The bytes are 0x25, 0x50 and 0xff, which must come back as 37, 80 and 255; the last shows
    // that bytes are answered unsigned and that the content need not be valid text.
    std::ofstream(dir / "a.pdf", std::ios::binary) << std::string("%P\xff", 3);
    EXPECT_EQ(read_pdf_file((dir / "a.pdf").string())->as_json(), "[37,80,255]");

    EXPECT_EQ(read_pdf_file((dir / "missing.pdf").string()).error().as_string(),
              "Failed to read file: No such file or directory");
    // rfind with position 0 can only match at the start, so this is a prefix test; the system's
    // wording after the prefix is left open.
    EXPECT_EQ(read_pdf_file(dir.string()).error().as_string().rfind("Failed to read file: ", 0), 0u);
}

TEST_F(FileCommands, WriteReplacesTheFileWhole) {
    const auto target = dir / "out.pdf";
    std::ofstream(target) << "old";

    // Bad Base64 touches nothing.
    for (std::string bad : {"YWJj\n", "YWI", "YW=j"}) {
        auto r = write_pdf_file(target.string(), bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().as_string().rfind("Failed to decode data: ", 0), 0u);
        EXPECT_EQ(slurp(target), "old");
    }
    ASSERT_TRUE(write_pdf_file(target.string(), base64::encode(std::string_view("new bytes"))));
    EXPECT_EQ(slurp(target), "new bytes");
    ASSERT_TRUE(write_pdf_file(target.string(), ""));
    EXPECT_EQ(fs::file_size(target), 0u);

    // No temporary is left beside it.
    int entries = 0;
    // The comparison adds 1 for every entry other than the target, so the sum counts leftovers.
    for (const auto& e : fs::directory_iterator(dir)) entries += e.path() != target;
    EXPECT_EQ(entries, 0);
}

TEST_F(FileCommands, WriteFailuresNameTheReason) {
    auto missing = write_pdf_file((dir / "no" / "such" / "x.pdf").string(), "");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().as_string(), "Failed to write file: No such file or directory");

    fs::create_directory(dir / "folder");
    auto folder = write_pdf_file((dir / "folder").string(), "");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().as_string().rfind("Failed to write file: ", 0), 0u);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST_F(FileCommands, WriteFollowsLinksIntoTheFileTheyName) {
    // The file lives in another folder; the links to it sit in one nobody may write to.
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "links");
    std::ofstream(dir / "real" / "target.pdf") << "old";
    ::chmod((dir / "real" / "target.pdf").c_str(), 0640);
    // A relative link is resolved from the folder that holds the link, so this one leads from
    // links/ to real/target.pdf. The next link points at this one, which makes the write follow
    // two hops.
    fs::create_symlink("../real/target.pdf", dir / "links" / "link.pdf");
    fs::create_symlink(dir / "links" / "link.pdf", dir / "links" / "chain.pdf");
    ::chmod((dir / "links").c_str(), 0555);
    // With links/ at 0555, an ordinary user cannot create a file there, so a temporary placed
    // beside the link would make this write fail. The mode is put back before the result is
    // asserted, because a failed ASSERT returns at once and TearDown still has to empty the
    // folder.
    auto written = write_pdf_file((dir / "links" / "chain.pdf").string(), base64::encode(std::string_view("fresh")));
    ::chmod((dir / "links").c_str(), 0755);
    ASSERT_TRUE(written) << written.error().as_string();
    // The file the person opened holds the document, in its mode; both links stay links, and
    // the replacement was made beside the target.
    EXPECT_EQ(slurp(dir / "real" / "target.pdf"), "fresh");
    EXPECT_TRUE(fs::is_symlink(dir / "links" / "chain.pdf"));
    EXPECT_TRUE(fs::is_symlink(dir / "links" / "link.pdf"));
    EXPECT_EQ(slurp(dir / "links" / "chain.pdf"), "fresh");
    struct stat st{};
    ASSERT_EQ(::stat((dir / "real" / "target.pdf").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);
    // The answer is the stamp of the file written.
    EXPECT_EQ(json::parse(written->json)->find("id")->as_string(), std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));

    // A link whose target is missing creates the target.
    fs::create_symlink(dir / "new.pdf", dir / "dangling.pdf");
    ASSERT_TRUE(write_pdf_file((dir / "dangling.pdf").string(), base64::encode(std::string_view("made"))));
    EXPECT_EQ(slurp(dir / "new.pdf"), "made");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.pdf"));

    // A read-only file in a writable folder is replaced, and stays read-only.
    std::ofstream(dir / "ro.pdf") << "old";
    ::chmod((dir / "ro.pdf").c_str(), 0444);
    ASSERT_TRUE(write_pdf_file((dir / "ro.pdf").string(), base64::encode(std::string_view("new"))));
    EXPECT_EQ(slurp(dir / "ro.pdf"), "new");
    ASSERT_EQ(::stat((dir / "ro.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// Writes as write_pdf_file does in a child, SIGKILLed as soon as its hidden temporary shows.
// True when the kill came while the temporary was there (the write was not yet done).
bool killed_mid_write(const fs::path& dir, const std::string& data) {
    const pid_t child = ::fork();
    // The child leaves through _exit, so it never returns into the test runner and does not flush
    // output buffers copied from the parent.
    if (child == 0) {
        (void)write_pdf_file((dir / "big.pdf").string(), data);
        ::_exit(0);
    }
    // Polls without sleeping, since the temporary may exist only briefly. Each round looks for the
    // temporary, kills the child if it is there, and then checks whether the child has ended.
    for (;;) {
        bool seen = false;
        for (const auto& e : fs::directory_iterator(dir)) {
            seen = seen || e.path().filename().string().starts_with(".big.pdf.");
        }
        if (seen) ::kill(child, SIGKILL);
        int status = 0;
        // After a kill the wait blocks until the child is reaped; otherwise WNOHANG answers 0
        // while it still runs and the loop goes on. A child that exited by itself before the
        // signal landed reports a normal exit, so the answer is false.
        if (::waitpid(child, &status, seen ? 0 : WNOHANG) == child) return WIFSIGNALED(status);
    }
}

// Matches on the .tmp ending alone, so files that merely resemble the writer's temporaries are
// listed too. Sorting is needed because directory order is unspecified and callers compare whole
// lists.
std::vector<std::string> hidden_temporaries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().ends_with(".tmp")) out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Moves the modification time into the past, so a test can have an old file without waiting.
void age(const fs::path& p, std::chrono::seconds by) {
    fs::last_write_time(p, fs::last_write_time(p) - by);
}

TEST_F(FileCommands, AWriteKilledHalfWayLeavesATemporaryThatTheNextWriteRemoves) {
    // 96 MiB of data, 128 MiB once encoded, keeps the write going long enough for the polling
    // parent to catch it.
    const std::string data = base64::encode(std::string(96 * 1024 * 1024, 'x'));
    bool caught = false;
    // An attempt that finishes before the kill just leaves big.pdf complete, and the next attempt
    // replaces it, so trying again is harmless.
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) caught = killed_mid_write(dir, data);
    ASSERT_TRUE(caught) << "the write always finished before the kill";
    const auto left = hidden_temporaries(dir);
    ASSERT_EQ(left.size(), 1u);
    age(dir / left[0], std::chrono::minutes(2));

    // Beside it: a fresh one (a write just begun elsewhere), an old one whose writer is alive
    // (it holds the lock), and someone else's file that only looks similar.
    const std::string fresh = ".other.pdf.0123456789abcdef.tmp";
    const std::string live = ".live.pdf.fedcba9876543210.tmp";
    const std::string foreign = ".notes.tmp";
    for (const auto& n : {fresh, live, foreign}) std::ofstream(dir / n) << "partial";
    age(dir / live, std::chrono::minutes(2));
    age(dir / foreign, std::chrono::minutes(2));
    // flock locks belong to the open file description, so this descriptor conflicts with any other
    // open of the same file, even within this process. That lets the test play the live writer;
    // the lock lasts until the descriptor is closed after the write.
    const int held = ::open((dir / live).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // The target has a different name from every temporary here, so the cleanup must go by folder
    // and not by the file being written.
    ASSERT_TRUE(write_pdf_file((dir / "next.pdf").string(), base64::encode(std::string_view("done"))));
    ::close(held);
    std::vector<std::string> expected = {fresh, live, foreign};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(hidden_temporaries(dir), expected);
    EXPECT_EQ(slurp(dir / "next.pdf"), "done");
}

// Run as a command, the write has the file whole in place when the page hears of it; the
// sweep of stale copies and the folder's flush wait till the answer has gone.
TEST_F(FileCommands, AWriteAnsweredHasItsFileInPlaceAndTidiesAfterwards) {
    const std::string stale = ".old.pdf.0123456789abcdef.tmp";
    std::ofstream(dir / stale) << "partial";
    age(dir / stale, std::chrono::minutes(2));
    const auto target = dir / "saved.pdf";
    std::ofstream(target) << "before";
    std::vector<Command> table;
    table.push_back({"write", Kind::Blocking, no_args([&target](const Context&) {
                         return write_pdf_file(target.string(), base64::encode(std::string_view("after")));
                     })});
    // One thread means calls run strictly one after another, which the second call below relies
    // on.
    Pool pool{1};
    Dispatcher dispatcher(std::move(table), std::make_shared<AppState>(), pool);
    std::promise<std::pair<std::string, std::vector<std::string>>> heard;
    // The callback takes its snapshot of the file and folder while the reply is being delivered.
    // It uses EXPECT and not ASSERT so that the promise is fulfilled even on a refusal and the
    // wait below need not run out.
    ASSERT_TRUE(dispatcher.invoke(Call{"write", "{}", {}, [&](Outcome o) {
                                           EXPECT_TRUE(o);
                                           heard.set_value({slurp(target), hidden_temporaries(dir)});
                                       }}));
    auto future = heard.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [held, temporaries] = future.get();
    EXPECT_EQ(held, "after");
    EXPECT_EQ(temporaries, std::vector<std::string>{stale});
    // The pool's one thread takes the next call once the first is done with.
    std::promise<void> next;
    ASSERT_TRUE(dispatcher.invoke(Call{"write", "{}", {}, [&](Outcome) { next.set_value(); }}));
    ASSERT_EQ(next.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(hidden_temporaries(dir), std::vector<std::string>{});
}

TEST_F(FileCommands, NonRegularFilesAreRefusedWithoutWaiting) {
    const auto fifo = dir / "pipe.pdf";
    // A plain open of a pipe blocks until the other end is opened, and nobody opens it here, so a
    // command that did not guard against this would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_pdf_file(fifo.string()).error().as_string(), "Failed to read file: Not a regular file");
    EXPECT_EQ(write_pdf_file(fifo.string(), "").error().as_string(), "Failed to write file: Not a regular file");
    struct stat st{};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Reading /dev/zero never reaches an end, so it has to be refused by its type before any
    // attempt to read it whole.
    EXPECT_EQ(read_pdf_file("/dev/zero").error().as_string(), "Failed to read file: Not a regular file");
}

// Runs check in a child with a mount namespace of its own, so the small file systems
// it mounts vanish with it. Answers the child's complaint, "" when all held, or
// "skip: ..." when namespaces are not available here.
std::string in_mount_namespace(const std::function<std::string()>& check) {
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    // The ids are read before unshare, since in a new user namespace they show as the overflow id
    // until the maps are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        // Sends the text and ends the child, so nothing after a call to say runs.
        auto say = [&](const std::string& text) {
            [[maybe_unused]] ssize_t n = ::write(out[1], text.data(), text.size());
            ::_exit(0);
        };
        // Mounting needs privilege. An ordinary user gets it only inside a user namespace of their
        // own, so that flag is added unless already root.
        int flags = CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER);
        if (::unshare(flags) != 0) say("skip: no mount namespace: " + files::describe_errno(errno));
        if (uid != 0) {
            // An unprivileged process must deny setgroups before the kernel accepts its gid_map.
            // Each map line reads inside id, outside id, length: for uid 1000, "0 1000 1" makes
            // that one user root inside.
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        // Makes every mount private, so that mounts done by the check do not propagate back to the
        // parent's namespace.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) say("skip: mounts stay shared");
        say(check());
    }
    ::close(out[1]);
    // The parent closed its own write end first, so reading ends when the child exits. Draining
    // the pipe before waiting also keeps a long message from blocking the child.
    std::string said;
    char buf[512];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Without this test a child that crashed silently would answer "" and count as a success.
    if (!WIFEXITED(status)) return "the child died: " + said;
    return said;
}

// Expects the target to hold exactly "old content" beforehand. Answers "" when the write fails
// with the given reason, the content is intact and the folder holds nothing besides the target and
// an optional "filler"; otherwise it describes the first thing that differs.
std::string expect_failure_keeps_old(const fs::path& target, std::string_view data, const std::string& reason) {
    auto r = write_pdf_file(target.string(), base64::encode(data));
    if (r) return "the write succeeded";
    if (r.error().as_string() != "Failed to write file: " + reason) return "said " + r.error().as_string();
    if (slurp(target) != "old content") return "the old content is gone: " + slurp(target);
    for (const auto& e : fs::directory_iterator(target.parent_path())) {
        auto name = e.path().filename().string();
        if (name != target.filename().string() && name != "filler") return "left behind " + name;
    }
    return "";
}

TEST_F(FileCommands, AFailedWriteLeavesTheOldFile) {
    const fs::path mnt = dir / "mnt";
    fs::create_directory(mnt);
    struct Case {
        std::string what;
        std::function<std::string()> check;
    } cases[] = {
        {"a read-only file system",
         [&] {
             if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) return std::string("skip: no tmpfs");
             std::ofstream(mnt / "doc.pdf") << "old content";
             // The old file has to be written first, as the remount then forbids every change.
             if (::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return std::string("remount");
             return expect_failure_keeps_old(mnt / "doc.pdf", "new", "Read-only file system");
         }},
        {"a full file system",
         [&] {
             if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) return std::string("skip: no tmpfs");
             std::ofstream(mnt / "doc.pdf") << "old content";
             // 200 KiB cannot fit in the 64 KiB file system, so space runs out while the new
             // content is being written.
             return expect_failure_keeps_old(mnt / "doc.pdf", std::string(200 * 1024, 'x'),
                                             "No space left on device");
         }},
        {"a file system with no room left at all",
         [&] {
             if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) return std::string("skip: no tmpfs");
             std::ofstream(mnt / "doc.pdf") << "old content";
             {
                 std::ofstream filler(mnt / "filler");
                 std::string block(4096, 'f');
                 // Up to 256 KiB is offered to a 64 KiB file system, so the stream fails and stops
                 // the loop. The enclosing block closes the filler before the write under test
                 // starts.
                 for (int i = 0; i < 64 && filler; ++i) filler << block;
             }
             return expect_failure_keeps_old(mnt / "doc.pdf", std::string(8 * 1024, 'y'), "No space left on device");
         }},
    };
    for (auto& c : cases) {
        std::string said = in_mount_namespace(c.check);
        // GTEST_SKIP returns from the test body, so the remaining cases and the permission check
        // below are not run either.
        if (said.starts_with("skip: ")) GTEST_SKIP() << said;
        EXPECT_EQ(said, "") << c.what;
    }

    // A folder we may not write in (not as root, whom permissions do not stop).
    if (::geteuid() != 0) {
        fs::create_directory(dir / "ro");
        std::ofstream(dir / "ro" / "doc.pdf") << "old content";
        ::chmod((dir / "ro").c_str(), 0555);
        EXPECT_EQ(expect_failure_keeps_old(dir / "ro" / "doc.pdf", "new", "Permission denied"), "");
        ::chmod((dir / "ro").c_str(), 0755);
    }
}

// The variable is cleared first because an inherited one would spoil the first expectation, and
// again at the end so that later tests in this process do not see it.
TEST(Flatpak, MarkerVariable) {
    if (fs::exists("/.flatpak-info")) GTEST_SKIP() << "running inside a sandbox";
    ::unsetenv("FLATPAK_ID");
    EXPECT_FALSE(is_flatpak());
    ::setenv("FLATPAK_ID", "", 1);
    EXPECT_TRUE(is_flatpak());
    ::unsetenv("FLATPAK_ID");
}

}  // namespace
}  // namespace brevane::shell
