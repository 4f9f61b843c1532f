#include "base/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"

namespace brevane::process {
namespace {

namespace fs = std::filesystem;

Outcome run_ok(const std::vector<std::string>& argv, const Options& o = {}) {
    auto r = run(argv, o);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : Outcome{};
}

TEST(Process, DrainsLargeOutputOnBothStreamsAtOnce) {
    // Both streams are written at the same time, each far beyond a pipe's buffer: a runner
    // reading one stream to its end before the other would hang here.
    const std::size_t size = 6 * 1024 * 1024;
    const std::string script = "head -c " + std::to_string(size) + " /dev/zero | tr '\\000' o & head -c " +
                               std::to_string(size) + " /dev/zero | tr '\\000' e >&2; wait";
    Outcome r = run_ok({"sh", "-c", script});
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.out, std::string(size, 'o'));
    EXPECT_EQ(r.err, std::string(size, 'e'));

    // Alternating small writes, raw bytes kept as they are.
    r = run_ok({"sh", "-c", "i=0; while [ $i -lt 3000 ]; do printf 'o\\377'; printf 'e\\000' >&2; i=$((i+1)); done"});
    std::string out, err;
    for (int i = 0; i < 3000; ++i) {
        out += std::string("o\xFF", 2);
        err += std::string("e\0", 2);
    }
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
}

TEST(Process, FeedsStdinWhileDraining) {
    std::string input;
    for (std::size_t i = 0; input.size() < 5 * 1024 * 1024; ++i) input.push_back(static_cast<char>(i * 131 % 256));
    Options o;
    o.stdin_data = input;
    Outcome r = run_ok({"cat"}, o);
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.out.size(), input.size());
    EXPECT_TRUE(r.out == input);

    // Without data the child reads an empty /dev/null.
    r = run_ok({"sh", "-c", "wc -c; readlink /proc/self/fd/0"});
    EXPECT_EQ(r.out, "0\n/dev/null\n");

    // A child that never reads its input neither blocks nor kills the caller with SIGPIPE.
    o.stdin_data = std::string(4 * 1024 * 1024, 'z');
    r = run_ok({"sh", "-c", "exec 0<&-; echo closed; exit 3"}, o);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "closed\n");
    r = run_ok({"head", "-c", "5"}, o);
    EXPECT_EQ(r.out, "zzzzz");

    o.stdin_data = std::string();
    r = run_ok({"cat"}, o);
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.out, "");
}

TEST(Process, ReportsExitCodeAndSignal) {
    Outcome r = run_ok({"true"});
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.exit_code, 0);

    r = run_ok({"sh", "-c", "echo bad >&2; exit 42"});
    EXPECT_FALSE(r.success());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 42);
    EXPECT_EQ(r.err, "bad\n");

    r = run_ok({"sh", "-c", "kill -KILL $$"});
    EXPECT_FALSE(r.success());
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGKILL);

    // A caller that ignores SIGPIPE does not pass that on to the child.
    struct sigaction ignore{}, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    r = run_ok({"sh", "-c", "yes | head -c 1"});
    ::sigaction(SIGPIPE, &old, nullptr);
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.out, "y");
    EXPECT_EQ(r.err, "");  // "yes" died of SIGPIPE quietly instead of reporting a broken pipe
}

