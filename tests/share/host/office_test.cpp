// The office book: its file, people and devices, sign-in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/files.hpp"
#include "share/host/office.hpp"
#include "support.hpp"

using namespace brevane;
using namespace brevane::share;
using namespace brevane::share::office;
using namespace hosttest;

namespace {

class OfficeTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.set(at_2025());
        dir = tmp.path() / "office";
    }
    Office open() {
        auto o = Office::open(dir, clock, kCheap);
        if (!o) ADD_FAILURE() << o.error().text();
        return std::move(*o);
    }
    std::string file() { return *files::read_all(dir / "office.json"); }
    void put(const std::string& text) {
        fs::create_directories(dir);
        ASSERT_TRUE(files::write_atomic(dir / "office.json", text));
    }
    std::string refusal_key(const OfficeError& e) { return e.said().key(); }

    clock::ManualClock clock;
    Temp tmp = Temp::make();
    fs::path dir;
    const Secret pw{"password"};
};

}  // namespace

TEST_F(OfficeTest, MissingFileIsAnEmptyBookAndFirstSaveIsPrivate) {
    auto o = open();
    EXPECT_EQ(o.book(), Book{});
    EXPECT_FALSE(fs::exists(dir));
    ::umask(0);  // a wide umask must not leak into the book's mode
    auto id = o.add_person("ann", "Ann", Role::Editor, pw);
    ::umask(022);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 1);
    EXPECT_EQ(mode_of(dir / "office.json"), 0600u);
    EXPECT_FALSE(fs::exists(dir / "office.json.tmp"));
    // A temporary left behind with a wider mode is made private before the book goes in.
    ASSERT_TRUE(files::write_atomic(dir / "office.json.tmp", "old"));
    ::chmod((dir / "office.json.tmp").c_str(), 0644);
    ASSERT_TRUE(o.set_name("Two"));
    EXPECT_EQ(mode_of(dir / "office.json"), 0600u);
    EXPECT_EQ(open().book().name, "Two");
}

TEST_F(OfficeTest, FileFormatRoundTrips) {
    auto o = open();
    ASSERT_TRUE(o.set_name("  Riverside  "));
    EXPECT_EQ(file(),
              "{\n  \"name\": \"Riverside\",\n  \"library\": null,\n  \"next_id\": 0,\n  \"people\": [],\n"
              "  \"devices\": []\n}");
    ASSERT_TRUE(o.add_person("ann", "Ann", Role::Reviewer, pw));
    auto token = o.enrol_device("Desk");
    ASSERT_TRUE(token);
    o.book_mut().library = "/srv/lib";
    ASSERT_TRUE(o.save());
    const std::string text = file();
    const std::string& hash = o.book().people[0].password_hash;
    const std::string expect = "{\n  \"name\": \"Riverside\",\n  \"library\": \"/srv/lib\",\n  \"next_id\": 2,\n"
                               "  \"people\": [\n    {\n      \"id\": 1,\n      \"login\": \"ann\",\n"
                               "      \"display_name\": \"Ann\",\n      \"role\": \"reviewer\",\n"
                               "      \"password_hash\": \"" + hash + "\",\n      \"suspended\": false,\n"
                               "      \"created\": \"2025-03-01T08:15:30.250Z\"\n    }\n  ],\n"
                               "  \"devices\": [\n    {\n      \"id\": 2,\n      \"name\": \"Desk\",\n"
                               "      \"token_hash\": \"" + auth::hash_token(token->reveal()) + "\",\n"
                               "      \"paired_at\": \"2025-03-01T08:15:30.250Z\",\n      \"last_seen\": null,\n"
                               "      \"revoked\": false\n    }\n  ]\n}";
    EXPECT_EQ(text, expect);
    EXPECT_EQ(text.find(token->reveal()), std::string::npos);
    auto again = open();
    EXPECT_EQ(again.book(), o.book());
}

