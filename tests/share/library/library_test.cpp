/*
 * Exercises the library on a real folder: files are found or added, saved on top of a base
 * version, and read back with their history. The index in the state folder maps ids to paths,
 * while history, kept versions and markup are stored beside it by id, which is what lets a lost
 * index be rebuilt. Most tests change the folder behind the library's back and then open or rescan
 * it. A manual clock makes the stored times exact.
 */
#include <gtest/gtest.h>

#include <utime.h>

#include <functional>

#include "base/text.hpp"
#include "share/library/library.hpp"
#include "support.hpp"

using namespace brevane;
using namespace brevane::share;
using namespace brevane::share::library;
using namespace libtest;

namespace {

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto t = files::TempDir::create("library_test");
        ASSERT_TRUE(t);
        tmp_.emplace(std::move(*t));
        // The library is one level below the temporary folder, so tests can place files outside it
        // and check that they are not touched or followed.
        root = tmp_->path() / "Office";
        fs::create_directories(root);
        clock.set(at(kStart));
    }
    Library open() {
        auto lib = Library::open(root, clock);
        EXPECT_TRUE(lib) << (lib ? "" : lib.error().debug());
        return std::move(*lib);
    }
    // The library as a fresh open from disk sees it, without the open's own rescan changing it.
    void expect_on_disk(const Library& lib) {
        auto text = files::read_all(lib.meta() / "index.json");
        ASSERT_TRUE(text);
        auto index = read_index(*text);
        ASSERT_TRUE(index) << index.error();
        EXPECT_EQ(*index, lib.index());
        // Opening rescans the folder, so equality here also shows that the index matched the files
        // and the rescan had nothing to add.
        Library again = open();
        EXPECT_EQ(again.index(), lib.index());
        EXPECT_EQ(again.list(), lib.list());
    }
    // Sets whole seconds, so file times can be made older, newer or negative without waiting.
    void set_mtime(const fs::path& p, int64_t seconds) {
        struct utimbuf t{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
        ASSERT_EQ(::utime(p.c_str(), &t), 0);
    }

    std::optional<files::TempDir> tmp_;
    fs::path root;
    clock::ManualClock clock;
};

std::string key_of(const CommandError& e) { return e.said.key(); }

TEST_F(LibraryTest, OpeningMissingFolderOrFileIsNotFound) {
    put_file(tmp_->path() / "plain.pdf", "x");
    // A plain file in the folder's place gets the same answer as a path with nothing there.
    for (const fs::path& p : {tmp_->path() / "nothing", tmp_->path() / "plain.pdf"}) {
        auto lib = Library::open(p, clock);
        ASSERT_FALSE(lib);
        EXPECT_EQ(lib.error().kind, CommandError::Kind::NotFound);
        EXPECT_EQ(key_of(lib.error()), "share.library.missing");
        EXPECT_EQ(lib.error().said.params().at("folder"), json::Value(p.string()));
        EXPECT_EQ(lib.error().message, "the library folder " + p.string() + " is not there");
    }
}

TEST_F(LibraryTest, EmptyFolderStaysUntouchedAndFoundFilesGetIdsInPathOrder) {
    {
        Library lib = open();
        EXPECT_EQ(lib.index().next, 0u);
        EXPECT_TRUE(lib.list().empty());
        // Opening an empty folder writes nothing; the state folder appears only when there is
        // something to record.
        EXPECT_FALSE(fs::exists(root / ".brevane-share"));
    }
    put_file(root / "a.pdf", "%PDF-a");
    put_file(root / "B.pdf", "%PDF-b");
    put_file(root / "a" / "b.pdf", "%PDF-c");
    Library lib = open();
    // Paths are ordered by bytes: "B" comes before "a", and "a.pdf" before "a/b.pdf" because a dot
    // sorts just below a slash. Ids follow that order, so the tests can name them in advance.
    ASSERT_EQ(lib.index().docs.size(), 3u);
    EXPECT_EQ(lib.index().docs.at("d1").path, "B.pdf");
    EXPECT_EQ(lib.index().docs.at("d2").path, "a.pdf");
    EXPECT_EQ(lib.index().docs.at("d3").path, "a/b.pdf");
    EXPECT_TRUE(fs::exists(root / ".brevane-share" / "index.json"));
    auto h = lib.history("d3");
    ASSERT_TRUE(h);
    ASSERT_EQ(h->size(), 1u);
    EXPECT_EQ((*h)[0].kind, "found");
    EXPECT_TRUE((*h)[0].current && (*h)[0].available);
}

TEST(IndexFormat, EmptyIndexIsFourLinesAndEntriesAreSixDeep) {
    // The exact text matters here, including the two-space indent and the missing line break at
    // the end.
    EXPECT_EQ(write_index(Index{}), "{\n  \"next\": 0,\n  \"docs\": {}\n}");
    Index i;
    i.next = 2;
    // Covers the awkward values: an absent person is written as null, é is written as it is and
    // not escaped, and a time before 1970 stays negative.
    i.docs["d2"] = Entry{"Contracts/é.pdf", 3, std::nullopt, "2025-03-04T05:06:07Z", 10, -1};
    EXPECT_EQ(write_index(i),
              "{\n  \"next\": 2,\n  \"docs\": {\n    \"d2\": {\n      \"path\": \"Contracts/é.pdf\",\n"
              "      \"version\": 3,\n      \"updated_by\": null,\n      \"updated_at\": \"2025-03-04T05:06:07Z\",\n"
              "      \"size\": 10,\n      \"mtime_ms\": -1\n    }\n  }\n}");
    auto back = read_index(write_index(i));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, i);
}