TEST(Process, FailsToStartWithTheSystemsReason) {
    auto dir = files::TempDir::create("proc").value();
    const fs::path plain = dir.path() / "not_executable";
    std::ofstream(plain) << "#!/bin/sh\necho hi\n";

    struct Case {
        std::vector<std::string> argv;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"brevane-no-such-program-x"}, "No such file or directory"},
        {{"/nonexistent/program"}, "No such file or directory"},
        {{plain.string()}, "Permission denied"},
        {{dir.path().string()}, "Permission denied"},
        {{}, files::describe_errno(EINVAL)},
    };
    // A PATH folder we may not search would turn the first answer into "Permission denied".
    Options plain_path;
    plain_path.set_env = {{"PATH", "/usr/bin:/bin"}};
    for (const auto& c : cases) {
        auto r = run(c.argv, plain_path);
        ASSERT_FALSE(r.has_value()) << (c.argv.empty() ? "(empty)" : c.argv[0]);
        EXPECT_EQ(r.error(), c.error);
    }

    // Found on PATH but not executable: the search goes on, and ends with the refusal.
    Options denied;
    denied.set_env = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}};
    auto refused = run({"not_executable"}, denied);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Permission denied");

    Options o;
    o.cwd = dir.path() / "missing";
    auto r = run({"true"}, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(Process, ChildGetsOnlyTheStandardDescriptors) {
    const int file = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_GE(file, 0);
    Outcome r = run_ok({"sh", "-c", "ls /proc/$$/fd"});
    ::close(file);
    ::close(p[0]);
    ::close(p[1]);
    std::set<std::string_view> fds;
    for (auto line : text::split_lines(r.out)) fds.insert(line);
    EXPECT_EQ(fds, (std::set<std::string_view>{"0", "1", "2"})) << r.out;
}

TEST(Process, HonoursWorkingFolderEnvironmentAndPath) {
    auto dir = files::TempDir::create("proc").value();
    const fs::path bin = dir.path() / "bin";
    fs::create_directory(bin);
    std::ofstream(bin / "brevane-hello") << "#!/bin/sh\necho \"hello $1\"\n";
    fs::permissions(bin / "brevane-hello", fs::perms::owner_all);

    ::setenv("BREVANE_TEST_DROPPED", "present", 1);
    ::setenv("BREVANE_TEST_KEPT", "kept", 1);
    Options o;
    o.cwd = dir.path();
    o.set_env = {{"BREVANE_TEST_NEW", "first"}, {"BREVANE_TEST_KEPT", "changed"}, {"BREVANE_TEST_NEW", "new value"}};
    o.unset_env = {"BREVANE_TEST_DROPPED"};
    Outcome r = run_ok({"sh", "-c",
                        "pwd -P; echo \"$BREVANE_TEST_NEW|$BREVANE_TEST_KEPT|${BREVANE_TEST_DROPPED-unset}\"; "
                        "env | grep -c '^BREVANE_TEST_NEW='"},
                       o);
    ::unsetenv("BREVANE_TEST_DROPPED");
    ::unsetenv("BREVANE_TEST_KEPT");
    EXPECT_EQ(r.out, fs::canonical(dir.path()).string() + "\nnew value|changed|unset\n1\n");

    // A bare name is looked up on the child's PATH, a name with a slash is not.
    Options path;
    path.set_env = {{"PATH", "/nonexistent:" + bin.string()}};
    r = run_ok({"brevane-hello", "world"}, path);
    EXPECT_EQ(r.out, "hello world\n");
    EXPECT_FALSE(run({"brevane-hello"}).has_value());
    path.cwd = dir.path();
    r = run_ok({"bin/brevane-hello", "there"}, path);
    EXPECT_EQ(r.out, "hello there\n");

    // Arguments reach the program as they are: no shell sees them.
    r = run_ok({"printf", "%s|", "$HOME", "a b", "'q'", ";ls"});
    EXPECT_EQ(r.out, "$HOME|a b|'q'|;ls|");
}

// Alive and not a zombie (an orphan's zombie may linger where nothing reaps it).
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits (bounded) for what the child writes to `file` once it runs.
pid_t pid_from(const fs::path& file) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the child never wrote " << file;
    return 0;
}

