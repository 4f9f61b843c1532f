// The engine: change feed, library switching, roles, refusals, notice order, check-outs.
#include <gtest/gtest.h>

#include <thread>

#include "engine_support.hpp"

using namespace hosttest;
using namespace std::chrono_literals;
namespace w = brevane::share::what;

TEST_F(EngineTest, FreshFeedAndCatchUp) {
    const std::uint64_t start = high();
    // The counter of a fresh engine starts at the clock's time in milliseconds since 1970, here
    // 2025-03-01 08:15:30.250 UTC, and not at zero. Numbers handed out later are this value plus
    // the count of notices.
    EXPECT_EQ(start, 1740816930250u);
    auto same = ok<answer::News>(ann, cmd::CatchUp{start}).news;
    EXPECT_EQ(same, (News{start, false, {}}));
    // With an empty feed just the exact current number counts as up to date. An older number
    // cannot be caught up from, and a newer one was not given out by this engine, so both are told
    // to start over from the current number.
    for (std::uint64_t seen : {std::uint64_t{0}, start - 1, start + 1}) {
        auto n = ok<answer::News>(ann, cmd::CatchUp{seen}).news;
        EXPECT_EQ(n, (News{start, true, {}})) << seen;
    }
    EXPECT_EQ(eng->host_actor(), (Actor{0, "hostbox", Role::Editor, true}));
    EXPECT_EQ(ok<answer::Whoami>(eng->host_actor(), cmd::Whoami{}).actor, eng->host_actor());
    EXPECT_EQ(ok<answer::Office>(ann, cmd::Describe{}).info, (OfficeInfo{"hostbox", "hostbox"}));
    ASSERT_TRUE(eng->with_office([](office::Office& o) { return o.set_name("Riverside"); }));
    // The new name replaces the first field, while the second keeps the host name given to create.
    EXPECT_EQ(ok<answer::Office>(ann, cmd::Describe{}).info, (OfficeInfo{"Riverside", "hostbox"}));
    EXPECT_EQ(since(start), (std::vector<What>{w::OfficeChanged{}}));
    // A refused office change records nothing.
    EXPECT_FALSE(eng->with_office([](office::Office& o) { return o.remove_person(9); }));
    // The rename took start + 1; the refused removal used up no number.
    EXPECT_EQ(high(), start + 1);
}

TEST_F(EngineTest, ListenersHearEachNoticeUntilRemoved) {
    std::vector<std::uint64_t> heard_a, heard_b;
    const auto a = eng->add_listener([&] { heard_a.push_back(high()); });
    const auto b = eng->add_listener([&] { heard_b.push_back(high()); });
    EXPECT_NE(a, b);
    const std::uint64_t start = high();
    ASSERT_TRUE(eng->with_office([](office::Office& o) { return o.set_name("One"); }));
    // A refused change notes nothing, so nobody is called.
    EXPECT_FALSE(eng->with_office([](office::Office& o) { return o.remove_person(9); }));
    eng->remove_listener(a);
    eng->remove_listener(a);  // harmless twice
    ASSERT_TRUE(eng->with_office([](office::Office& o) { return o.set_name("Two"); }));
    // Called once the counter shows the notice.
    EXPECT_EQ(heard_a, (std::vector<std::uint64_t>{start + 1}));
    // The first listener was removed after "One", so it heard just start + 1. The second also
    // heard "Two" as start + 2, which shows that the refused removal in between took no number.
    EXPECT_EQ(heard_b, (std::vector<std::uint64_t>{start + 1, start + 2}));
    eng->remove_listener(b);
    ASSERT_TRUE(eng->with_office([](office::Office& o) { return o.set_name("Three"); }));
    EXPECT_EQ(heard_b.size(), 2u);
}

TEST_F(EngineTest, FeedKeepsTheNewest4096) {
    const std::uint64_t start = high();
    // The notices are numbered start + 1 to start + 4097, one more than the feed keeps. The
    // oldest, carrying "0", is dropped, so the front is start + 2 and carries "1".
    for (int i = 0; i < 4097; ++i) eng->note(w::HoldsChanged{std::to_string(i)});
    ASSERT_EQ(eng->feed().size(), 4096u);
    EXPECT_EQ(eng->feed().front().seq, start + 2);
    EXPECT_EQ(eng->feed().back().seq, start + 4097);
    EXPECT_EQ(high(), start + 4097);
    // A reader that has seen start + 1 next needs start + 2, which is the oldest notice still
    // kept, so the answer is complete. This is the furthest back a reader can be: from start it
    // would miss the dropped start + 1 and has to start over.
    auto all = ok<answer::News>(ann, cmd::CatchUp{start + 1}).news;
    EXPECT_FALSE(all.start_over);
    ASSERT_EQ(all.notices.size(), 4096u);
    EXPECT_EQ(all.notices.front().what, What(w::HoldsChanged{"1"}));
    EXPECT_TRUE(ok<answer::News>(ann, cmd::CatchUp{start}).news.start_over);
    // Seen numbers are exclusive: after start + 4095 there remain start + 4096 and start + 4097.
    auto tail = ok<answer::News>(ann, cmd::CatchUp{start + 4095}).news;
    ASSERT_EQ(tail.notices.size(), 2u);
    EXPECT_EQ(tail.notices[1].seq, start + 4097);
    // A number ahead of the counter also means starting over, not an empty catch-up.
    EXPECT_TRUE(ok<answer::News>(ann, cmd::CatchUp{start + 5000}).news.start_over);
}

