// Real file-system faults under the library: a full disk, a read-only state folder, a
// folder that cannot be listed, and the library's disk going away under it.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include "share/library/library.hpp"
#include "share/library/markup.hpp"
#include "support.hpp"

using namespace brevane;
using namespace brevane::share;
using namespace libtest;
using share::library::Index;
using share::library::Library;
using share::markup::Markup;

namespace {

const Actor ann{1, "Ann", Role::Editor, false};

json::Value item(const std::string& id) { return json::object({{"id", json::Value(id)}}); }

// Names of half-written files left anywhere below a folder, so a test can show that a failed write
// cleaned up after itself. A folder that does not exist gives an empty list.
std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.ends_with(".brevane-saving") || n.ends_with(".saving") || n == "filler-left") out.push_back(n);
    }
    return out;
}

// Each test gets its own temporary folder and a clock that stands still until advanced, so times
// written to disk can be compared exactly.
class FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto t = files::TempDir::create("library_faults");
        ASSERT_TRUE(t);
        tmp_.emplace(std::move(*t));
        clock.set(at(kStart));
    }
    Library open(const fs::path& root) {
        auto lib = Library::open(root, clock);
        EXPECT_TRUE(lib) << (lib ? "" : lib.error().debug());
        return std::move(*lib);
    }
    // Compares the objects in memory with fresh ones read from the same folder. A change kept in
    // memory after its write failed, or written without being kept, shows up as a difference.
    // Holds are cleared from the copy first because a fresh open is expected to have none.
    void expect_reopens_as(const Library& lib, Markup& m, const std::string& doc) {
        Library again = open(lib.root());
        EXPECT_EQ(again.index(), lib.index());
        Markup fresh(again.meta(), clock);
        MarkupState mine = m.since(doc, 0);
        mine.holds.clear();
        EXPECT_EQ(fresh.since(doc, 0), mine);
    }
    std::optional<files::TempDir> tmp_;
    clock::ManualClock clock;
};

TEST_F(FaultTest, FullDiskDuringSaveLosesNothingAndTheRetrySucceeds) {
    // The disk has 256 KiB and the document saved below has 300 KiB, so that save runs out of room
    // while the small files before it fit.
    SmallDisk disk(tmp_->path() / "disk", 256 * 1024);
    if (!disk.ok()) GTEST_SKIP() << "no private tmpfs can be mounted here";
    const fs::path root = tmp_->path() / "disk" / "Office";
    fs::create_directories(root);
    Library lib = open(root);
    Markup m(lib.meta(), clock);
    ASSERT_TRUE(lib.add("a.pdf", pdf("one"), "Ann"));
    ASSERT_TRUE(m.put("d1", "k1", 0, item("k1"), "s", ann));

    const auto big = pdf(std::string(300 * 1024, 'x'));
    auto full = lib.save_as("d1", 1, big, "Ann", "save", std::nullopt, json::Array{});
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().kind, CommandError::Kind::Internal);
    EXPECT_EQ(full.error().said.key(), "share.err.internal");
    EXPECT_NE(full.error().message.find("No space left on device"), std::string::npos) << full.error().message;
    // The version must not move on a failed save, or the retry with base 1 further down would be
    // refused as stale.
    EXPECT_EQ(lib.index().docs.at("d1").version, 1u);
    auto doc = lib.read("d1");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->bytes, pdf("one"));
    EXPECT_TRUE(temporaries(root).empty());
    expect_reopens_as(lib, m, "d1");

    // With the rest of the disk filled, even the small writes of a markup put and an add fail.
    disk.fill();
    auto put = m.put("d1", "k2", 0, item("k2"), "s", ann);
    ASSERT_FALSE(put);
    EXPECT_TRUE(put.error().message.starts_with("the office's markup could not be read or written: "));
    // The revision stays at 1, from k1. A put must not leave its item or a raised revision in
    // memory when the file could not be written.
    EXPECT_EQ(m.layer("d1").rev, 1u);
    EXPECT_FALSE(m.layer("d1").items.count("k2"));
    auto added = lib.add("b.pdf", pdf("two"), "Ann");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().said.key(), "share.err.internal");
    EXPECT_TRUE(temporaries(root).empty());
    disk.unfill();

    // The retries are not refused as stale against the failed attempts.
    auto saved = lib.save_as("d1", 1, pdf("two"), "Ann", "save", std::nullopt, json::Array{});
    ASSERT_TRUE(saved) << saved.error().debug();
    EXPECT_EQ(saved->version, 2u);
    auto put_again = m.put("d1", "k2", 0, item("k2"), "s", ann);
    ASSERT_TRUE(put_again) << put_again.error().debug();
    auto added_again = lib.add("b.pdf", pdf("two"), "Ann");
    ASSERT_TRUE(added_again);
    // The name comes out without a number, which shows that the failed add left no file behind to
    // occupy "b.pdf".
    EXPECT_EQ(added_again->name, "b.pdf");
    expect_reopens_as(lib, m, "d1");
}

