/*
 * Exercises the markup store at two levels: the text form of a layer through write_layer and
 * read_layer, and a Markup object through puts, deletes, seeds, replaces, holds and incremental
 * reads. Each fixture test gets its own temporary directory and a hand-driven clock, so lease
 * expiry and the stamp on a set-aside file are exact. What was saved is checked by opening a
 * second Markup on the same directory. Steps within a test build on one another, so a call
 * inserted midway shifts the revisions and versions asserted after it.
 */
#include <gtest/gtest.h>

#include "share/library/markup.hpp"
#include "support.hpp"

using namespace brevane;
using namespace brevane::share;
using namespace brevane::share::markup;
using namespace libtest;

namespace {

// Members in byte order, as the store holds them.
json::Value item(std::string id, json::Value extra = json::Value()) {
    // A null extra leaves the data member out altogether: item("a1") is {"id":"a1"}, while
    // item("a1", 1) is {"data":1,"id":"a1"}.
    if (extra.is_null()) return json::object({{"id", json::Value(std::move(id))}});
    return json::object({{"data", std::move(extra)}, {"id", json::Value(std::move(id))}});
}

const Actor ann{1, "Ann", Role::Editor, false};
const Actor bob{2, "Bob", Role::Reviewer, false};
const Actor vic{3, "Vic", Role::Viewer, false};

class MarkupTest : public ::testing::Test {
protected:
    // Only the parent folder is made, not the state directory, so tests can check that nothing
    // appears there before the first write. A failed assertion here makes the framework skip the
    // test body.
    void SetUp() override {
        auto t = files::TempDir::create("markup_test");
        ASSERT_TRUE(t);
        tmp_.emplace(std::move(*t));
        state = tmp_->path() / "Office" / ".brevane-share";
        fs::create_directories(tmp_->path() / "Office");
        clock.set(at(kStart));
    }
    // What a store opened afresh from disk holds for the document.
    void expect_on_disk(Markup& m, const std::string& doc) {
        // Asking since revision 0 yields the full state on both sides. Holds are cleared from the
        // live copy because the written layer has no place for them.
        Markup again(state, clock);
        MarkupState mine = m.since(doc, 0);
        mine.holds.clear();
        EXPECT_EQ(again.since(doc, 0), mine);
    }
    std::optional<files::TempDir> tmp_;
    fs::path state;
    clock::ManualClock clock;
};

std::string key_of(const CommandError& e) { return e.said.key(); }

TEST(LayerFile, WrittenFormAndReadingRules) {
    EXPECT_EQ(write_layer(Layer{}), R"({"seeded":false,"rev":0,"items":{},"deleted":{}})");
    Layer l;
    l.rev = 3;
    l.items["a1"] = Stored{2, 3, json::object({{"b", 1}, {"a", 7.5}}), std::nullopt};
    l.deleted["a2"] = 2;
    // The literal lists b before a, but the expected text and the layer read back have a first;
    // without normalizing, the comparisons with l would depend on member order.
    wire::normalize(l.items["a1"].value);
    EXPECT_EQ(write_layer(l),
              R"({"seeded":false,"rev":3,"items":{"a1":{"version":2,"rev":3,"value":{"a":7.5,"b":1},)"
              R"("updated_by":null}},"deleted":{"a2":2}})");
    auto back = read_layer(write_layer(l));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, l);

    // Absent fields take their defaults, so a lone rev is a valid layer.
    auto rev5 = read_layer(R"({"rev":5})");
    ASSERT_TRUE(rev5);
    EXPECT_EQ(rev5->rev, 5u);
    EXPECT_FALSE(rev5->seeded);
    // Field order is free and the unknown fields x and more are skipped, at the top level and
    // inside an item alike.
    auto reordered = read_layer(R"({"deleted":{"a2":2},"x":[{}],"items":{"a1":{"updated_by":null,"value":)"
                                R"({"b":1,"a":7.5},"rev":3,"version":2,"more":1}},"rev":3})");
    ASSERT_TRUE(reordered);
    EXPECT_EQ(*reordered, l);
    // A repeated item id is accepted and the later entry wins, whereas a repeated field within one
    // item is refused below.
    auto twice = read_layer(R"({"items":{"a1":{"version":1,"rev":1,"value":1},"a1":{"version":2,"rev":1,"value":2}}})");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->items.at("a1").version, 2u);
    // In order: a missing value, a repeated field, a negative revision, a fractional one, a layer
    // that is not an object, a number for a boolean, and a second document after the first.
    for (const char* bad : {R"({"items":{"a1":{"version":1,"rev":1}}})",
                            R"({"items":{"a1":{"version":1,"rev":1,"rev":1,"value":0}}})", R"({"rev":-1})",
                            R"({"rev":1.5})", R"("layer")", R"({"seeded":1})", R"({} {})"})
        EXPECT_FALSE(read_layer(bad)) << bad;
    EXPECT_EQ(read_layer(R"({"items":{"a1":{"version":1,"rev":1}}})").error(), "missing field `value`");
}