TEST_F(EngineTest, ChoosingTheLibrary) {
    const std::uint64_t start = high();
    // A missing folder changes nothing, not even the book.
    auto missing = eng->set_library(tmp.path() / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().said.key(), "share.library.missing");
    EXPECT_EQ(eng->office().book().library, std::nullopt);
    EXPECT_EQ(refused(ann, cmd::ListDocuments{}).said.key(), "share.library.none");
    EXPECT_EQ(high(), start);

    open_library();
    // Choosing a folder also writes its path into the office book, which is what lets a later
    // engine find it again.
    EXPECT_EQ(eng->office().book().library, std::optional<std::string>(lib.string()));
    const std::string id = add();
    ASSERT_TRUE(eng->set_library(std::nullopt));
    EXPECT_EQ(eng->office().book().library, std::nullopt);
    EXPECT_EQ(refused(ann, cmd::OpenDocument{id}).said.key(), "share.library.none");
    // The three notices come from choosing the folder, adding the document and clearing the
    // choice. Adding a document is thus announced as a change of the library, not of a document.
    EXPECT_EQ(since(start), (std::vector<What>{w::LibraryChanged{}, w::LibraryChanged{}, w::LibraryChanged{}}));

    // A new engine opens the folder the book names.
    open_library();
    // The old engine is destroyed before the next one opens the same office folder, so the two
    // never work on it together.
    eng.reset();
    auto again = Engine::create(tmp.path() / "office", "hostbox", Engine::Settings{&clock, kCheap});
    ASSERT_TRUE(again);
    eng = std::move(*again);
    EXPECT_EQ(ok<answer::Documents>(ann, cmd::ListDocuments{}).rows.size(), 1u);
    // After a restart, a number from before is answered start over.
    EXPECT_TRUE(ok<answer::News>(ann, cmd::CatchUp{start + 3}).news.start_over);
}

TEST_F(EngineTest, CheckOutsEndWhenTheFolderChanges) {
    open_library();
    const std::string id = add();
    ASSERT_TRUE(run(ann, cmd::CheckOut{id, 1, "s1"}));
    const std::uint64_t before = high();
    fs::create_directories(tmp.path() / "other");
    ASSERT_TRUE(eng->set_library(tmp.path() / "other"));
    // The order matters: readers first learn that the library changed, then that the check-out is
    // gone. The check-out belonged to a document of the old folder and does not carry over to the
    // new one.
    EXPECT_EQ(since(before), (std::vector<What>{w::LibraryChanged{}, w::CheckoutChanged{id, std::nullopt}}));
    EXPECT_TRUE(eng->checkouts().empty());
}

TEST_F(EngineTest, RescanRecordsOnlyChanges) {
    const std::uint64_t start = high();
    // Without a library a rescan does nothing. With one, a rescan that finds the folder as it was
    // is silent too, so the counter stays at start + 1 from opening it.
    eng->rescan_library();
    EXPECT_EQ(high(), start);
    open_library();
    eng->rescan_library();
    EXPECT_EQ(high(), start + 1);
    {
        auto b = pdf("copied");
        std::string text(b.data.begin(), b.data.end());
        // The file is written straight into the folder, past the engine, as when somebody copies a
        // document there by hand.
        ASSERT_TRUE(files::write_atomic(lib / "copied.pdf", text));
    }
    auto rows = ok<answer::Documents>(ann, cmd::ListDocuments{}).rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "copied.pdf");
    // The test makes no rescan call after the copy, so listing the documents is what picked up the
    // new file and recorded the change.
    EXPECT_EQ(since(start + 1), (std::vector<What>{w::LibraryChanged{}}));
}