TEST(IndexFormat, ReadingRules) {
    const std::string entry = R"({"path":"a.pdf","version":1,"size":2,"mtime_ms":3})";
    struct Case {
        std::string text;
        bool ok;
    };
    // Unknown fields are skipped and missing tables count as empty, but a known field given twice
    // makes the file invalid. Numbers must be written as integers: 1.0 and 1e3 fail even though
    // they are whole. A negative file time is allowed, a negative `next` is not. White space may
    // follow the closing brace, other text may not.
    const std::vector<Case> cases = {
        {"{}", true},
        {R"({"other":{"x":[1]},"docs":{"d1":)" + entry + R"(},"next":4})", true},
        {R"({"docs":{"d1":{"path":"a.pdf","version":1,"mtime_ms":3}}})", false},  // no size
        {R"({"next":1,"next":2})", false},
        {R"({"docs":{},"docs":{}})", false},
        {R"({"docs":{"d1":{"path":"a","path":"b","version":1,"size":2,"mtime_ms":3}}})", false},
        {R"({"next":1.0})", false},
        {R"({"next":-1})", false},
        {R"({"docs":{"d1":{"path":"a.pdf","version":1,"size":2,"mtime_ms":1e3}}})", false},
        {R"({"docs":{"d1":{"path":"a.pdf","version":1,"size":2,"mtime_ms":-5}}})", true},
        {"[]", false},
        {"{} x", false},
        {"{} \r\n\t", true},
    };
    for (const auto& c : cases) EXPECT_EQ(bool(read_index(c.text)), c.ok) << c.text;
    // A repeated document id is treated differently from a repeated field: the file is accepted
    // and the last entry wins.
    auto twice = read_index(R"({"docs":{"d1":{"path":"a.pdf","version":1,"size":2,"mtime_ms":3},)"
                            R"("d1":{"path":"b.pdf","version":5,"size":2,"mtime_ms":3}}})");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->docs.at("d1").path, "b.pdf");
    auto bare = read_index(R"({"docs":{"d1":)" + entry + "}}");
    ASSERT_TRUE(bare);
    // The two fields about the last change are optional and read as absent, while size, for one,
    // is required.
    EXPECT_FALSE(bare->docs.at("d1").updated_by);
    EXPECT_FALSE(bare->docs.at("d1").updated_at);
}

TEST_F(LibraryTest, DamagedIndexIsSetAsideAndIdsStayAboveEveryKeptOne) {
    const fs::path state = root / ".brevane-share";
    // This parses as JSON but its entry lacks size and file time, so the whole index counts as
    // damaged.
    put_file(state / "index.json", R"({"next":7,"docs":{"d7":{"path":"old.pdf","version":1}}})");
    put_file(state / "history" / "d7.json", "[]");
    put_file(state / "markup" / "d9.json", "{}");
    put_file(root / "new.pdf", "%PDF-1.4");
    Library lib = open();
    ASSERT_EQ(lib.index().docs.size(), 1u);
    // The kept records go up to d7 in history and d9 in markup, so the next free id is d10. A
    // lower one would tie the new document to someone else's markup.
    EXPECT_EQ(lib.index().docs.begin()->first, "d10");
    // The damaged file is renamed with the clock's time added and its contents left as they were.
    const fs::path aside = state / "index.json.damaged-2026-01-02T03:04:05Z";
    EXPECT_EQ(slurp(aside), R"({"next":7,"docs":{"d7":{"path":"old.pdf","version":1}}})");
    // A missing index likewise never gives out an id kept records already use; the document
    // it held comes back under its own id.
    fs::remove(state / "index.json");
    put_file(root / "other.pdf", "%PDF-1.4");
    Library again = open();
    ASSERT_EQ(again.index().docs.size(), 2u);
    EXPECT_EQ(again.index().docs.at("d10").path, "new.pdf");
    EXPECT_EQ(again.index().docs.at("d11").path, "other.pdf");
}