TEST_F(MarkupTest, PutDeleteAndTheirRefusalsInOrder) {
    Markup m(state, clock);
    EXPECT_EQ(m.layer("d1"), Layer{});
    EXPECT_FALSE(fs::exists(state / "markup"));
    EXPECT_TRUE(m.save("d7"));  // never loaded: nothing written
    EXPECT_FALSE(fs::exists(state / "markup"));

    // Base 0 says the caller knows of no existing item; the new item starts at version 1 and the
    // layer moves to revision 1.
    auto first = m.put("d1", "a1", 0, item("a1", 1), "s-ann", ann);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->version, 1u);
    EXPECT_EQ(first->updated_by, std::optional<std::string>("Ann"));
    EXPECT_EQ(m.layer("d1").rev, 1u);
    EXPECT_TRUE(fs::exists(state / "markup" / "d1.json"));

    // These straddle the id length limit: 201 characters are refused in the table, 200 are
    // accepted after it.
    std::string id200(200, 'x'), id201(201, 'x');
    struct Case {
        std::string item;
        std::uint64_t base;
        json::Value value;
        Actor actor;
        std::string key;
    };
    // The first row has the correct base, 1, so only the role can refuse it. The last two rows
    // differ in whether an item exists: a1 was last changed by Ann, who can be named, while a9 is
    // absent and gets the anonymous message.
    const std::vector<Case> cases = {
        {"a1", 1, item("a1"), vic, "share.markup.viewersCannot"},
        {"a2", 0, item("a1"), bob, "share.markup.invalid"},
        {"a2", 0, json::object({{"id", 5}}), bob, "share.markup.invalid"},
        {"", 0, item(""), bob, "share.markup.invalid"},
        {id201, 0, item(id201), bob, "share.markup.invalid"},
        {"a2", 0, json::Value("a2"), bob, "share.markup.invalid"},
        {"a1", 0, item("a1"), bob, "share.markup.staleBy"},
        {"a9", 3, item("a9"), bob, "share.markup.stale"},
    };
    for (const auto& c : cases) {
        auto r = m.put("d1", c.item, c.base, c.value, "s-bob", c.actor);
        ASSERT_FALSE(r) << c.key;
        EXPECT_EQ(key_of(r.error()), c.key);
    }
    // Refused puts use up no revision.
    EXPECT_EQ(m.layer("d1").rev, 1u);
    auto stale = m.put("d1", "a1", 0, item("a1"), "s-bob", bob);
    EXPECT_EQ(stale.error().message, "Ann changed this at the same time — their version has been kept");
    EXPECT_EQ(m.put("d1", "a9", 3, item("a9"), "s", bob).error().message,
              "someone changed this at the same time — their version has been kept");
    EXPECT_TRUE(m.put("d1", id200, 0, item(id200), "s-bob", bob));

    // 16 MiB of compact JSON passes, one byte more does not; a bad id is named first.
    const std::size_t frame = std::string(R"({"data":"","id":"big"})").size();
    // The frame is the compact text around an empty data string, so this filler brings the whole
    // value to exactly kItemLimit bytes; x needs no escaping.
    std::string fill(kItemLimit - frame, 'x');
    EXPECT_TRUE(m.put("d1", "big", 0, item("big", json::Value(fill)), "s", bob));
    fill.push_back('x');
    EXPECT_EQ(key_of(m.put("d1", "big2", 0, item("big2", json::Value(fill)), "s", bob).error()),
              "share.markup.tooLarge");
    EXPECT_EQ(key_of(m.put("d1", "big3", 0, item("other", json::Value(fill)), "s", bob).error()),
              "share.markup.invalid");
    ASSERT_TRUE(m.remove("d1", "big", 1, "s", bob));

    const std::uint64_t rev = m.layer("d1").rev;
    // Deleting an item that does not exist, with base 0, succeeds without raising the revision.
    EXPECT_TRUE(m.remove("d1", "nothing", 0, "s", bob));
    EXPECT_EQ(m.layer("d1").rev, rev);
    EXPECT_EQ(key_of(m.remove("d1", "a1", 5, "s", bob).error()), "share.markup.staleBy");
    ASSERT_TRUE(m.remove("d1", "a1", 1, "s", bob));
    // A deletion is recorded under the revision it produced. Putting the id again with base 0
    // erases that record and restarts the version at 1.
    EXPECT_EQ(m.layer("d1").deleted.at("a1"), rev + 1);
    auto again = m.put("d1", "a1", 0, item("a1", 2), "s", bob);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->version, 1u);
    EXPECT_FALSE(m.layer("d1").deleted.count("a1"));
    expect_on_disk(m, "d1");
}