TEST_F(EngineTest, RoleTable) {
    open_library();
    const std::string id = add();
    // Leaves version 1 in the history and version 2 as the current one, so that opening version 1
    // below has something to find.
    ok<answer::Saved>(ann, cmd::SaveDocument{id, 1, pdf("v2")});
    // Whether a role passes the engine's own rule; the command is then run against a real
    // library, so "passes" means any answer but the editors-only refusal.
    auto commands = [&]() -> std::vector<std::pair<std::string, Command>> {
        return {{"whoami", cmd::Whoami{}},
                {"describe", cmd::Describe{}},
                {"catch_up", cmd::CatchUp{0}},
                {"list_documents", cmd::ListDocuments{}},
                {"open_document", cmd::OpenDocument{id}},
                {"list_history", cmd::ListHistory{id}},
                {"open_version", cmd::OpenVersion{id, 1}},
                {"renew_check_out", cmd::RenewCheckOut{id, "x"}},
                {"cancel_check_out", cmd::CancelCheckOut{id, "x"}},
                {"markup", cmd::Markup{id, 0}},
                {"seed_markup", cmd::SeedMarkup{id, {}}},
                {"release_markup", cmd::ReleaseMarkup{id, "m", "x"}},
                {"add_document", cmd::AddDocument{"b.pdf", pdf()}},
                {"save_document", cmd::SaveDocument{id, 99, pdf()}},
                {"check_out", cmd::CheckOut{id, 99, "x"}},
                {"check_in", cmd::CheckIn{id, 99, pdf(), {}, "x"}},
                {"restore_version", cmd::RestoreVersion{id, 1, 99, "x"}}};
    };
    const std::set<std::string> editors = {"add_document", "save_document", "check_out", "check_in",
                                           "restore_version"};
    const std::pair<std::string, Actor> roles[] = {
        {"editor", ann}, {"reviewer", rita}, {"viewer", vic}, {"host", eng->host_actor()}};
    // The whole list is run again for each role on the same document. The editors' commands on it
    // carry version 99, which does not exist, so those that pass the role rule are turned down
    // later and leave the document as it was for the next role.
    for (const auto& [role, actor] : roles) {
        for (auto& [name, c] : commands()) {
            auto r = run(actor, c);
            const bool denied = !r && r.error().said.key() == "share.library.editorsOnly";
            // The host actor has the Editor role and therefore passes wherever Ann does. For
            // commands outside the set no role may see this refusal, whatever other answer the
            // command gives.
            const bool should = editors.count(name) && (role == "reviewer" || role == "viewer");
            EXPECT_EQ(denied, should) << role << " " << name;
            if (denied) {
                EXPECT_EQ(r.error().kind, CommandError::Kind::Denied);
                EXPECT_TRUE(r.error().said.params().empty());
                EXPECT_EQ(r.error().message,
                          "only an Editor can add or replace documents in the office library \u2014 save a copy of "
                          "your own instead");
            }
        }
    }
    // Viewers are stopped by the markup store's own rule.
    EXPECT_EQ(refused(vic, cmd::PutMarkup{id, "m", 0, mark("m"), "v"}).said.key(), "share.markup.viewersCannot");
    EXPECT_EQ(refused(vic, cmd::HoldMarkup{id, "m", "v"}).said.key(), "share.markup.viewersCannot");
    // A reviewer may write markup although the table above keeps reviewers from adding or
    // replacing documents.
    EXPECT_TRUE(run(rita, cmd::PutMarkup{id, "m", 0, mark("m"), "r"}));
}