// The index lost or damaged: every document comes back under its id, with its history,
// kept versions and markup; what changed meanwhile is taken in as usual.
TEST_F(LibraryTest, HistorySurvivesARebuiltIndex) {
    const fs::path state = root / ".brevane-share";
    std::string first_id, second_id;
    {
        Library lib = open();
        auto a = lib.add("Offer.pdf", pdf("v1"), "Ann");
        auto b = lib.add("Memo.pdf", pdf("m1"), "Ann");
        ASSERT_TRUE(a && b);
        first_id = a->id;
        second_id = b->id;
        // The markup belongs to version 1, which this save replaces. The next save passes none, so
        // version 2 has no markup kept.
        ASSERT_TRUE(lib.save_as(first_id, 1, pdf("v2"), "Bob", "save", std::nullopt, json::Array{json::Value("x")}));
        ASSERT_TRUE(lib.save_as(first_id, 2, pdf("v3"), "Cy", "check_in", std::nullopt, std::nullopt));
    }
    auto kinds = [](const std::vector<HistoryEntry>& h) {
        std::vector<std::pair<std::uint64_t, std::string>> out;
        for (const auto& r : h) out.emplace_back(r.version, r.kind);
        return out;
    };
    // Newest first, the order in which history is answered.
    const std::vector<std::pair<std::uint64_t, std::string>> want = {{3, "check_in"}, {2, "save"}, {1, "added"}};
    struct Case {
        std::string name;
        std::function<void()> harm;
    };
    // The cases run one after another on the same folder. Each open rebuilds the index, and the
    // next case harms that rebuilt one, so repeated rebuilding is tested as well.
    const std::vector<Case> cases = {
        {"damaged", [&] { put_file(state / "index.json", R"({"next":2,"docs":{"d1":)"); }},
        {"missing", [&] { fs::remove(state / "index.json"); }},
        {"emptied", [&] { put_file(state / "index.json", ""); }},
    };
    for (const auto& c : cases) {
        c.harm();
        // Files set aside carry the time to the second in their names, so the clock moves on to
        // keep the names of different rounds apart.
        clock.advance(std::chrono::seconds(1));
        Library lib = open();
        ASSERT_EQ(lib.index().docs.size(), 2u) << c.name;
        EXPECT_EQ(lib.index().docs.at(first_id).path, "Offer.pdf") << c.name;
        EXPECT_EQ(lib.index().docs.at(first_id).version, 3u) << c.name;
        // The rebuilt entry must also know who saved last; file size and time alone could not tell
        // it.
        EXPECT_EQ(lib.index().docs.at(first_id).updated_by, "Cy") << c.name;
        EXPECT_EQ(lib.index().docs.at(second_id).path, "Memo.pdf") << c.name;
        auto h = lib.history(first_id);
        ASSERT_TRUE(h) << c.name;
        EXPECT_EQ(kinds(*h), want) << c.name;
        for (const auto& r : *h) EXPECT_TRUE(r.available) << c.name << " version " << r.version;
        // The current file holds v3, so these bytes can come only from the kept copy of version 1.
        auto v1 = lib.read_version(first_id, 1);
        ASSERT_TRUE(v1) << c.name;
        EXPECT_EQ(*v1, pdf("v1")) << c.name;
        EXPECT_EQ(lib.markup_of_version(first_id, 1), (json::Array{json::Value("x")})) << c.name;
        expect_on_disk(lib);
    }

    // Changed on disk while the index was damaged: the next version, noticed as such.
    put_file(root / "Offer.pdf", "%PDF-1.7\nchanged elsewhere, and longer\n%%EOF\n");
    put_file(state / "index.json", "{");
    {
        Library lib = open();
        EXPECT_EQ(lib.index().docs.at(first_id).version, 4u);
        auto h = lib.history(first_id);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->front().kind, "disk");
        // The three earlier records are still there, with the change from disk added on top.
        EXPECT_EQ(h->size(), 4u);
    }
    // A document that left the folder does not come back with a rebuild: a new file under its
    // old name is a new document.
    fs::remove(root / "Memo.pdf");
    { Library lib = open(); EXPECT_FALSE(lib.index().docs.count(second_id)); }
    // Same name but a different file. The record of the old memo must not claim it, so it starts
    // at version 1 under another id.
    put_file(root / "Memo.pdf", "%PDF-1.4 another memo");
    fs::remove(state / "index.json");
    Library lib = open();
    ASSERT_EQ(lib.index().docs.size(), 2u);
    EXPECT_FALSE(lib.index().docs.count(second_id));
    // The new id is looked up by path because the rule tested is that it differs from the old one,
    // not which number it gets.
    for (const auto& [id, e] : lib.index().docs)
        if (e.path == "Memo.pdf") {
            EXPECT_EQ(e.version, 1u);
        }
}

// Documents indexed before entries were kept apart get theirs at the next open.
TEST_F(LibraryTest, AnOlderLibraryGetsItsEntriesKeptAtTheNextOpen) {
    const fs::path state = root / ".brevane-share";
    put_file(root / "a.pdf", "%PDF-1.4");
    { Library lib = open(); }
    // Takes away the separately kept entries but leaves the index, which is the state an older
    // library is in.
    fs::remove_all(state / "documents");
    { Library lib = open(); }
    put_file(state / "index.json", "not json");
    Library lib = open();
    ASSERT_EQ(lib.index().docs.size(), 1u);
    // With the index unreadable, only an entry written by the second open can link a.pdf to d1.
    // Numbering above the kept history would have given d2.
    EXPECT_EQ(lib.index().docs.begin()->first, "d1");
}