TEST_F(MarkupTest, SeedReplaceAndSince) {
    Markup m(state, clock);
    // The whole seed counts as one revision. The repeated id keeps its later value but stays at
    // version 1, and the entry that is not an object is passed over. A second seed reports false
    // and changes nothing.
    auto seeded = m.seed("d1", json::Array{item("a", 1), item("a", 2), json::Value(3)}, "Ann");
    ASSERT_TRUE(seeded && *seeded);
    EXPECT_EQ(m.layer("d1").items.at("a").value, item("a", 2));
    EXPECT_EQ(m.layer("d1").items.at("a").version, 1u);
    auto second = m.seed("d1", json::Array{item("b")}, "Ann");
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    EXPECT_EQ(m.layer("d1").rev, 1u);

    // An equal list still raises the revision but changes no item.
    auto same = m.replace("d1", json::Array{item("a", 2)}, "Bob");
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, 2u);
    MarkupState after = m.since("d1", 1);
    EXPECT_TRUE(after.items.empty() && after.deleted.empty() && !after.full);
    EXPECT_EQ(after.rev, 2u);
    // 1 and 1.0 differ; a new id named twice ends at version 2 with the later value.
    auto changed = m.replace("d1", json::Array{item("a", 2.0), item("n", 1), item("n", 2)}, "Bob");
    ASSERT_TRUE(changed);
    EXPECT_EQ(m.layer("d1").items.at("a").version, 2u);
    EXPECT_EQ(m.layer("d1").items.at("n").version, 2u);
    EXPECT_EQ(m.layer("d1").items.at("n").value, item("n", 2));
    // Ann's hold does not stop Bob's replace, and it is gone afterwards even though the value of n
    // is unchanged. Item a, missing from the list, becomes a deletion at the new revision.
    ASSERT_TRUE(m.hold("d1", "n", "s-ann", ann));
    ASSERT_TRUE(m.replace("d1", json::Array{item("n", 2)}, "Bob"));
    EXPECT_TRUE(m.since("d1", 0).holds.empty());
    EXPECT_EQ(m.layer("d1").deleted.at("a"), m.layer("d1").rev);

    // A layer at revision 5: items of revisions 2, 3 and 5, a deletion at 4.
    Markup f(tmp_->path() / "other", clock);
    // The reference gives direct access to the layer in memory, so the revisions can be set by
    // hand without any save.
    Layer& l = f.layer("d2");
    l.rev = 5;
    l.items["i2"] = Stored{1, 2, item("i2"), std::nullopt};
    l.items["i3"] = Stored{1, 3, item("i3"), std::nullopt};
    l.items["i5"] = Stored{1, 5, item("i5"), "Ann"};
    l.deleted["x"] = 4;
    auto ids = [](const MarkupState& s) {
        std::string out;
        for (const auto& i : s.items) out += i.id + ",";
        for (const auto& d : s.deleted) out += "-" + d + ",";
        return out + (s.full ? "full" : "part");
    };
    // Only revisions above 3 count: i5 at 5 and the deletion of x at 4, but not i3 at 3.
    EXPECT_EQ(ids(f.since("d2", 3)), "i5,-x,part");
    EXPECT_EQ(ids(f.since("d2", 5)), "part");
    EXPECT_EQ(ids(f.since("d2", 0)), "i2,i3,i5,full");
    // Revision 6 is ahead of the layer's 5, so the caller gets everything, as for 0. A full answer
    // leaves out deletions.
    EXPECT_EQ(ids(f.since("d2", 6)), "i2,i3,i5,full");
    EXPECT_EQ(wire::to_text(Markup(tmp_->path() / "none", clock).since("d1", 0)),
              R"({"rev":0,"seeded":false,"full":true,"items":[],"deleted":[],"holds":[],)"
              R"("checked_out_by":null,"checked_out_session":null})");
    expect_on_disk(m, "d1");
}