TEST_F(EngineTest, RefusalsInTheirOrder) {
    // The role rule comes before the library.
    EXPECT_EQ(refused(rita, cmd::AddDocument{"a.pdf", pdf()}).said.key(), "share.library.editorsOnly");
    // Ann passes the role rule, so she gets as far as the missing library. Rita, with the same
    // command, was stopped before that and learns nothing about the library.
    const CommandError none = refused(ann, cmd::AddDocument{"a.pdf", pdf()});
    EXPECT_EQ(none.kind, CommandError::Kind::NotFound);
    EXPECT_EQ(none.said.key(), "share.library.none");
    EXPECT_EQ(none.message, "the host has not chosen a folder to share as the office library");
    EXPECT_EQ(refused(ann, cmd::SaveDocument{"x", 1, pdf()}).said.key(), "share.library.none");
    EXPECT_EQ(refused(ann, cmd::PutMarkup{"x", "m", 0, mark("m"), "s"}).said.key(), "share.library.none");
    EXPECT_EQ(refused(ann, cmd::Markup{"x", 0}).said.key(), "share.library.none");

    open_library();
    const std::string id = add();
    // The cases run on a document at version 1 that nobody has checked out. Version 7 is therefore
    // stale and version 9 is absent from the history, and no case can be refused as busy.
    struct Case {
        std::string what;
        Command command;
        std::string key;
        CommandError::Kind kind;
    } cases[] = {
        {"unknown doc", cmd::OpenDocument{"nope"}, "share.library.notFound", CommandError::Kind::NotFound},
        {"markup unknown", cmd::Markup{"nope", 0}, "share.library.notFound", CommandError::Kind::NotFound},
        {"release unknown", cmd::ReleaseMarkup{"nope", "m", "s"}, "share.library.notFound",
         CommandError::Kind::NotFound},
        {"not a pdf", cmd::AddDocument{"b.pdf", Bytes{{'x'}}}, "share.library.notPdf", CommandError::Kind::Invalid},
        {"stale save", cmd::SaveDocument{id, 7, pdf()}, "share.library.staleBy", CommandError::Kind::Stale},
        {"stale check-out", cmd::CheckOut{id, 7, "s"}, "share.checkout.newerBy", CommandError::Kind::Stale},
        {"stale restore", cmd::RestoreVersion{id, 1, 7, "s"}, "share.checkout.newerBy", CommandError::Kind::Stale},
        {"gone version", cmd::OpenVersion{id, 9}, "share.history.gone", CommandError::Kind::NotFound},
        {"renew nothing", cmd::RenewCheckOut{id, "s"}, "share.checkout.lapsed", CommandError::Kind::NotFound},
    };
    for (auto& c : cases) {
        // Taken anew for each case, so that a notice left by a refused command is pinned to the
        // case that caused it.
        const std::uint64_t before = high();
        auto e = refused(ann, c.command);
        EXPECT_EQ(e.said.key(), c.key) << c.what << ": " << e.debug();
        EXPECT_EQ(e.kind, c.kind) << c.what;
        EXPECT_EQ(high(), before) << c.what << " recorded a notice";
    }
    auto stale = refused(ann, cmd::CheckOut{id, 7, "s"});
    // The name in a stale refusal is that of the person who stored the current version; here Ann
    // added it herself.
    EXPECT_EQ(stale.said.params().at("name"), json::Value("Ann"));
    EXPECT_EQ(stale.message, "there is a newer version of this document in the office \u2014 it has been reopened");
    // The key depends on whether a name is present at all, not on what it holds: nullopt gives the
    // plain key, any string the one with a name. The message is the same for both.
    EXPECT_EQ(engine::newer_version(std::nullopt).said.key(), "share.checkout.newer");
    EXPECT_EQ(engine::newer_version(std::nullopt).message, stale.message);
    EXPECT_EQ(engine::newer_version(std::string()).said.key(), "share.checkout.newerBy");
    EXPECT_EQ(refused(ann, cmd::RenewCheckOut{id, "s"}).message, "this document is no longer checked out to you");

    // Somebody else's check-out, with a name that needs escaping.
    const Actor quoted{5, "Jo \"the\" Editor", Role::Editor, false};
    ASSERT_TRUE(run(quoted, cmd::CheckOut{id, 1, "q"}));
    // The base version 1 is the current one, so the refusal can only come from the check-out. The
    // quotation marks in the name have to reach the parameters, the holder field and the message
    // unchanged.
    auto busy = refused(ann, cmd::SaveDocument{id, 1, pdf()});
    EXPECT_EQ(busy.kind, CommandError::Kind::Busy);
    EXPECT_EQ(busy.said.key(), "share.checkout.busy");
    EXPECT_EQ(busy.said.params().at("name"), json::Value(quoted.display_name));
    EXPECT_EQ(busy.holder, quoted.display_name);
    EXPECT_EQ(busy.message, quoted.display_name + " is changing the pages of this document right now");
    // Where a command carries a base version it is the current one, so nothing here can fail as
    // stale. Renewing differs from the case above: with no check-out it answers lapsed, with
    // somebody else's it answers busy.
    for (Command c : std::vector<Command>{cmd::CheckOut{id, 1, "s"}, cmd::RenewCheckOut{id, "s"},
                                          cmd::CheckIn{id, 1, pdf(), {}, "s"}, cmd::RestoreVersion{id, 1, 1, "s"},
                                          cmd::PutMarkup{id, "m", 0, mark("m"), "s"},
                                          cmd::DeleteMarkup{id, "m", 0, "s"}, cmd::HoldMarkup{id, "m", "s"}})
        EXPECT_EQ(refused(ann, c).said.key(), "share.checkout.busy") << command_name(c);
    // The check-out test comes before the viewer rule.
    EXPECT_EQ(refused(vic, cmd::PutMarkup{id, "m", 0, mark("m"), "v"}).said.key(), "share.checkout.busy");
}

