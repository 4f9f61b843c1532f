/*
 * Exercises the file helpers against a real file system: whole-file reads, atomic writes, owned
 * temporary folders and folders derived from the environment. Files are written inside temporary
 * folders that go when their owning object dies. Guard objects change the umask or an environment
 * variable and put it back at scope end, since both are shared by the whole process. After a write
 * the tests also list the folder, because a leftover temporary would show up there and not in the
 * target.
 */
#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace brevane::files {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed at the end of this statement and the file
// is complete when put returns.
void put(const fs::path& p, std::string_view content) {
    std::ofstream(p, std::ios::binary) << content;
}

std::string get(const fs::path& p) { return read_all(p).value(); }

// Dot files are listed as well, so a hidden temporary that was left behind would make the set
// comparison fail.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// lstat looks at a link itself, not at its target. The mask drops the file type and keeps the
// permission bits with setuid, setgid and sticky.
mode_t mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Sets or unsets an environment variable for one test and puts the old value back.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : name_(name) {
        // The old value is copied because the pointer from getenv may not survive the setenv
        // below. An empty old_ records that the variable was unset, which is different from set to
        // an empty text.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvGuard() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

class UmaskGuard {
public:
    explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
    ~UmaskGuard() { ::umask(old_); }

private:
    mode_t old_;
};

TempDir scratch() { return TempDir::create("test").value(); }

TEST(Files, ReadAllReturnsRawBytesOrTheSystemError) {
    auto dir = scratch();
    // The length is given because the text holds a zero byte, where a plain literal would end.
    const std::string content("a\0b\xFF\n", 5);
    put(dir.path() / "f", content);
    EXPECT_EQ(read_all(dir.path() / "f").value(), content);
    EXPECT_EQ(read_all(dir.path() / "missing").error(), "No such file or directory");
    EXPECT_EQ(read_all(dir.path()).error(), describe_errno(EISDIR));
    EXPECT_EQ(describe_errno(EACCES), "Permission denied");
}

TEST(Files, WriteAtomicReplacesTargetAndLeavesNoTemporary) {
    auto dir = scratch();
    const fs::path target = dir.path() / "state.json";
    UmaskGuard umask(022);
    for (bool hidden : {false, true}) {
        for (bool flush : {false, true}) {
            WriteOptions o;
            o.hidden_temp = hidden;
            o.flush = flush;
            ASSERT_TRUE(write_atomic(target, "first", o).has_value());
            EXPECT_EQ(get(target), "first");
            ASSERT_TRUE(write_atomic(target, std::string(300000, 'x'), o).has_value());
            EXPECT_EQ(get(target), std::string(300000, 'x'));
            ASSERT_TRUE(write_atomic(target, "", o).has_value());
            EXPECT_EQ(get(target), "");
            EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"state.json"});
            EXPECT_EQ(mode_of(target), 0644u);
        }
    }
    // A name at the length limit still gets a temporary that fits.
    const fs::path long_target = dir.path() / std::string(255, 'n');
    ASSERT_TRUE(write_atomic(long_target, "long", {.private_file = false, .flush = false, .hidden_temp = true}));
    EXPECT_EQ(get(long_target), "long");
}

TEST(Files, PrivateWriteIsExactly0600WhateverTheUmask) {
    auto dir = scratch();
    const fs::path target = dir.path() / "book.json";
    put(target, "old");
    ::chmod(target.c_str(), 0644);
    // 0277 would cut a plain 0600 creation down to 0400, and mask 0 takes nothing away from the
    // requested mode. One result for all three masks means the mode cannot depend on the mask, nor
    // on the 0644 of the file being replaced.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        UmaskGuard umask(mask);
        ASSERT_TRUE(write_atomic(target, "secret", {.private_file = true}).has_value());
        EXPECT_EQ(mode_of(target), 0600u) << "umask " << mask;
        EXPECT_EQ(get(target), "secret");
    }
}

TEST(Files, WriteAtomicReplacesALinkWithoutFollowingIt) {
    auto dir = scratch();
    const fs::path victim = dir.path() / "victim";
    const fs::path target = dir.path() / "target";
    put(victim, "untouched");
    fs::create_symlink(victim, target);
    ASSERT_TRUE(write_atomic(target, "new").has_value());
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(get(target), "new");
    EXPECT_EQ(get(victim), "untouched");

    // A dangling link is replaced too, and nothing appears where it pointed.
    const fs::path dangling = dir.path() / "dangling";
    fs::create_symlink(dir.path() / "nowhere", dangling);
    ASSERT_TRUE(write_atomic(dangling, "here").has_value());
    EXPECT_EQ(get(dangling), "here");
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(Files, FailedWriteKeepsTheOldTargetAndRemovesTheTemporary) {
    auto dir = scratch();

    // The rename fails: the target is a folder.
    const fs::path folder = dir.path() / "folder";
    fs::create_directory(folder);
    put(folder / "inside", "kept");
    auto failed = write_atomic(folder, "bytes", {.hidden_temp = true});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), describe_errno(EISDIR));
    EXPECT_EQ(get(folder / "inside"), "kept");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"folder"});

    // The temporary cannot be created: its folder is missing.
    EXPECT_EQ(write_atomic(dir.path() / "no" / "file", "bytes").error(), "No such file or directory");

    // Writing fails halfway: the file-size limit stops the bytes after the first kilobyte.
    const fs::path target = dir.path() / "state";
    put(target, "old state");
    // The limit is set in a child because it applies to the whole process and, once the hard limit
    // is lowered, an unprivileged process cannot raise it again.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ ends the process. When it is ignored, the write past the limit
        // returns EFBIG and write_atomic can report it.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child reports through its exit code: 0 for the expected EFBIG, 1 for a write that
        // succeeded, 2 for another error. It leaves by _exit, so its copy of dir is not destroyed
        // and the folder stays for the parent to inspect.
        auto r = write_atomic(target, std::string(100000, 'n'));
        ::_exit(r.has_value() ? 1 : r.error() == describe_errno(EFBIG) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(get(target), "old state");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"folder", "state"}));
}