TEST_F(MarkupTest, HoldsExpireOnTheInjectedClock) {
    Markup m(state, clock);
    // True means a new lease was taken; the same holder calling again renews it and gets false.
    auto taken = m.hold("d1", "a", "s1", ann);
    ASSERT_TRUE(taken && *taken);
    clock.advance(30s);
    auto renewed = m.hold("d1", "a", "s1", ann);
    ASSERT_TRUE(renewed);
    EXPECT_FALSE(*renewed);
    clock.advance(59s);  // 89 s after the first hold, 59 s after the renewal: still live
    auto busy = m.hold("d1", "a", "s2", bob);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, CommandError::Kind::Busy);
    EXPECT_EQ(key_of(busy.error()), "share.markup.busy");
    EXPECT_EQ(busy.error().holder, "Ann");
    EXPECT_EQ(busy.error().message, "Ann is editing this right now");
    // The same person under a second session is held off too.
    EXPECT_EQ(key_of(m.put("d1", "a", 0, item("a"), "s1b", ann).error()), "share.markup.busy");
    EXPECT_EQ(key_of(m.remove("d1", "a", 0, "s1b", ann).error()), "share.markup.busy");
    // The session id is visible to every desk: another person presenting it is not the holder.
    EXPECT_EQ(key_of(m.put("d1", "a", 0, item("a"), "s1", bob).error()), "share.markup.busy");
    // Release needs both the session and the user to match: the first call has Ann's session with
    // Bob's id, the second is wholly Bob's.
    EXPECT_FALSE(m.release("d1", "a", "s1", bob.user_id));
    EXPECT_FALSE(m.release("d1", "a", "s2", bob.user_id));
    EXPECT_EQ(m.holds("d1"), (std::vector<Hold>{{"a", "Ann", "s1"}}));

    clock.advance(1s);  // exactly at expiry: lapsed
    EXPECT_TRUE(m.check_hold("d1", "a", "s2", bob.user_id));
    EXPECT_TRUE(m.holds("d1").empty());
    ASSERT_TRUE(m.hold("d1", "a", "s1", ann));
    clock.advance(60s);
    // A lapsed lease is not renewed, even for its former holder: it is taken anew, hence true.
    auto own_lapsed = m.hold("d1", "a", "s1", ann);
    ASSERT_TRUE(own_lapsed && *own_lapsed);
    clock.advance(60s);
    auto other = m.hold("d1", "a", "s2", bob);
    ASSERT_TRUE(other && *other);
    EXPECT_EQ(m.holds("d1"), (std::vector<Hold>{{"a", "Bob", "s2"}}));
    clock.advance(61s);
    EXPECT_TRUE(m.release("d1", "a", "s2", bob.user_id));  // own lapsed lease is removed

    EXPECT_EQ(key_of(m.hold("d1", "free", "s3", vic).error()), "share.markup.viewersCannot");
    // Ann has nothing left to release, since Bob took over her lapsed lease on a.
    EXPECT_TRUE(m.release_user(ann.user_id).empty());
    ASSERT_TRUE(m.hold("d1", "x", "s1", ann));
    ASSERT_TRUE(m.hold("d1", "y", "s1", ann));
    ASSERT_TRUE(m.hold("d10", "z", "s9", ann));
    ASSERT_TRUE(m.hold("d2", "z", "s2", bob));
    // Each document is reported once, though d1 had two holds, and Bob's hold in d2 survives.
    EXPECT_EQ(m.release_user(ann.user_id), (std::vector<std::string>{"d1", "d10"}));
    EXPECT_EQ(m.holds("d2").size(), 1u);

    // A delete drops the caller's own hold.
    ASSERT_TRUE(m.put("d3", "k", 0, item("k"), "s1", ann));
    ASSERT_TRUE(m.hold("d3", "k", "s1", ann));
    ASSERT_TRUE(m.remove("d3", "k", 1, "s1", ann));
    EXPECT_TRUE(m.holds("d3").empty());
}

TEST_F(MarkupTest, DamagedLayerIsSetAsideBeforeTheFirstSave) {
    const fs::path file = state / "markup" / "d1.json";
    put_file(file, R"({"rev":"broken")");
    Markup m(state, clock);
    // An unreadable file is treated as an empty layer.
    EXPECT_EQ(m.layer("d1"), Layer{});
    EXPECT_EQ(slurp(file), R"({"rev":"broken")");  // only reading: untouched
    ASSERT_TRUE(m.put("d1", "a", 0, item("a"), "s", ann));
    // The suffix is the manual clock's time, unmoved since SetUp. The damaged bytes are kept whole
    // under that name while the new layer takes the original one.
    EXPECT_EQ(slurp(state / "markup" / "d1.json.damaged-2026-01-02T03:04:05Z"), R"({"rev":"broken")");
    expect_on_disk(m, "d1");
    // The leading ../ is dropped, so this name resolves to the same file as d1, inside the markup
    // directory.
    EXPECT_EQ(m.file("../d1"), state / "markup" / "d1.json");
}

}  // namespace