TEST_F(EngineTest, NoticeOrderOfCheckInAndRestore) {
    open_library();
    const std::string id = add();
    ok<answer::Saved>(ann, cmd::CheckOut{id, 1, "s1"});
    std::uint64_t before = high();
    auto row = ok<answer::Saved>(ann, cmd::CheckIn{id, 1, pdf("v2"), {mark("m1")}, "s1"}).row;
    EXPECT_EQ(row.version, 2u);
    EXPECT_EQ(row.checked_out_by, std::nullopt);
    // A check-in announces the new pages first, then the markup that came with them, and the end
    // of the check-out last. The answered row already shows the document as free.
    EXPECT_EQ(since(before), (std::vector<What>{w::DocumentChanged{id, 2, "Ann"}, w::MarkupChanged{id, 1},
                                                w::CheckoutChanged{id, std::nullopt}}));

    // Without a check-out: no checkout_changed.
    before = high();
    ok<answer::Saved>(bob, cmd::CheckIn{id, 2, pdf("v3"), {mark("m2")}, "b"});
    // Bob's version follows on from 2 and the markup revision goes from 1 to 2. A check-in needs
    // no check-out of its own as long as the base version is current and nobody else holds the
    // document.
    EXPECT_EQ(since(before), (std::vector<What>{w::DocumentChanged{id, 3, "Bob"}, w::MarkupChanged{id, 2}}));

    // Restoring version 2 brings back the markup it kept (m1), ends the caller's check-out.
    ok<answer::Saved>(ann, cmd::CheckOut{id, 3, "s1"});
    before = high();
    auto restored = ok<answer::Saved>(ann, cmd::RestoreVersion{id, 2, 3, "s1"}).row;
    // Restoring does not turn back the version number: the content of version 2 is stored as a new
    // version 4 on top of 3.
    EXPECT_EQ(restored.version, 4u);
    auto notices = since(before);
    ASSERT_EQ(notices.size(), 3u);
    // Unlike a check-in, a restore announces the markup first and the document last, with the end
    // of the check-out between them.
    EXPECT_TRUE(std::holds_alternative<w::MarkupChanged>(notices[0]));
    EXPECT_EQ(notices[1], What(w::CheckoutChanged{id, std::nullopt}));
    EXPECT_EQ(notices[2], What(w::DocumentChanged{id, 4, "Ann"}));
    {
        // markup_now is called on the engine directly, so the test takes the mutex that run would
        // otherwise take. The block releases it again before the next command is run.
        std::lock_guard l(eng->mutex());
        auto now = eng->markup_now(id);
        ASSERT_TRUE(now);
        ASSERT_EQ(now->size(), 1u);
        EXPECT_EQ((*now)[0], mark("m1"));
    }
    // Version 1 was superseded while it had no markup: restoring it empties the markup.
    before = high();
    ok<answer::Saved>(ann, cmd::RestoreVersion{id, 1, 4, "s1"});
    notices = since(before);
    // The previous restore already ended Ann's check-out, so there is no check-out notice this
    // time.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<w::MarkupChanged>(notices[0]));
    EXPECT_EQ(notices[1], What(w::DocumentChanged{id, 5, "Ann"}));
    EXPECT_TRUE(ok<answer::Markup>(ann, cmd::Markup{id, 0}).state.items.empty());

    // Restoring the current version stores and records nothing; the check-out stays.
    ok<answer::Saved>(ann, cmd::CheckOut{id, 5, "s1"});
    before = high();
    // Version 5 is both the one to restore and the current one, so there is nothing to store. The
    // command still succeeds and answers the row as it stands, with Ann as holder.
    auto same = ok<answer::Saved>(ann, cmd::RestoreVersion{id, 5, 5, "s1"}).row;
    EXPECT_EQ(same.version, 5u);
    EXPECT_EQ(same.checked_out_by, std::optional<std::string>("Ann"));
    EXPECT_EQ(high(), before);
}

TEST_F(EngineTest, NewVersionIsAnnouncedEvenWhenTheMarkupStepFails) {
    open_library();
    const std::string id = add();
    ok<answer::Saved>(ann, cmd::CheckOut{id, 1, "s1"});
    // A plain file where the markup folder belongs: the markup cannot be written.
    const fs::path dir = lib / ".brevane-share" / "markup";
    // The path has to be cleared first, since a file cannot take the place of a folder that is
    // still there.
    fs::remove_all(dir);
    ASSERT_TRUE(files::write_atomic(dir, "x"));
    const std::uint64_t before = high();
    auto e = refused(ann, cmd::CheckIn{id, 1, pdf("v2"), {mark("m")}, "s1"});
    EXPECT_EQ(e.kind, CommandError::Kind::Internal) << e.debug();
    // The pages are stored and announced before the markup is written, so version 2 stands even
    // though the command answers with an error. Readers have to hear of it, or they would go on
    // working from version 1.
    EXPECT_EQ(since(before), (std::vector<What>{w::DocumentChanged{id, 2, "Ann"}}));
    // Ending the check-out comes after the markup step, which failed, so Ann still holds the
    // document.
    EXPECT_EQ(eng->checkouts().count(id), 1u);
}