TEST_F(OfficeTest, ReaderRulesAndDamagedFiles) {
    struct Case {
        std::string text;
        std::string error;  // empty: opens
    } cases[] = {
        {"{}", ""},
        {"  {\"extra\": 1, \"people\": [], \"name\": \"x\"}  \n", ""},
        {"", "the office file is damaged: "},
        {"{} x", "the office file is damaged: "},
        {"{\"name\": \"a\", \"name\": \"b\"}", "duplicate field `name`"},
        {"{\"people\": [{\"id\": 1, \"login\": \"a\", \"display_name\": \"A\", \"password_hash\": \"h\", "
         "\"suspended\": false}]}",
         "missing field `role`"},
        {"{\"people\": [{\"id\": 1, \"login\": \"a\", \"display_name\": \"A\", \"role\": \"editor\", "
         "\"password_hash\": \"h\", \"suspended\": false}]}",
         "missing field `created`"},
        {"{\"people\": [{\"id\": 1, \"login\": \"a\", \"display_name\": \"A\", \"role\": \"boss\", "
         "\"password_hash\": \"h\", \"suspended\": false, \"created\": \"c\"}]}",
         "unknown variant `boss`"},
        {"{\"next_id\": \"3\"}", "invalid type"},
        // A role in its other form, as a one-key object with null.
        {"{\"people\": [{\"id\": 1, \"login\": \"a\", \"display_name\": \"A\", \"role\": {\"viewer\": null}, "
         "\"password_hash\": \"h\", \"suspended\": false, \"created\": \"c\"}]}",
         ""},
        {"{\"people\": [{\"id\": 1, \"login\": \"a\", \"display_name\": \"A\", \"role\": {\"boss\": null}, "
         "\"password_hash\": \"h\", \"suspended\": false, \"created\": \"c\"}]}",
         "unknown variant `boss`"},
        {"{\"people\": [{\"id\": 1, \"login\": \"a\", \"display_name\": \"A\", \"role\": {\"viewer\": 1}, "
         "\"password_hash\": \"h\", \"suspended\": false, \"created\": \"c\"}]}",
         "invalid type"},
    };
    for (const auto& c : cases) {
        put(c.text);
        auto o = Office::open(dir, clock, kCheap);
        if (c.error.empty()) {
            EXPECT_TRUE(o) << c.text << ": " << o.error().text();
            if (o && !o->people().empty()) {
                EXPECT_EQ(o->people()[0].role, Role::Viewer);
            }
            continue;
        }
        ASSERT_FALSE(o) << c.text;
        EXPECT_NE(o.error().text().find(c.error), std::string::npos) << o.error().text();
        EXPECT_TRUE(o.error().text().starts_with("the office file is damaged: ")) << o.error().text();
        // The damaged file is left as it was.
        EXPECT_EQ(file(), c.text);
        const Failure f = o.error().to_failure();
        EXPECT_EQ(f.key, "share.err.internal");
        ASSERT_EQ(f.params.size(), 1u);
        EXPECT_EQ(f.params[0].first, "detail");
        EXPECT_EQ(f.params[0].second, json::Value(f.message));
        EXPECT_EQ(o.error().to_command_error().kind, CommandError::Kind::Internal);
    }
}

TEST_F(OfficeTest, DeviceWithoutLastSeenAndUnknownKeysDropped) {
    put("{\"zzz\": 1, \"devices\": [{\"id\": 4, \"name\": \"Old\", \"token_hash\": \"t\", \"paired_at\": \"p\", "
        "\"revoked\": false, \"more\": []}]}");
    auto o = open();
    ASSERT_EQ(o.devices().size(), 1u);
    EXPECT_EQ(o.devices()[0].last_seen, std::nullopt);
    EXPECT_EQ(json::write_compact(o.devices()[0].to_json()),
              "{\"id\":4,\"name\":\"Old\",\"paired_at\":\"p\",\"last_seen\":null}");
    ASSERT_TRUE(o.save());
    EXPECT_EQ(file().find("zzz"), std::string::npos);
    EXPECT_EQ(file().find("more"), std::string::npos);
}