TEST_F(FaultTest, ReadOnlyStateFolderRollsEveryChangeBack) {
    if (!private_mounts()) GTEST_SKIP() << "no private mount namespace here";
    const fs::path root = tmp_->path() / "Office";
    fs::create_directories(root);
    Library lib = open(root);
    Markup m(lib.meta(), clock);
    ASSERT_TRUE(lib.add("a.pdf", pdf("one"), "Ann"));
    ASSERT_TRUE(m.put("d1", "k1", 0, item("k1"), "s", ann));
    const fs::path state = lib.meta();
    // Two mounts are needed: Linux does not apply the read-only flag when a bind mount is first
    // made, so the folder is bound onto itself and then remounted read-only. The documents' own
    // folder stays writable.
    ASSERT_EQ(::mount(state.c_str(), state.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(nullptr, state.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);

    // The PDF could be written to the root here, but the index cannot, so the add has to take its
    // file away again.
    auto added = lib.add("new.pdf", pdf("n"), "Ann");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().said.key(), "share.err.internal");
    EXPECT_NE(added.error().message.find("Read-only file system"), std::string::npos);
    EXPECT_FALSE(fs::exists(root / "new.pdf"));
    EXPECT_EQ(lib.index().docs.size(), 1u);
    auto saved = lib.save_as("d1", 1, pdf("two"), "Ann", "save", std::nullopt, std::nullopt);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().said.key(), "share.err.internal");
    // The document's folder is writable, so a save that replaced the file before its records
    // failed would show the new bytes here.
    EXPECT_EQ(lib.read("d1")->bytes, pdf("one"));
    auto put = m.put("d1", "k1", 1, item("k1"), "s", ann);
    ASSERT_FALSE(put);
    // The put named base version 1 and failed. The item must still be at 1 for the same call to
    // succeed after the unmount.
    EXPECT_EQ(m.layer("d1").items.at("k1").version, 1u);
    EXPECT_FALSE(m.seed("d1", json::Array{item("s1")}, "Ann"));
    // A failed seed must not mark the layer as seeded, as nothing was stored.
    EXPECT_FALSE(m.layer("d1").seeded);
    EXPECT_FALSE(m.replace("d1", json::Array{}, "Ann"));
    // Replacing with an empty list would have removed k1, so one item left means the old layer was
    // put back.
    EXPECT_EQ(m.layer("d1").items.size(), 1u);
    expect_reopens_as(lib, m, "d1");

    // Once the folder is writable, the same calls with the same base versions must pass. That
    // proves the failures changed nothing that later calls depend on.
    ASSERT_EQ(::umount2(state.c_str(), 0), 0);
    auto retry = lib.add("new.pdf", pdf("n"), "Ann");
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->name, "new.pdf");
    ASSERT_TRUE(lib.save_as("d1", 1, pdf("two"), "Ann", "save", std::nullopt, std::nullopt));
    ASSERT_TRUE(m.put("d1", "k1", 1, item("k1"), "s", ann));
    expect_reopens_as(lib, m, "d1");
}