TEST_F(EngineTest, LeaseExpiryOnTheClock) {
    open_library();
    const std::string id = add();
    auto row = ok<answer::Saved>(ann, cmd::CheckOut{id, 1, "s1"}).row;
    EXPECT_EQ(row.checked_out_by, std::optional<std::string>("Ann"));
    std::uint64_t before = high();
    ok<answer::Saved>(ann, cmd::CheckOut{id, 1, "s1"});  // renews silently
    EXPECT_EQ(high(), before);

    // The lease lasts 120 s. The clock stood still between the check-out and its renewal, so 119.9
    // s later it has 0.1 s left and Ann is still shown.
    clock.advance(119900ms);
    EXPECT_EQ(ok<answer::Documents>(bob, cmd::ListDocuments{}).rows[0].checked_out_by,
              std::optional<std::string>("Ann"));
    // 119.9 s and 0.1 s make exactly 120 s, and at that moment the lease is already over, not just
    // after it.
    clock.advance(100ms);  // exactly 120 s
    before = high();
    EXPECT_EQ(ok<answer::Documents>(bob, cmd::ListDocuments{}).rows[0].checked_out_by, std::nullopt);
    // The number was taken after the clock moved, so the notice comes from the listing itself: the
    // lapsed check-out is cleared when somebody looks, not when the time passes.
    EXPECT_EQ(since(before), (std::vector<What>{w::CheckoutChanged{id, std::nullopt}}));
    // The listing removed the entry, so even the session that held it has nothing left to renew.
    EXPECT_EQ(refused(ann, cmd::RenewCheckOut{id, "s1"}).said.key(), "share.checkout.lapsed");

    // A lapsed entry nobody looked at can still be renewed by its session.
    ok<answer::Saved>(ann, cmd::CheckOut{id, 1, "s1"});
    clock.advance(130s);
    // 130 s is past the lease, but nothing has cleared the entry yet. Bob's attempt to renew is
    // still refused as busy and does not clear it either, which leaves it for Ann to renew on the
    // next line.
    EXPECT_EQ(refused(bob, cmd::RenewCheckOut{id, "b"}).said.key(), "share.checkout.busy");
    ok<answer::Done>(ann, cmd::RenewCheckOut{id, "s1"});
    // Opening the document would show a lapsed check-out as gone, so Ann's name here proves that
    // the renewal counts from the present time.
    EXPECT_EQ(ok<answer::Document>(bob, cmd::OpenDocument{id}).document.checked_out_by,
              std::optional<std::string>("Ann"));
}

TEST_F(EngineTest, CheckOutsBelongToOneSessionOfOnePerson) {
    open_library();
    const std::string id = add();
    ok<answer::Saved>(ann, cmd::CheckOut{id, 1, "s1"});
    // Another session of the same person.
    auto again = refused(ann, cmd::CheckOut{id, 1, "s2"});
    // The refusal names Ann to herself: what separates the two requests is the session, not the
    // person.
    EXPECT_EQ(again.said.params().at("name"), json::Value("Ann"));
    EXPECT_EQ(refused(ann, cmd::CheckIn{id, 1, pdf(), {}, "s2"}).said.key(), "share.checkout.busy");
    // Saving is open to every session of the holder, not to another person.
    EXPECT_EQ(ok<answer::Saved>(ann, cmd::SaveDocument{id, 1, pdf("v2")}).row.version, 2u);
    EXPECT_EQ(refused(bob, cmd::SaveDocument{id, 2, pdf("v3")}).said.key(), "share.checkout.busy");
    // Another person knowing the session id can neither use nor end it.
    std::uint64_t before = high();
    // Cancelling somebody else's check-out answers Done but changes nothing; the unchanged counter
    // and the entry still under Ann's name below confirm it.
    ok<answer::Done>(bob, cmd::CancelCheckOut{id, "s1"});
    EXPECT_EQ(refused(bob, cmd::RenewCheckOut{id, "s1"}).said.key(), "share.checkout.busy");
    // Ann's save made version 2 the current one, and Bob's commands use it as their base. They are
    // refused because of the person and not because they are stale.
    EXPECT_EQ(refused(bob, cmd::CheckIn{id, 2, pdf("v3"), {}, "s1"}).said.key(), "share.checkout.busy");
    EXPECT_EQ(refused(bob, cmd::CheckOut{id, 2, "s1"}).said.key(), "share.checkout.busy");
    EXPECT_EQ(refused(bob, cmd::RestoreVersion{id, 1, 2, "s1"}).said.key(), "share.checkout.busy");
    EXPECT_EQ(refused(bob, cmd::PutMarkup{id, "m", 0, mark("m"), "s1"}).said.key(), "share.checkout.busy");
    EXPECT_EQ(high(), before);
    EXPECT_EQ(eng->checkouts().at(id).by, "Ann");
    ok<answer::Done>(ann, cmd::CancelCheckOut{id, "s1"});
    EXPECT_EQ(since(before), (std::vector<What>{w::CheckoutChanged{id, std::nullopt}}));
    before = high();
    // Cancelling a second time is accepted as well, but with nothing left to end it records no
    // notice.
    ok<answer::Done>(ann, cmd::CancelCheckOut{id, "s1"});
    EXPECT_EQ(high(), before);
}