TEST_F(OfficeTest, SaveFailureKeepsChangeInMemoryAndOldFile) {
    auto o = open();
    ASSERT_TRUE(o.set_name("One"));
    const std::string before = file();
    // A folder in the temporary's place makes the save fail.
    fs::create_directory(dir / "office.json.tmp");
    auto r = o.set_name("Two");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("io: ")) << r.error().text();
    EXPECT_EQ(o.book().name, "Two");
    EXPECT_EQ(file(), before);
    fs::remove(dir / "office.json.tmp");
    ASSERT_TRUE(o.set_role(999, Role::Editor).error().refused());
    ASSERT_TRUE(o.save());
    EXPECT_EQ(open().book().name, "Two");
}

TEST_F(OfficeTest, PeopleRules) {
    auto o = open();
    struct Case {
        std::string login, name, password;
        std::string key;  // empty: accepted
        std::string message;
    } cases[] = {
        {"   ", "Ann", "short", "share.people.nameRequired", "a person needs a sign-in name and a display name"},
        {"ann", " \t", "x", "share.people.nameRequired", "a person needs a sign-in name and a display name"},
        {"ann", "Ann", "1234567", "share.people.passwordShort", "a password needs at least 8 characters"},
        {"ann", "Ann", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "share.people.passwordShort",
         "a password needs at least 8 characters"},
        {"ann", "Ann", "12345678", "", ""},
        {" ANN ", "Other", "12345678", "share.people.loginTaken", "somebody already signs in as ANN"},
        {"\xC3\x84nn", "Ann two", "  pass  ", "", ""},
        {"\xC3\xA4nn", "Ann three", "12345678", "", ""},  // non-ASCII case differs: another login
    };
    for (const auto& c : cases) {
        auto r = o.add_person(c.login, c.name, Role::Viewer, Secret(c.password));
        if (c.key.empty()) {
            EXPECT_TRUE(r) << c.login << ": " << r.error().text();
            continue;
        }
        ASSERT_FALSE(r) << c.login;
        EXPECT_EQ(r.error().said().key(), c.key);
        EXPECT_EQ(r.error().text(), c.message);
        EXPECT_EQ(r.error().to_command_error().kind, CommandError::Kind::Invalid);
    }
    auto taken = o.add_person(" ANN ", "x", Role::Viewer, pw);
    EXPECT_EQ(taken.error().said().params().at("login"), json::Value("ANN"));
    auto shortpw = o.add_person("zed", "Zed", Role::Viewer, Secret("1234567"));
    EXPECT_EQ(shortpw.error().said().params().at("count"), json::Value(8u));
    EXPECT_EQ(o.book().people.size(), 3u);

    // Checks come before the look-up.
    EXPECT_EQ(o.set_display_name(77, "  ").error().said().key(), "share.people.nameRequired");
    EXPECT_EQ(o.set_display_name(77, "  ").error().text(), "a person needs a display name");
    EXPECT_EQ(o.set_password(77, Secret("short")).error().said().key(), "share.people.passwordShort");
    EXPECT_EQ(o.set_password(77, pw).error().said().key(), "share.people.notFound");
    EXPECT_EQ(o.set_suspended(77, true).error().said().key(), "share.people.notFound");
    EXPECT_EQ(o.remove_person(77).error().text(), "no such person");
    EXPECT_EQ(o.revoke_device(1).error().said().key(), "share.devices.notFound");  // a person's id

    ASSERT_TRUE(o.set_display_name(1, "  Annie "));
    EXPECT_EQ(o.person(1)->display_name, "Annie");
}

TEST_F(OfficeTest, IdsComeFromOneCounterAndAreNeverReused) {
    auto o = open();
    EXPECT_EQ(*o.add_person("a", "A", Role::Editor, pw), 1);
    ASSERT_TRUE(o.enrol_device("one"));
    ASSERT_TRUE(o.enrol_device("two"));
    EXPECT_EQ(o.book().devices[0].id, 2);
    EXPECT_EQ(o.book().devices[1].id, 3);
    ASSERT_TRUE(o.remove_person(1));
    EXPECT_EQ(*o.add_person("b", "B", Role::Editor, pw), 4);
    EXPECT_EQ(open().book().next_id, 4);
}