bool gone_soon(pid_t pid) {
    for (int i = 0; i < 1000 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !alive(pid);
}

// A program that starts a helper in its group, which keeps the output pipes open, and then
// hangs itself: only killing the whole group ends both.
std::vector<std::string> hanging_pair(const fs::path& pid_file) {
    return {"sh", "-c", "sleep 1000 & echo $! > '" + pid_file.string() + ".tmp'; mv '" + pid_file.string() +
                            ".tmp' '" + pid_file.string() + "'; exec sleep 1000"};
}

TEST(Process, DeadlineKillsTheWholeGroupAndSaysItTookTooLong) {
    auto dir = files::TempDir::create("proc").value();
    Options o;
    o.deadline = std::chrono::milliseconds(300);
    auto r = run(hanging_pair(dir.path() / "pid"), o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "sh took too long and was stopped after 300 ms");
    EXPECT_TRUE(is_took_too_long(r.error()));
    EXPECT_TRUE(gone_soon(pid_from(dir.path() / "pid")));

    // A program that closed its output but runs on is held to the deadline too.
    o.deadline = std::chrono::seconds(1);
    r = run({"sh", "-c", "exec >/dev/null 2>&1; sleep 1000"}, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "sh took too long and was stopped after 1 second");

    // The test cap shortens every deadline; a quick program is not touched by it.
    set_deadline_cap_for_testing(std::chrono::milliseconds(200));
    o.deadline = std::chrono::hours(1);
    r = run({"sleep", "1000"}, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(is_took_too_long(r.error())) << r.error();
    r = run({"sh", "-c", "echo quick"}, o);
    set_deadline_cap_for_testing(std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->out, "quick\n");
}

TEST(Process, CallerGoingAwayEndsTheProgram) {
    auto dir = files::TempDir::create("proc").value();
    // A stop request from the caller.
    {
        std::stop_source source;
        Options o;
        o.stop = source.get_token();
        std::expected<Outcome, std::string> r;
        std::thread t([&] { r = run(hanging_pair(dir.path() / "a"), o); });
        const pid_t helper = pid_from(dir.path() / "a");
        source.request_stop();
        t.join();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "sh was stopped: its caller went away");
        EXPECT_TRUE(gone_soon(helper));
    }
    // The process ending: stop_all takes every group still running.
    {
        std::expected<Outcome, std::string> r;
        std::thread t([&] { r = run(hanging_pair(dir.path() / "b")); });
        const pid_t helper = pid_from(dir.path() / "b");
        stop_all();
        t.join();
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->signal, SIGKILL);
        EXPECT_TRUE(gone_soon(helper));
    }
    // The caller's process dying without any clean-up (kill -9): the program dies with it.
    const fs::path file = dir.path() / "c";
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        std::thread([&] { (void)run({"sh", "-c", "echo $$ > '" + file.string() + "'; exec sleep 1000"}); }).detach();
        for (;;) ::pause();
    }
    const pid_t program = pid_from(file);
    ::kill(caller, SIGKILL);
    ::waitpid(caller, nullptr, 0);
    EXPECT_TRUE(gone_soon(program));
}

TEST(Process, AddressSpaceLimitHoldsForTheProgramAndWhatItStarts) {
    Options o;
    o.address_space_limit = 512ull << 20;
    // The shell and the shell it starts both report the limit, in KiB.
    auto r = run({"sh", "-c", "ulimit -v; sh -c 'ulimit -v'"}, o);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->out, "524288\n524288\n");
    // An allocation past it fails inside the program instead of growing.
    auto big = run({"python3", "-c", "b = bytearray(768 << 20)"}, o);
    ASSERT_TRUE(big.has_value()) << big.error();
    EXPECT_FALSE(big->success());
    EXPECT_NE(big->err.find("MemoryError"), std::string::npos) << big->err;
    auto unlimited = run({"sh", "-c", "ulimit -v"});
    ASSERT_TRUE(unlimited.has_value());
    EXPECT_NE(unlimited->out, "524288\n");
}

TEST(Process, ScaledDeadlinesGrowWithTheInputUpToTheCeiling) {
    using std::chrono::seconds;
    EXPECT_EQ(scaled_deadline(0, seconds(60), seconds(30), seconds(600)), seconds(60));
    EXPECT_EQ(scaled_deadline(2 * 1024 * 1024, seconds(60), seconds(30), seconds(600)), seconds(120));
    EXPECT_EQ(scaled_deadline(std::size_t{1} << 40, seconds(60), seconds(30), seconds(600)), seconds(600));
}

}  // namespace
}  // namespace brevane::process