TEST_F(EngineTest, ReleasingAPerson) {
    open_library();
    const std::string a = add("a.pdf");
    const std::string b = add("b.pdf");
    ok<answer::Saved>(ann, cmd::CheckOut{a, 1, "s1"});
    // Ann takes her hold on b before the one on a, so that the order of the notices below cannot
    // be mistaken for the order in which the holds were taken.
    ok<answer::Done>(ann, cmd::HoldMarkup{b, "m", "s1"});
    ok<answer::Done>(ann, cmd::HoldMarkup{a, "m", "s1"});
    ok<answer::Done>(bob, cmd::HoldMarkup{b, "n", "b"});
    const std::uint64_t before = high();
    {
        std::lock_guard l(eng->mutex());
        eng->release_leases_of(ann.user_id);
    }
    // Which of the two ids sorts first is not known in advance, so the expected order is worked
    // out from the ids themselves.
    const std::string first = std::min(a, b), second = std::max(a, b);
    // Holds are announced first, once per document in the order of the ids, and check-outs after
    // them. Document b gets a notice although Bob's hold on it stays.
    EXPECT_EQ(since(before), (std::vector<What>{w::HoldsChanged{first}, w::HoldsChanged{second},
                                                w::CheckoutChanged{a, std::nullopt}}));
    EXPECT_TRUE(eng->checkouts().empty());
    auto holds = ok<answer::Markup>(ann, cmd::Markup{b, 0}).state.holds;
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_EQ(holds[0].holder, "Bob");
}

TEST_F(EngineTest, MarkupCommands) {
    open_library();
    const std::string id = add();
    std::uint64_t before = high();
    auto seeded = ok<answer::Markup>(ann, cmd::SeedMarkup{id, {mark("a"), mark("b")}}).state;
    EXPECT_EQ(seeded.items.size(), 2u);
    EXPECT_EQ(since(before), (std::vector<What>{w::MarkupChanged{id, seeded.rev}}));
    before = high();
    // Seeding works just while a document has no markup. A later seed is not an error: Bob's item
    // is dropped and he is answered the full state with the two items Ann seeded, so two clients
    // that seed at once end up with the same markup.
    auto twice = ok<answer::Markup>(bob, cmd::SeedMarkup{id, {mark("c")}}).state;
    EXPECT_EQ(twice.items.size(), 2u);
    EXPECT_TRUE(twice.full);
    EXPECT_EQ(high(), before);

    auto item = ok<answer::MarkItem>(ann, cmd::PutMarkup{id, "c", 0, mark("c", 1), "s1"}).item;
    EXPECT_EQ(item.updated_by, std::optional<std::string>("Ann"));
    auto rev = ok<answer::Markup>(ann, cmd::Markup{id, 0}).state.rev;
    // The notice carries the revision that a reader gets when asking for the markup afterwards.
    EXPECT_EQ(since(before), (std::vector<What>{w::MarkupChanged{id, rev}}));

    before = high();
    ok<answer::Done>(ann, cmd::DeleteMarkup{id, "nothing", 0, "s1"});
    // Deleting an item that does not exist answers Done. The revision stays the same, yet a notice
    // with that revision is recorded.
    EXPECT_EQ(since(before), (std::vector<What>{w::MarkupChanged{id, rev}}));

    before = high();
    ok<answer::Done>(ann, cmd::HoldMarkup{id, "a", "s1"});
    ok<answer::Done>(ann, cmd::HoldMarkup{id, "a", "s1"});
    ok<answer::Done>(bob, cmd::ReleaseMarkup{id, "a", "b"});
    ok<answer::Done>(ann, cmd::ReleaseMarkup{id, "a", "s1"});
    // Four commands leave two notices. Ann's first hold and her own release count; holding again
    // from the same session is silent, and Bob's release does not touch a hold that is not his.
    EXPECT_EQ(since(before), (std::vector<What>{w::HoldsChanged{id}, w::HoldsChanged{id}}));

    // The holder's session may change markup on a checked-out document; its other session may not.
    ok<answer::Saved>(ann, cmd::CheckOut{id, 1, "s1"});
    EXPECT_TRUE(run(ann, cmd::PutMarkup{id, "d", 0, mark("d"), "s1"}));
    EXPECT_EQ(refused(ann, cmd::PutMarkup{id, "e", 0, mark("e"), "s2"}).said.key(), "share.checkout.busy");
    // The state names both the person and the session of the check-out. The name alone would not
    // let another session of Ann's see that it is locked out.
    auto state = ok<answer::Markup>(bob, cmd::Markup{id, 0}).state;
    EXPECT_EQ(state.checked_out_by, std::optional<std::string>("Ann"));
    EXPECT_EQ(state.checked_out_session, std::optional<std::string>("s1"));
}