TEST(Files, TempDirIsPrivateAndRemovedWithoutFollowingLinks) {
    auto outside = TempDir::create("outside").value();
    put(outside.path() / "precious", "keep me");
    fs::create_directory(outside.path() / "sub");
    put(outside.path() / "sub" / "deep", "keep me too");

    fs::path made;
    {
        auto work = TempDir::create("work").value();
        made = work.path();
        EXPECT_EQ(made.parent_path(), system_temp_dir());
        EXPECT_TRUE(made.filename().string().starts_with("brevane_work_"));
        EXPECT_EQ(made.filename().string().size(), std::string("brevane_work_XXXXXX").size());
        EXPECT_EQ(mode_of(made), 0700u);

        fs::create_directories(made / "a" / "b" / "c");
        put(made / "a" / "b" / "c" / "file", "x");
        put(made / "top", "y");
        // Links at different depths point outside. A removal that followed one of them would
        // delete the files checked after the block.
        fs::create_directory_symlink(outside.path(), made / "a" / "link_to_dir");
        fs::create_directory_symlink(outside.path() / "sub", made / "a" / "b" / "link_to_sub");
        fs::create_symlink(outside.path() / "precious", made / "link_to_file");
        ::chmod((made / "a" / "b").c_str(), 0500);  // a folder we may not write still goes
    }
    // symlink_status does not follow links, so even a dangling link left at this path would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
    EXPECT_EQ(get(outside.path() / "precious"), "keep me");
    EXPECT_EQ(get(outside.path() / "sub" / "deep"), "keep me too");
}

TEST(Files, TempDirMovesOwnership) {
    auto first = TempDir::create("move").value();
    const fs::path first_path = first.path();
    TempDir second = std::move(first);
    EXPECT_EQ(second.path(), first_path);
    // The moved-from object is read on purpose: its empty path shows that it no longer refers to
    // the folder that second now owns.
    EXPECT_TRUE(first.path().empty());

    auto third = TempDir::create("move").value();
    const fs::path third_path = third.path();
    third = std::move(second);  // third's own folder goes now
    EXPECT_FALSE(fs::exists(third_path));
    EXPECT_TRUE(fs::exists(first_path));
    {
        // The folder made for first has passed through second and third; it goes when this fourth
        // owner leaves the block.
        TempDir gone = std::move(third);
    }
    EXPECT_FALSE(fs::exists(first_path));
}

TEST(Files, FoldersComeFromTheEnvironment) {
    {
        EnvGuard tmp("TMPDIR", "/var/tmp");
        EXPECT_EQ(system_temp_dir(), fs::path("/var/tmp"));
        const fs::path name = temp_file_name("print", ".pdf");
        EXPECT_EQ(name.parent_path(), fs::path("/var/tmp"));
        const std::string file = name.filename().string();
        ASSERT_EQ(file.size(), std::string("brevane_print_").size() + 36 + 4);
        EXPECT_TRUE(file.starts_with("brevane_print_"));
        EXPECT_TRUE(file.ends_with(".pdf"));
        EXPECT_NE(temp_file_name("print", ".pdf"), name);
        EXPECT_EQ(temp_file_name("scan").filename().string().size(), std::string("brevane_scan_").size() + 36);
    }
    // The cast gives the list one element type, which could not be deduced from nullptr beside
    // string literals. Unset, empty and relative values all fall back to /tmp.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/tmp"}) {
        EnvGuard tmp("TMPDIR", value);
        EXPECT_EQ(system_temp_dir(), fs::path("/tmp"));
    }

    // A null pointer means the variable is unset, and nullopt means no folder can be derived.
    // XDG_DATA_HOME counts when it is absolute; otherwise HOME is used, if it is not empty.
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<fs::path> expected;
    };
    const std::vector<Case> cases = {
        {"/data", "/home/u", fs::path("/data/brevane")},
        {"", "/home/u", fs::path("/home/u/.local/share/brevane")},
        {"relative", "/home/u", fs::path("/home/u/.local/share/brevane")},
        {nullptr, "/home/u", fs::path("/home/u/.local/share/brevane")},
        {"/data", nullptr, fs::path("/data/brevane")},
        {nullptr, "", std::nullopt},
        {"rel", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        EnvGuard xdg("XDG_DATA_HOME", c.xdg);
        EnvGuard home("HOME", c.home);
        EXPECT_EQ(user_data_dir(), c.expected) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
}

}  // namespace
}  // namespace brevane::files