TEST(Names, CleaningAndFirstChoice) {
    // Both kinds of slash end a folder part, and .pdf is added unless it is there in either case.
    // Each forbidden or control character becomes one underscore, including U+0085, which takes
    // two bytes. Spaces, wide ones too, and dots are trimmed from the front, and if nothing is
    // left the name is Document.pdf. One literal is split because the b after \x85 would otherwise
    // be read as another hex digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\Users\\ann\\Offer.pdf", "Offer.pdf"},
        {"/home/ann/Offer.pdf", "Offer.pdf"},
        {"notes", "notes.pdf"},
        {"Scan.PDF", "Scan.PDF"},
        {"x.tar", "x.tar.pdf"},
        {"a<b>:c?.pdf", "a_b__c_.pdf"},
        {"a\tb\nc|d*\"e\x7f.pdf", "a_b_c_d__e_.pdf"},
        {"a\xc2\x85" "b.pdf", "a_b.pdf"},
        {"", "Document.pdf"},
        {"/", "Document.pdf"},
        {"...", "Document.pdf"},
        {"  ", "Document.pdf"},
        {" . ", "Document.pdf"},
        {"  ..hidden.pdf", "hidden.pdf"},
        {"\xe2\x80\x83Report.pdf\xe2\x80\x83", "Report.pdf"},
    };
    for (const auto& [given, want] : cases) EXPECT_EQ(chosen_name(given), want) << given;
    // The first try has no number; later ones put it before the last extension only.
    EXPECT_EQ(candidate("Report.pdf", 1), "Report.pdf");
    EXPECT_EQ(candidate("x.tar.pdf", 3), "x.tar (3).pdf");
    // Long names are cut on a character boundary so that the temporary name still fits.
    std::string longname;
    // Each é takes two bytes, so this is 400 bytes long and a cut at an odd place would split a
    // character.
    for (int i = 0; i < 200; ++i) longname += "é";
    const std::string c = candidate(chosen_name(longname), 12);
    EXPECT_LE(c.size(), kNameLimit);
    // File names may have 255 bytes. The leading dot and the suffix take 16, which leaves 239 for
    // the name with its number and extension.
    EXPECT_LE(("." + c + ".brevane-saving").size(), 255u);
    EXPECT_TRUE(c.ends_with(" (12).pdf"));
    // Text that is already valid UTF-8 comes back unchanged, so equality shows that no character
    // was cut in half.
    EXPECT_EQ(text::lossy_utf8(c), c);
}

TEST(Names, PdfTestLooksAtTheFirstKilobyte) {
    auto at_offset = [](std::size_t n) {
        std::vector<std::uint8_t> b(n, ' ');
        for (char ch : std::string("%PDF-1.4 rest")) b.push_back(static_cast<std::uint8_t>(ch));
        return b;
    };
    // The five bytes of "%PDF-" must lie within the first 1024. From offset 1019 they end at byte
    // 1023, the last one allowed; from 1020 they reach one too far.
    EXPECT_TRUE(check_pdf(at_offset(1019)));
    EXPECT_FALSE(check_pdf(at_offset(1020)));
    // The marker without its hyphen is too short, and the check must not read past the end to find
    // out.
    const std::vector<std::uint8_t> four{'%', 'P', 'D', 'F'};
    auto refused = check_pdf(four);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, CommandError::Kind::Invalid);
    EXPECT_EQ(key_of(refused.error()), "share.library.notPdf");
    EXPECT_EQ(refused.error().message, "only PDF documents can be put in the office library");
}

TEST_F(LibraryTest, AddingNumbersNamesAndNeverOverwrites) {
    Library lib = open();
    auto first = lib.add("report.pdf", pdf("1"), "Ann");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, "d1");
    EXPECT_EQ(first->name, "report.pdf");
    EXPECT_EQ(first->updated_by, std::optional<std::string>("Ann"));
    // Written directly to the folder, so the index does not know of it and only a look at the disk
    // can keep it from being overwritten.
    put_file(root / "Report (2).pdf", "not indexed");
    put_file(root / "old" / "Report.pdf", "%PDF-");
    auto second = lib.add("Report.pdf", pdf("2"), "Bob");
    ASSERT_TRUE(second);
    // Report.pdf clashes with report.pdf although the disk may tell them apart, and number 2 is
    // taken by the file above, which leaves 3.
    EXPECT_EQ(second->name, "Report (3).pdf");
    EXPECT_EQ(slurp(root / "Report (2).pdf"), "not indexed");
    auto third = lib.add("old/Report.pdf", pdf("3"), "Bob");  // a subfolder's file blocks no name
    ASSERT_TRUE(third);
    // The folder part of the given name is dropped, and 1, 2 and 3 are in use in the root by now.
    EXPECT_EQ(third->name, "Report (4).pdf");
    // A dangling link is never replaced: the rename refuses it and the next name is taken.
    fs::create_symlink("nowhere", root / "Link.pdf");
    auto linked = lib.add("Link.pdf", pdf("4"), "Ann");
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->name, "Link (2).pdf");
    EXPECT_TRUE(fs::is_symlink(root / "Link.pdf"));
    for (const auto& e : fs::directory_iterator(root))
        EXPECT_FALSE(e.path().filename().string().ends_with(".brevane-saving"));
    auto h = lib.history(second->id);
    ASSERT_TRUE(h);
    EXPECT_EQ((*h)[0].kind, "added");
    EXPECT_EQ((*h)[0].saved_by, std::optional<std::string>("Bob"));
    ASSERT_TRUE(lib.rescan());  // takes in the two files put there by hand
    // Four files were added, and the rescan brings in "Report (2).pdf" and "old/Report.pdf". The
    // link is not counted.
    EXPECT_EQ(lib.index().docs.size(), 6u);
    expect_on_disk(lib);
}