TEST_F(OfficeTest, ListingsSortAndHide) {
    auto o = open();
    ASSERT_TRUE(o.add_person("e", "\xC3\xA9mile", Role::Editor, pw));
    ASSERT_TRUE(o.add_person("z", "Zoe", Role::Editor, pw));
    ASSERT_TRUE(o.add_person("z2", "zoe", Role::Viewer, pw));
    ASSERT_TRUE(o.add_person("b", "bob", Role::Viewer, pw));
    std::vector<std::string> order;
    for (const auto& r : o.people()) order.push_back(r.login);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "z", "z2", "e"}));
    EXPECT_EQ(json::write_compact(o.people()[0].to_json()),
              "{\"id\":4,\"login\":\"b\",\"display_name\":\"bob\",\"role\":\"viewer\",\"suspended\":false}");

    auto t1 = o.enrol_device("   ");
    auto t2 = o.enrol_device(std::string(100, 'x'));
    ASSERT_TRUE(t1 && t2);
    EXPECT_EQ(o.book().devices[0].name, "Computer");
    EXPECT_EQ(o.book().devices[1].name, std::string(80, 'x'));
    ASSERT_TRUE(o.revoke_device(o.book().devices[0].id));
    ASSERT_TRUE(o.revoke_device(o.book().devices[0].id));  // again: still fine
    ASSERT_EQ(o.devices().size(), 1u);
    EXPECT_EQ(o.devices()[0].name, std::string(80, 'x'));
    EXPECT_NE(file().find("\"Computer\""), std::string::npos);
}

TEST_F(OfficeTest, DeviceTokens) {
    auto o = open();
    auto token = o.enrol_device("Desk");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->reveal().size(), 24u);
    EXPECT_FALSE(o.device_for_token(Secret(token->reveal() + "x")));
    clock.advance(std::chrono::seconds(5));
    auto d = o.device_for_token(*token);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->last_seen, std::optional<std::string>("2025-03-01T08:15:35.250Z"));
    EXPECT_EQ(open().book().devices[0].last_seen, d->last_seen);

    const std::string before = file();
    ASSERT_TRUE(o.revoke_device_for_token(Secret("nothing")));
    EXPECT_EQ(file(), before);
    ASSERT_TRUE(o.revoke_device_for_token(*token));
    EXPECT_TRUE(o.book().devices[0].revoked);
    EXPECT_FALSE(o.device_for_token(*token));
}

TEST_F(OfficeTest, SignInOutcomes) {
    auto o = open();
    ASSERT_TRUE(o.add_person("Ann", "Ann", Role::Editor, Secret("ann-secret")));
    ASSERT_TRUE(o.add_person("sue", "Sue", Role::Viewer, Secret("sue-secret")));
    ASSERT_TRUE(o.set_suspended(2, true));
    ASSERT_TRUE(o.add_person("bad", "Bad", Role::Viewer, Secret("bad-secret")));
    o.book_mut().people[2].password_hash = "plain text";
    // A hash made with other parameters than new ones still verifies with its own.
    auto strong = auth::hash_password("ann-secret", auth::Argon2Cost{16, 2, 2});
    ASSERT_TRUE(strong);

    using K = SignInOutcome::Kind;
    struct Case {
        std::string login, password;
        K kind;
    } cases[] = {
        {"  aNN ", "ann-secret", K::Accepted}, {"ann", "ann-secreT", K::WrongPassword},
        {"sue", "sue-secret", K::Suspended},   {"sue", "wrong-pass", K::WrongPassword},
        {"bad", "bad-secret", K::WrongPassword}, {"nobody", "whatever", K::UnknownLogin},
        {"   ", "whatever", K::UnknownLogin},
    };
    for (const auto& c : cases) {
        auto r = o.attempt_sign_in(c.login, Secret(c.password));
        EXPECT_EQ(r.kind, c.kind) << c.login;
        EXPECT_EQ(r.person.has_value(), c.kind == K::Accepted);
    }
    EXPECT_EQ(o.attempt_sign_in("ann", Secret("ann-secret")).person->id, 1);
    o.book_mut().people[0].password_hash = *strong;
    EXPECT_EQ(o.attempt_sign_in("ann", Secret("ann-secret")).kind, K::Accepted);
}