TEST_F(FaultTest, DamagedIndexThatCannotBeSetAsideFailsTheOpenAndStaysAsItWas) {
    if (!private_mounts()) GTEST_SKIP() << "no private mount namespace here";
    const fs::path root = tmp_->path() / "Office";
    const fs::path state = root / ".brevane-share";
    // Cut off in the middle, so it cannot be parsed, and the read-only mount below stops it from
    // being renamed.
    put_file(state / "index.json", "{\"next\":3,");
    put_file(root / "a.pdf", "%PDF-a");
    ASSERT_EQ(::mount(state.c_str(), state.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(nullptr, state.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    // The result is kept and the folder unmounted before any assertion, so a failing check does
    // not leave the mount behind.
    auto lib = Library::open(root, clock);
    ::umount2(state.c_str(), 0);
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error().said.key(), "share.err.internal");
    EXPECT_EQ(slurp(state / "index.json"), "{\"next\":3,");
    // One entry means index.json is still alone: no copy set aside, no fresh index and no
    // temporary.
    EXPECT_EQ(std::distance(fs::directory_iterator(state), fs::directory_iterator()), 1);
}

TEST_F(FaultTest, FoldersThatCannotBeListedKeepTheirEntries) {
    const fs::path root = tmp_->path() / "Office";
    put_file(root / "top.pdf", "%PDF-t");
    put_file(root / "sub" / "x.pdf", "%PDF-x");
    Library lib = open(root);
    ASSERT_EQ(lib.index().docs.size(), 2u);
    const Index before = lib.index();
    {
        NoOverride strict;
        // Permissions go back before the assertions, so a failing one still leaves a folder that
        // can be listed and removed.
        fs::permissions(root / "sub", fs::perms::none);
        auto r = lib.rescan();
        fs::permissions(root / "sub", fs::perms::owner_all);
        ASSERT_TRUE(r);
        // A folder that cannot be read must not be taken for an empty one. Otherwise x.pdf would
        // count as deleted and lose its entry.
        EXPECT_FALSE(*r);
        EXPECT_EQ(lib.index(), before);
        fs::permissions(root, fs::perms::none);
        // The same rule holds for the root itself, where both documents would be lost at once.
        r = lib.rescan();
        fs::permissions(root, fs::perms::owner_all);
        ASSERT_TRUE(r);
        EXPECT_FALSE(*r);
        EXPECT_EQ(lib.index(), before);
    }
}

TEST_F(FaultTest, LibraryDiskGoneAnswersEveryCallWithItsKeyAndRecreatesNothing) {
    SmallDisk disk(tmp_->path() / "disk", 1024 * 1024);
    if (!disk.ok()) GTEST_SKIP() << "no private tmpfs can be mounted here";
    const fs::path root = tmp_->path() / "disk" / "Office";
    fs::create_directories(root);
    Library lib = open(root);
    Markup m(lib.meta(), clock);
    ASSERT_TRUE(lib.add("a.pdf", pdf("one"), "Ann"));
    ASSERT_TRUE(m.put("d1", "k1", 0, item("k1"), "s", ann));
    const Index before = lib.index();
    // From here the library object still has its index in memory, but the folder it describes does
    // not exist.
    disk.unmount();
    ASSERT_FALSE(fs::exists(root));

    auto scanned = lib.rescan();
    ASSERT_TRUE(scanned);
    // The rescan succeeds and reports no change, so an unmounted disk does not empty the index.
    EXPECT_FALSE(*scanned);
    EXPECT_EQ(lib.index(), before);
    // Reads answer that the document is not found, while the writes below answer with an internal
    // error.
    EXPECT_EQ(lib.read("d1").error().said.key(), "share.library.notFound");
    EXPECT_EQ(lib.save_as("d1", 1, pdf("2"), "Ann", "save", std::nullopt, std::nullopt).error().said.key(),
              "share.err.internal");
    EXPECT_EQ(lib.add("b.pdf", pdf("b"), "Ann").error().said.key(), "share.err.internal");
    EXPECT_EQ(m.put("d1", "k2", 0, item("k2"), "s", ann).error().said.key(), "share.err.internal");
    EXPECT_EQ(m.layer("d1").rev, 1u);
    EXPECT_EQ(lib.read_version("d1", 1).error().said.key(), "share.library.notFound");
    EXPECT_EQ(lib.index(), before);
    // A write that created missing parent folders would have put a new Office folder under the
    // empty mount point.
    EXPECT_FALSE(fs::exists(root));
    auto reopened = Library::open(root, clock);
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error().said.key(), "share.library.missing");
}

TEST_F(FaultTest, AfterEverySuccessfulChangeAFreshOpenHoldsWhatTheAnswersSaid) {
    const fs::path root = tmp_->path() / "Office";
    put_file(root / "found.pdf", "%PDF-found");
    Library lib = open(root);
    Markup m(lib.meta(), clock);
    // Run after each step. Besides index and markup it compares the listing and the history of
    // every listed document, so records that belong to other documents are covered too.
    auto check = [&](const std::string& doc) {
        SCOPED_TRACE(doc);
        expect_reopens_as(lib, m, doc);
        Library again = open(root);
        EXPECT_EQ(again.list(), lib.list());
        for (const auto& row : lib.list()) EXPECT_EQ(again.history(row.id), lib.history(row.id));
    };
    auto a = lib.add("Report.pdf", pdf("r1"), "Ann");
    ASSERT_TRUE(a);
    check(a->id);
    // Moves the time on, so the save is stamped differently from the add and a mixed-up timestamp
    // would be noticed.
    clock.advance(2s);
    // The markup passed here is stored with version 1, the one being replaced, and is fetched
    // again for the restore below.
    auto s = lib.save_as(a->id, 1, pdf("r2"), "Bob", "save", std::nullopt, json::Array{item("k")});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->version, 2u);
    check(a->id);
    ASSERT_TRUE(m.seed(a->id, json::Array{item("k"), item("j")}, "Ann"));
    check(a->id);
    // Base 1 fits because seeding gives its items version 1; the removal of j relies on the same.
    auto p = m.put(a->id, "k", 1, item("k"), "s", ann);
    ASSERT_TRUE(p);
    check(a->id);
    ASSERT_TRUE(m.remove(a->id, "j", 1, "s", ann));
    check(a->id);
    auto old = lib.read_version(a->id, 1);
    ASSERT_TRUE(old);
    // Restoring is an ordinary save on base 2 that writes the old bytes as version 3 and records
    // which version they came from.
    auto restored = lib.save_as(a->id, 2, *old, "Ann", "restore", 1, json::Array{});
    ASSERT_TRUE(restored);
    ASSERT_TRUE(m.replace(a->id, *lib.markup_of_version(a->id, 1), "Ann"));
    check(a->id);
    EXPECT_EQ(lib.history(a->id)->front().kind, "restore");
    EXPECT_EQ(lib.history(a->id)->front().restored_from, std::optional<std::uint64_t>(1));
    // This is found.pdf, which the first open indexed. It must be unaffected by all the work on
    // the other document.
    check("d1");
}

}  // namespace