TEST_F(LibraryTest, SavingKeepsTheReplacedVersionAndRefusesStaleBases) {
    Library lib = open();
    ASSERT_TRUE(lib.add("a.pdf", pdf("v1"), "Ann"));
    json::Array markup{json::object({{"id", "m1"}})};
    auto saved = lib.save_as("d1", 1, pdf("v2"), "Bob", "save", std::nullopt, markup);
    ASSERT_TRUE(saved) << saved.error().debug();
    EXPECT_EQ(saved->version, 2u);
    // The folder holds replaced versions, numbered by what they were: saving on base 1 puts the
    // old file here as 1.pdf.
    const fs::path versions = root / ".brevane-share" / "versions" / "d1";
    EXPECT_EQ(slurp(versions / "1.pdf"), std::string("%PDF-1.7\nv1\n%%EOF\n"));
    EXPECT_EQ(slurp(versions / "1.markup.json"), R"([{"id":"m1"}])");
    // No markup and empty markup are different answers. Here nothing is written for version 2,
    // while the empty list below is stored as "[]" for version 3.
    auto none = lib.save_as("d1", 2, pdf("v3"), "Bob", "check_in", std::nullopt, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_FALSE(fs::exists(versions / "2.markup.json"));
    auto empty = lib.save_as("d1", 3, pdf("v4"), "Bob", "restore", 1, json::Array{});
    ASSERT_TRUE(empty);
    EXPECT_EQ(slurp(versions / "3.markup.json"), "[]");
    expect_on_disk(lib);

    // The document is at version 4 by now. The refusal names the person and time of the latest
    // save, so the desk can tell its user whose work is in the way.
    auto stale = lib.save_as("d1", 1, pdf("x"), "Cy", "save", std::nullopt, std::nullopt);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind, CommandError::Kind::Stale);
    EXPECT_EQ(key_of(stale.error()), "share.library.staleBy");
    EXPECT_EQ(stale.error().said.params().at("name"), json::Value("Bob"));
    EXPECT_EQ(stale.error().said.params().at("when"), json::Value("2026-01-02T03:04:05Z"));
    EXPECT_EQ(stale.error().message, "Bob saved a newer version of this document — save a copy instead, or reopen "
                                     "it from the office library");

    // Changed on disk after the desk opened it: the rescan makes it a newer version by nobody.
    clock.advance(10s);
    put_file(root / "a.pdf", "%PDF-changed elsewhere");
    // Base 4 was right until the file changed on disk. The save has to look at the disk first, or
    // it would overwrite that change; the new version 5 has no known author, so the message has no
    // name.
    auto disk = lib.save_as("d1", 4, pdf("y"), "Cy", "save", std::nullopt, std::nullopt);
    ASSERT_FALSE(disk);
    EXPECT_EQ(key_of(disk.error()), "share.library.stale");
    EXPECT_EQ(disk.error().said.params().at("when"), json::Value("2026-01-02T03:04:15Z"));
    EXPECT_TRUE(disk.error().message.starts_with("someone saved"));
    fs::remove(root / "a.pdf");
    // Base 5 matches the version made from the disk change, so the missing file is the only reason
    // to refuse.
    auto gone = lib.save_as("d1", 5, pdf("z"), "Cy", "save", std::nullopt, std::nullopt);
    ASSERT_FALSE(gone);
    EXPECT_EQ(key_of(gone.error()), "share.library.notFound");
}

