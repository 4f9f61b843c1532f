// Many people at once: 64 threads put markup, hold, check out, save and check in on a
// few documents through one engine.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "engine_support.hpp"
#include "share/library/library.hpp"
#include "share/library/markup.hpp"

using namespace hosttest;
namespace w = brevane::share::what;

// Four documents are contended for by 64 threads of 25 steps each. The step's change, the notices
// it caused and the test's own record of it are handled under one lock, so each notice can be
// traced to one command. After the joins the totals are checked against the feed, catch-up answers
// and the files on disk.
TEST_F(EngineTest, SixtyFourPeopleAtOnce) {
    open_library();
    std::vector<std::string> docs;
    for (int i = 0; i < 4; ++i) docs.push_back(add("doc" + std::to_string(i) + ".pdf"));
    // Read after the four adds, so the notices those caused stay out of every count below.
    const std::uint64_t start = high();

    // The test's own model of what the engine accepted. It has no lock of its own: threads touch
    // it while they hold the engine's mutex, and the main thread reads it after the joins. An
    // empty holder string means nobody has the document.
    struct Shared {
        std::map<std::string, std::string> holder;        // doc -> session, as the test saw it
        std::map<std::string, std::uint64_t> versions;    // accepted new versions per doc
        std::map<std::string, std::pair<std::string, json::Value>> items;  // item -> doc, value
        std::size_t notices = 0;
        std::vector<std::string> faults;
    } shared;

    auto worker = [&](int t) {
        const Actor me{100 + t, "Person " + std::to_string(t), t % 8 == 7 ? Role::Reviewer : Role::Editor, false};
        const std::string session = "session-" + std::to_string(t);
        // Seeding with the thread number makes each thread's draws repeatable, though the order in
        // which threads get the lock still differs between runs.
        std::mt19937 rng(static_cast<unsigned>(t));
        std::optional<std::string> mine;  // a document this thread has checked out
        for (int k = 0; k < 25; ++k) {
            const std::string doc = mine ? *mine : docs[rng() % docs.size()];
            // A thread with a checkout goes straight to check-in. Otherwise a first draw of 3
            // gives operation 2 or 3, and any other first draw leads to a second draw over 0 to 3,
            // so checkouts and saves come up more often than markup and holds.
            const unsigned op = mine ? 4 : rng() % 4 == 3 ? 2 + rng() % 2 : rng() % 4;
            // Cleared before the attempt, so a refused check-in is not tried again and the thread
            // goes back to random work.
            mine.reset();
            // Held until the end of the step. The version read below therefore cannot go stale
            // before the command runs, and notices numbered above `before` can come from this
            // command alone.
            std::lock_guard lock(eng->mutex());
            const std::uint64_t before = high();
            const std::uint64_t version = (*eng->library())->get(doc)->version;
            const auto fault = [&](const std::string& what) {
                shared.faults.push_back(me.display_name + " " + what);
            };
            std::vector<What> expect;
            bool any = false;  // holds: zero or one notice
            switch (op) {
            case 0: {
                // Thread and step make the name unique, as in "7-12", so base version 0 is right
                // for each put and a busy checkout is the one refusal accepted.
                const std::string item = std::to_string(t) + "-" + std::to_string(k);
                json::Value v = mark(item, k);
                auto r = eng->execute(me, cmd::PutMarkup{doc, item, 0, v, session});
                if (r) {
                    shared.items[item] = {doc, v};
                    expect.push_back(w::MarkupChanged{doc, markup::Layer{}.rev});  // rev filled below
                } else if (r.error().said.key() != "share.checkout.busy") {
                    fault("put: " + r.error().debug());
                }
                break;
            }
            case 1: {
                // Three item names are shared by all threads, so holds collide. The outcome
                // depends on who came first, which is why zero or one notice passes.
                eng->execute(me, cmd::HoldMarkup{doc, "shared-" + std::to_string(k % 3), session});
                any = true;
                break;
            }
            case 2: {
                auto r = eng->execute(me, cmd::CheckOut{doc, version, session});
                if (r) {
                    auto& h = shared.holder[doc];
                    if (!h.empty() && h != session) fault("checked out over " + h);
                    // A session that checks out a document it already holds should cause no
                    // notice, so one is expected only when the holder was empty.
                    if (h.empty()) expect.push_back(w::CheckoutChanged{doc, me.display_name});
                    h = session;
                    mine = doc;
                }
                break;
            }
            case 3: {
                auto r = eng->execute(me, cmd::SaveDocument{doc, version, pdf(session + std::to_string(k))});
                if (r) {
                    const auto& h = shared.holder[doc];
                    if (!h.empty() && !h.starts_with("session-")) fault("odd holder");
                    ++shared.versions[doc];
                    expect.push_back(w::DocumentChanged{doc, version + 1, me.display_name});
                }
                break;
            }
            case 4: {
                // Read under the same lock as the check-in, so the markup handed over includes
                // what other threads have put so far. An older copy could drop accepted items and
                // fail the disk check at the end.
                auto current = eng->markup_now(doc);
                auto r = eng->execute(me, cmd::CheckIn{doc, version, pdf(session + "in" + std::to_string(k)),
                                                       *current, session});
                if (r) {
                    auto& h = shared.holder[doc];
                    if (!h.empty() && h != session) fault("checked in over " + h);
                    ++shared.versions[doc];
                    expect.push_back(w::DocumentChanged{doc, version + 1, me.display_name});
                    expect.push_back(w::MarkupChanged{doc, 0});
                    if (!h.empty()) expect.push_back(w::CheckoutChanged{doc, std::nullopt});
                    h.clear();
                }
                break;
            }
            }
            std::vector<What> got;
            for (const auto& n : eng->feed())
                if (n.seq > before) got.push_back(n.what);
            // Revisions are the store's business; compare the rest.
            for (std::size_t i = 0; i < got.size() && i < expect.size(); ++i)
                if (auto* m = std::get_if<w::MarkupChanged>(&got[i]))
                    if (std::holds_alternative<w::MarkupChanged>(expect[i])) expect[i] = *m;
            if (any) {
                // The expected lists are compared in order. A check-in, for example, must give the
                // document, then the markup, then the checkout notice.
                if (!(got.empty() || (got.size() == 1 && got[0] == What(w::HoldsChanged{doc}))))
                    fault("hold notices");
            } else if (got != expect) {
                fault("notices differ");
            }
            shared.notices += got.size();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 64; ++t) threads.emplace_back(worker, t);
    for (auto& th : threads) th.join();

    for (const auto& f : shared.faults) ADD_FAILURE() << f;
    ASSERT_FALSE(shared.items.empty());
    ASSERT_FALSE(shared.versions.empty());
    // The checks below count notices still in the feed, so they hold only while none has been
    // dropped for reaching the limit.
    ASSERT_LT(shared.notices, engine::kFeedLimit);
    RecordProperty("notices", static_cast<int>(shared.notices));

    // One notice per change, numbered without gaps.
    const auto& feed = eng->feed();
    std::vector<Notice> after;
    for (const auto& n : feed)
        if (n.seq > start) after.push_back(n);
    ASSERT_EQ(after.size(), shared.notices);
    for (std::size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i].seq, start + 1 + i);
    EXPECT_EQ(high(), start + shared.notices);

    // A desk catching up from any number sees every later change once.
    for (std::uint64_t seen = start; seen <= high(); seen += 37) {
        // With start 10 and high 90 the loop asks from 10, 47 and 84, and the last answer must
        // hold exactly 85 to 90.
        auto n = ok<answer::News>(ann, cmd::CatchUp{seen}).news;
        ASSERT_FALSE(n.start_over);
        ASSERT_EQ(n.notices.size(), high() - seen);
        for (std::size_t i = 0; i < n.notices.size(); ++i) ASSERT_EQ(n.notices[i].seq, seen + 1 + i);
    }

    // Everything accepted is on disk: read it back with fresh objects.
    auto disk = library::Library::open(lib, clock);
    ASSERT_TRUE(disk);
    markup::Markup store(disk->meta(), clock);
    // An added document starts at version 1 and each accepted save or check-in adds one. A
    // document nobody saved gets a zero from the map.
    for (const auto& doc : docs) EXPECT_EQ(disk->get(doc)->version, 1 + shared.versions[doc]) << doc;
    std::map<std::string, json::Value> found;
    for (const auto& doc : docs)
        for (const auto& item : store.since(doc, 0).items) found[item.id] = item.value;
    for (const auto& [item, where] : shared.items) {
        ASSERT_TRUE(found.count(item)) << item;
        EXPECT_EQ(found[item], where.second);
    }
}