TEST_F(EngineTest, SignInMatchesTheBookRules) {
    {
        std::lock_guard l(eng->mutex());
        ASSERT_TRUE(eng->office().add_person("ann", "Ann", Role::Editor, Secret("ann-secret")));
        ASSERT_TRUE(eng->office().add_person("sue", "Sue", Role::Viewer, Secret("sue-secret")));
        // People are numbered in the order they are added, so 2 is Sue.
        ASSERT_TRUE(eng->office().set_suspended(2, true));
    }
    using K = office::SignInOutcome::Kind;
    // The login is matched without regard to case or surrounding space, so " ANN" finds "ann".
    // Sue's suspension is told only to somebody who gives her right password; with a wrong one the
    // answer is WrongPassword, as for an active account.
    struct Case {
        std::string login, password;
        K kind;
    } cases[] = {{" ANN", "ann-secret", K::Accepted},
                 {"ann", "wrong-secret", K::WrongPassword},
                 {"sue", "sue-secret", K::Suspended},
                 {"sue", "nope-nope", K::WrongPassword},
                 {"zed", "ann-secret", K::UnknownLogin}};
    for (const auto& c : cases) {
        // sign_in is called without the mutex and attempt_sign_in with it held. The two have to
        // agree on each case, so a rule changed in one must be changed in the other.
        auto r = eng->sign_in(c.login, Secret(c.password));
        EXPECT_EQ(r.kind, c.kind) << c.login;
        std::lock_guard l(eng->mutex());
        EXPECT_EQ(eng->office().attempt_sign_in(c.login, Secret(c.password)).kind, c.kind) << c.login;
    }
    EXPECT_EQ(eng->sign_in("ann", Secret("ann-secret")).person->display_name, "Ann");
}

TEST_F(EngineTest, PairingReplacesTheOldDevice) {
    // Held for the whole test because the engine and its office are used directly. run must not be
    // used here, since it would lock the same mutex again.
    std::lock_guard l(eng->mutex());
    const std::uint64_t before = high();
    auto first = eng->pair_device(std::nullopt, "Laptop");
    ASSERT_TRUE(first);
    // Passing the old token makes the new pairing take the place of the old device, whose token
    // stops working at once.
    auto second = eng->pair_device(*first, "Laptop");
    ASSERT_TRUE(second);
    EXPECT_FALSE(eng->office().device_for_token(*first));
    auto d = eng->office().device_for_token(*second);
    ASSERT_TRUE(d);
    // Numbers are not reused: the replacement is device 2 although just one device remains in the
    // book.
    EXPECT_EQ(d->id, 2);
    EXPECT_EQ(eng->office().devices().size(), 1u);
    // A replacement is one change to the office, so removing the old device adds no notice of its
    // own.
    EXPECT_EQ(since(before), (std::vector<What>{w::OfficeChanged{}, w::OfficeChanged{}}));
}

TEST_F(EngineTest, CounterNeverRunsAheadOfTheFeed) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // 3000 notices stay below the 4096 the feed keeps, so none is dropped and a start over
        // cannot come from a reader being too far behind.
        for (int i = 0; i < 3000; ++i) {
            // Locked anew for each notice, so that the reader's commands can get in between.
            std::lock_guard l(eng->mutex());
            eng->note(w::HoldsChanged{"d"});
        }
        stop = true;
    });
    int checks = 0;
    // The second condition keeps the loop going until at least one real comparison is made, even
    // if the writer finishes before the reader gets its first turn.
    while (!stop || checks == 0) {
        const std::uint64_t seen = eng->news()->load();  // read without the mutex, as the server does
        // Asking from seen - 1 makes the notice numbered seen the first one due. If the counter
        // were raised before the notice was in the feed, it would be absent here; higher numbers
        // may follow, as the writer goes on in between.
        auto n = ok<answer::News>(ann, cmd::CatchUp{seen - 1}).news;
        ASSERT_GE(n.high, seen);
        if (n.start_over) {
            // Only a fresh engine (no notice yet) cannot say what came before.
            ASSERT_EQ(seen, at_2025().time_since_epoch() / std::chrono::milliseconds(1));
            continue;
        }
        ASSERT_FALSE(n.notices.empty());
        ASSERT_EQ(n.notices.front().seq, seen);
        ++checks;
    }
    writer.join();
}

TEST_F(EngineTest, FailedBookSaveKeepsThePreviousLibrary) {
    open_library();
    const std::string id = add();
    const std::uint64_t before = high();
    fs::create_directories(tmp.path() / "other");
    // A folder takes the name of the temporary file, so the book cannot be saved while the rest of
    // the office folder stays usable.
    fs::create_directory(tmp.path() / "office" / "office.json.tmp");  // the save cannot write its temporary
    auto r = eng->set_library(tmp.path() / "other");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CommandError::Kind::Internal);
    EXPECT_TRUE(r.error().message.starts_with("io: ")) << r.error().message;
    EXPECT_EQ(r.error().said.key(), "share.err.internal");
    // The failed change is not announced, and the document opened next is still found in the old
    // folder. Readers therefore see no change at all.
    EXPECT_EQ(high(), before);
    EXPECT_EQ(ok<answer::Document>(ann, cmd::OpenDocument{id}).document.id, id);
    // The book in memory has the new folder; its next save writes it.
    EXPECT_EQ(eng->office().book().library, std::optional<std::string>((tmp.path() / "other").string()));
}