TEST_F(LibraryTest, HistoryListingAndLimits) {
    put_file(root / "a.pdf", "%PDF-a");
    Library lib = open();
    // At version 3 with kept 1.pdf and 2.pdf and no history file.
    const fs::path versions = lib.versions_dir("d1");
    fs::remove(lib.history_file("d1"));
    ASSERT_TRUE(lib.save_as("d1", 1, pdf("2"), "Ann", "save", std::nullopt, std::nullopt));
    ASSERT_TRUE(lib.save_as("d1", 2, pdf("3"), "Ann", "save", std::nullopt, std::nullopt));
    fs::remove(lib.history_file("d1"));
    put_file(versions / "007.pdf", "%PDF-7");  // above the current version: listed from its file
    // Names that are not made of digits alone, such as a signed number or an empty one, must not
    // turn up as versions.
    put_file(versions / "-7.pdf", "x");
    put_file(versions / "7a.pdf", "x");
    put_file(versions / ".pdf", "x");
    auto h = lib.history("d1");
    ASSERT_TRUE(h);
    std::vector<std::uint64_t> order;
    for (const auto& e : *h) order.push_back(e.version);
    EXPECT_EQ(order, (std::vector<std::uint64_t>{7, 3, 2, 1}));
    // With no record to read, the current version takes its author from the index entry and its
    // kind is left empty. For the older ones nobody is known.
    EXPECT_EQ((*h)[1].saved_by, std::optional<std::string>("Ann"));
    EXPECT_EQ((*h)[1].kind, "");
    EXPECT_TRUE((*h)[1].current);
    EXPECT_FALSE((*h)[2].saved_by);
    EXPECT_TRUE((*h)[2].available && (*h)[3].available);
    EXPECT_FALSE((*h)[0].available);  // only "7.pdf" itself makes version 7 readable

    auto current = lib.read_version("d1", 3);
    ASSERT_TRUE(current);
    EXPECT_EQ(*current, pdf("3"));
    auto old = lib.read_version("d1", 1);
    ASSERT_TRUE(old);
    // These are the bytes that were found at the start, from before either save.
    EXPECT_EQ(std::string(old->begin(), old->end()), "%PDF-a");
    // Version 5 was never made. The answer is the same as for one that has been dropped.
    auto gone = lib.read_version("d1", 5);
    ASSERT_FALSE(gone);
    EXPECT_EQ(key_of(gone.error()), "share.history.gone");
    EXPECT_EQ(gone.error().said.params().at("version"), json::Value(5u));
    EXPECT_EQ(gone.error().message, "version 5 is no longer kept");

    // 80 records at most, the oldest dropped; one record per version.
    for (std::uint64_t v = 1; v <= 81; ++v) lib.note_version("d9", HistoryEntry{v, "x", std::nullopt, v, "save", std::nullopt, false, false});
    auto records = lib.load_history("d9");
    // Of 81 records the first is gone, so the list starts at version 2. The oldest is stored
    // first, the reverse of what history answers.
    ASSERT_EQ(records.size(), 80u);
    EXPECT_EQ(records.front().version, 2u);
    // A second record for version 40 replaces the first and goes to the end, so the count stays at
    // 80 and nothing is dropped for it.
    lib.note_version("d9", HistoryEntry{40, "y", std::nullopt, 1, "save", std::nullopt, false, false});
    records = lib.load_history("d9");
    EXPECT_EQ(records.size(), 80u);
    EXPECT_EQ(records.back().saved_by, std::optional<std::string>("y"));
    EXPECT_TRUE(slurp(lib.history_file("d9")).starts_with("[\n  {\n    \"version\": 2,\n"));
}

TEST_F(LibraryTest, DamagedHistoryIsSetAsideAndLongNamesStillSave) {
    // The name has 249 bytes. With the usual dot and suffix the temporary name would reach 265,
    // more than the 255 allowed, so the save has to use a shorter one.
    const std::string longname = std::string(245, 'n') + ".pdf";
    put_file(root / longname, "%PDF-long");
    Library lib = open();
    put_file(lib.history_file("d1"), "[{\"version\":");
    // A damaged history reads as empty and does not fail, so one bad file cannot block the
    // document's saves.
    EXPECT_TRUE(lib.load_history("d1").empty());
    auto saved = lib.save_as("d1", 1, pdf("2"), "Ann", "save", std::nullopt, std::nullopt);
    ASSERT_TRUE(saved) << saved.error().debug();
    EXPECT_EQ(slurp(lib.history_file("d1").string() + ".damaged-2026-01-02T03:04:05Z"), "[{\"version\":");
    // Only the record of the new save is left; what the damaged file held is not guessed at but
    // kept under the other name.
    ASSERT_EQ(lib.load_history("d1").size(), 1u);
    EXPECT_EQ(lib.load_history("d1")[0].kind, "save");
    EXPECT_EQ(lib.read("d1")->bytes, pdf("2"));
}

TEST_F(LibraryTest, PruningKeepsTwentyVersionNumbers) {
    const fs::path v = root / "v";
    // Exactly at the limit, where nothing may be removed yet.
    for (int n = 1; n <= 20; ++n) put_file(v / (std::to_string(n) + ".pdf"), "x");
    prune(v);
    EXPECT_TRUE(fs::exists(v / "1.pdf"));
    // Version 21 makes one number too many. The lowest goes, and its markup must go with it so
    // that no markup is left for a version that cannot be read.
    put_file(v / "1.markup.json", "[]");
    put_file(v / "21.PDF", "x");  // counts for pruning, though the listing ignores it
    put_file(v / "notes.txt", "x");
    prune(v);
    EXPECT_FALSE(fs::exists(v / "1.pdf"));
    EXPECT_FALSE(fs::exists(v / "1.markup.json"));
    EXPECT_TRUE(fs::exists(v / "2.pdf"));
    // Files not named by a version number are neither counted nor removed.
    EXPECT_TRUE(fs::exists(v / "notes.txt"));

    Library lib = open();
    ASSERT_TRUE(lib.add("a.pdf", pdf("0"), "Ann"));
    for (std::uint64_t n = 1; n <= 22; ++n)
        ASSERT_TRUE(lib.save_as("d1", n, pdf(std::to_string(n)), "Ann", "save", std::nullopt, json::Array{}));
    // The 22 saves replaced versions 1 to 22. Keeping twenty of them leaves 3 to 22, and the
    // current version 23 is not among them as it is the document itself.
    std::size_t kept = 0;
    for (const auto& e : fs::directory_iterator(lib.versions_dir("d1")))
        kept += e.path().extension() == ".pdf";
    EXPECT_EQ(kept, 20u);
    EXPECT_FALSE(fs::exists(lib.versions_dir("d1") / "2.pdf"));
    EXPECT_TRUE(fs::exists(lib.versions_dir("d1") / "3.pdf"));
}

TEST_F(LibraryTest, RescanOutcomes) {
    Library lib = open();
    // The files that follow sort out what a scan takes in. Any case of .pdf counts, at any depth
    // and whatever the contents are. Other endings, names and folders starting with a dot, and
    // links to files or folders are passed over.
    put_file(root / "Contracts" / "2024" / "offer.pdf", "%PDF-o");
    set_mtime(root / "Contracts" / "2024" / "offer.pdf", kStart - 100);
    put_file(root / "report.PDF", "%PDF-r");
    put_file(root / "report.pdf.bak", "x");
    put_file(root / ".report.pdf", "x");
    put_file(root / ".hidden" / "in.pdf", "x");
    put_file(root / "notpdf.pdf", "plain text");
    put_file(tmp_->path() / "elsewhere" / "t.pdf", "%PDF-t");
    fs::create_symlink(tmp_->path() / "elsewhere" / "t.pdf", root / "x.pdf");
    fs::create_directory_symlink(tmp_->path() / "elsewhere", root / "linked");
    auto changed = lib.rescan();
    ASSERT_TRUE(changed && *changed);
    std::vector<std::string> paths;
    for (const auto& [id, e] : lib.index().docs) paths.push_back(id + "=" + e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"d1=Contracts/2024/offer.pdf", "d2=notpdf.pdf", "d3=report.PDF"}));
    auto h = lib.history("d1");
    ASSERT_TRUE(h);
    // A found file is dated by its own modification time, 100 seconds before the clock's 03:04:05,
    // not by when the scan saw it.
    EXPECT_EQ((*h)[0].saved_at, std::optional<std::string>("2026-01-02T03:02:25Z"));
    EXPECT_EQ((*h)[0].kind, "found");
    const auto row = lib.get("d1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->folder, "Contracts/2024");
    EXPECT_EQ(row->name, "offer.pdf");

    const std::string before = slurp(lib.meta() / "index.json");
    auto same = lib.rescan();
    ASSERT_TRUE(same);
    // False means nothing changed, so a caller can tell a quiet rescan from one with news.
    EXPECT_FALSE(*same);

    // Touched: a new version from disk, by nobody.
    clock.advance(5s);
    // Size and contents stay the same; a different modification time is enough to count as a new
    // version.
    set_mtime(root / "report.PDF", kStart + 50);
    ASSERT_TRUE(*lib.rescan());
    EXPECT_EQ(lib.index().docs.at("d3").version, 2u);
    EXPECT_FALSE(lib.index().docs.at("d3").updated_by);
    EXPECT_EQ(lib.load_history("d3").back().kind, "disk");

    // Deleted: the document goes, its history stays.
    fs::remove(root / "notpdf.pdf");
    ASSERT_TRUE(*lib.rescan());
    EXPECT_FALSE(lib.get("d2"));
    // Keeping the history also keeps the id d2 in use, so a later rebuild does not give it to
    // another document.
    EXPECT_TRUE(fs::exists(lib.history_file("d2")));
    EXPECT_NE(before, slurp(lib.meta() / "index.json"));
    expect_on_disk(lib);
}

TEST_F(LibraryTest, RowsAndListOrder) {
    Index i;
    // Milliseconds are rounded down to whole seconds: 1500 gives second 1, and -1 gives the last
    // second of 1969, where cutting towards zero would give 1970. The second row also shows that
    // the file's time is used and not the stored `updated_at`.
    EXPECT_EQ(Library::row("d1", Entry{"report.pdf", 1, {}, {}, 5, 1500}).modified,
              std::optional<std::string>("1970-01-01T00:00:01Z"));
    EXPECT_EQ(Library::row("d1", Entry{"a/b/c.pdf", 1, {}, "2030-01-01T00:00:00Z", 5, -1}).modified,
              std::optional<std::string>("1969-12-31T23:59:59Z"));
    const DocumentRow r = Library::row("d1", Entry{"a/b/c.pdf", 1, {}, {}, 5, 0});
    EXPECT_EQ(r.folder, "a/b");
    EXPECT_EQ(r.name, "c.pdf");
    EXPECT_FALSE(r.checked_out_by);

    // The files are chosen so that byte order and reading order differ, and so that two paths
    // differ in case only.
    put_file(root / "b" / "x.pdf", "%PDF-");
    put_file(root / "a.pdf", "%PDF-");
    put_file(root / "B" / "X.pdf", "%PDF-");
    put_file(root / "Zebra.pdf", "%PDF-");
    put_file(root / "éclair.pdf", "%PDF-");
    Library lib = open();
    std::vector<std::string> names;
    for (const auto& row : lib.list()) names.push_back(row.folder + "/" + row.name + "#" + row.id);
    // ids by path order: B/X.pdf d1, Zebra.pdf d2, a.pdf d3, b/x.pdf d4, éclair.pdf d5
    EXPECT_EQ(names, (std::vector<std::string>{"/a.pdf#d3", "/Zebra.pdf#d2", "/éclair.pdf#d5", "B/X.pdf#d1",
                                               "b/x.pdf#d4"}));
    // Unlike names, ids are matched exactly.
    EXPECT_FALSE(lib.get("D1"));
    EXPECT_EQ(key_of(lib.get("D1").error()), "share.library.notFound");
}

TEST_F(LibraryTest, ReadingRefusesMissingFilesLinksAndEscapes) {
    put_file(root / "a.pdf", "%PDF-a");
    put_file(root / "sub" / "b.pdf", "%PDF-b");
    Library lib = open();
    auto doc = lib.read("d1");
    ASSERT_TRUE(doc);
    EXPECT_EQ(std::string(doc->bytes.begin(), doc->bytes.end()), "%PDF-a");
    fs::remove(root / "a.pdf");
    // The index still lists d1 because no rescan has run, so the read itself has to notice that
    // the file is gone.
    EXPECT_EQ(key_of(lib.read("d1").error()), "share.library.notFound");
    // A folder turned into a link after the scan is not followed.
    put_file(tmp_->path() / "secret" / "b.pdf", "%PDF-secret");
    // The real folder is moved aside and a link of the same name leads out of the library to a
    // file that exists. Checking the path text alone would not catch this.
    fs::rename(root / "sub", root / "sub.away");
    fs::create_directory_symlink(tmp_->path() / "secret", root / "sub");
    auto linked = lib.read("d2");
    ASSERT_FALSE(linked);
    EXPECT_EQ(key_of(linked.error()), "share.library.notFound");
    // A folder in the file's place is a read failure, not a missing document.
    fs::remove(root / "sub");
    fs::rename(root / "sub.away", root / "sub");
    fs::remove(root / "sub" / "b.pdf");
    fs::create_directory(root / "sub" / "b.pdf");
    auto dir = lib.read("d2");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind, CommandError::Kind::Internal);
    EXPECT_TRUE(dir.error().message.starts_with("the library could not be read or written: "));
    // Each part between slashes must be a real name, so a parent step, a leading slash, an empty
    // part and a single dot are all refused.
    EXPECT_FALSE(safe_relative("../x.pdf"));
    EXPECT_FALSE(safe_relative("/etc/x.pdf"));
    EXPECT_FALSE(safe_relative("a//x.pdf"));
    EXPECT_FALSE(safe_relative("a/./x.pdf"));
    EXPECT_TRUE(safe_relative("a/b/x.pdf"));
}

TEST_F(LibraryTest, IndexPathsThatLeaveTheFolderAreNeverUsed) {
    put_file(tmp_->path() / "outside.pdf", "%PDF-outside");
    // The index is well formed and the size is the true one, so reading accepts it and it is left
    // to the rescan to drop the path.
    put_file(root / ".brevane-share" / "index.json",
             R"({"next":1,"docs":{"d1":{"path":"../outside.pdf","version":1,"size":12,"mtime_ms":0}}})");
    Library lib = open();  // the rescan drops what the folder does not hold
    EXPECT_TRUE(lib.index().docs.empty());
    EXPECT_EQ(slurp(tmp_->path() / "outside.pdf"), "%PDF-outside");
}

TEST_F(LibraryTest, WriteAtomicallyLeavesNoTemporaryAndReplacesAStaleOne) {
    const fs::path target = root / "deep" / "er" / "f.json";
    // Left over from a write that was cut short. It has the very name the next write will use, so
    // it must not make that write fail.
    put_file(root / "deep" / "er" / ".f.json.brevane-saving", "stale");
    ASSERT_TRUE(write_atomically(target, "new"));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_FALSE(fs::exists(saving_name(target)));
    // A link planted at the temporary name is removed, never written through.
    put_file(tmp_->path() / "victim", "keep");
    // Opening this name for writing would follow the link and overwrite the victim, so the link
    // has to be removed before the temporary file is made.
    fs::create_symlink(tmp_->path() / "victim", saving_name(target));
    ASSERT_TRUE(write_atomically(target, "newer"));
    EXPECT_EQ(slurp(tmp_->path() / "victim"), "keep");
    EXPECT_EQ(slurp(target), "newer");
    EXPECT_EQ(now(clock), "2026-01-02T03:04:05Z");
    EXPECT_FALSE(library::stat(root / "nothing"));
    put_file(root / "old.pdf", "x");
    set_mtime(root / "old.pdf", -10);
    // Ten seconds before 1970 is reported as 0, so scanned times do not go negative even though
    // the index format accepts such values.
    EXPECT_EQ(library::stat(root / "old.pdf")->mtime_ms, 0);
}

}  // namespace
