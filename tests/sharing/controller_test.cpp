// The controller against its own office: status, local execution, failures, office
// administration, the host watch and the data folder.
#include <sys/stat.h>

#include "src/sharing/data_folder.hpp"
#include "tests/sharing/support.hpp"

namespace brevane::sharing::testing {
namespace {

// Drives the sharing commands through a Desktop on a fresh temporary folder, so that no test sees
// another's office. Commands go in by name with JSON arguments: ok hands back the answer,
// refused_key the key of a refusal, and call a success flag with the value, for tests that look at
// the refusal itself. Two sorts of refusal are kept apart: an object with key, message and params,
// and a plain string for arguments that do not read. The data folder test calls private_folder_in
// directly, without a Desktop.
TEST(SharingStatus, ANewOfficeNotHosting) {
    auto dir = files::TempDir::create("sharing").value();
    Desktop d(dir.path());
    const auto s = d.ok("share_status");
    EXPECT_EQ(*s.find("hosting"), json::object({{"on", false},
                                                {"address", nullptr},
                                                {"fingerprint", nullptr},
                                                {"pairing", nullptr},
                                                {"connected", json::Array{}},
                                                {"advertisement_error", nullptr}}));
    const auto* office = s.find("office");
    EXPECT_EQ(*office->find("name"), json::Value(""));
    EXPECT_EQ(*office->find("server"), json::Value(computer_name()));
    EXPECT_EQ(*office->find("people"), json::Value(json::Array{}));
    EXPECT_EQ(*office->find("devices"), json::Value(json::Array{}));
    EXPECT_TRUE(office->find("library")->is_null());
    EXPECT_TRUE(s.find("session")->is_null());
    // Asking for the status is enough to make the office folder; hosting is not needed for it.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "office"));
}

TEST(SharingExecute, RunsAgainstTheOwnOfficeAsTheHost) {
    auto dir = files::TempDir::create("sharing").value();
    Desktop d(dir.path());
    EXPECT_EQ(json::write_compact(d.ok("share_execute", command("whoami"))),
              json::write_compact(json::object({{"response", "whoami"},
                            {"args", json::object({{"user_id", 0},
                                                   {"display_name", computer_name()},
                                                   {"role", "editor"},
                                                   {"is_host", true}})}})));
    // Without a library the engine's own refusal arrives as a Failure.
    auto [good, v] = d.call("share_execute", command("list_documents"));
    ASSERT_FALSE(good);
    ASSERT_TRUE(v.is_object());
    // Reading the members by position pins their order in the written answer, which a lookup by
    // name would not notice.
    EXPECT_EQ(v.as_object()[0].first, "key");
    EXPECT_EQ(v.as_object()[1].first, "message");
    EXPECT_EQ(v.as_object()[2].first, "params");
    EXPECT_TRUE(v.find("params")->is_object());
}

TEST(SharingExecute, ArgumentFaultsAreThePlainArgumentText) {
    auto dir = files::TempDir::create("sharing").value();
    Desktop d(dir.path());
    // No command at all, a command of the wrong type, and a well-formed one whose name is unknown.
    for (const auto& args : {json::object({}), json::object({{"command", 5}}),
                             json::object({{"command", json::object({{"command", "nothing"}})}})}) {
        auto [good, v] = d.call("share_execute", args);
        EXPECT_FALSE(good);
        EXPECT_TRUE(v.is_string()) << json::write_compact(v);
    }
    // Nothing reached the controller: the office folder was never made.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "office"));
}

TEST(SharingEngine, ADamagedOfficeBookFailsEveryCallUntilMended) {
    auto dir = files::TempDir::create("sharing").value();
    std::filesystem::create_directories(dir.path() / "office");
    // The office is opened by the first command that needs it, not by the Desktop's constructor,
    // so the damage has to be on disk before the calls below.
    ASSERT_TRUE(files::write_atomic(dir.path() / "office" / "office.json", "{not json"));
    Desktop d(dir.path());
    // The second command meets the same refusal as the first, so a failed opening leaves no
    // half-made engine for later calls to use.
    for (const char* name : {"share_status", "share_start"}) {
        auto [good, v] = d.call(name);
        ASSERT_FALSE(good) << name;
        // Its own key, so that the window can offer to start afresh; the file is named.
        EXPECT_EQ(v.find("key")->as_string(), "share.err.officeDamaged");
        EXPECT_TRUE(v.find("message")->as_string().starts_with("the office file is damaged: ")) << name;
        EXPECT_EQ(v.find("params")->find("detail")->as_string(), v.find("message")->as_string());
        EXPECT_EQ(v.find("params")->find("file")->as_string(), (dir.path() / "office" / "office.json").string());
    }
    // The same Desktop goes on without a restart: the next call opens the office anew, so an
    // earlier failure must not be remembered.
    std::filesystem::remove(dir.path() / "office" / "office.json");
    EXPECT_TRUE(d.call("share_status").first);
}

TEST(SharingEngine, ConcurrentFirstCallsMakeOneEngine) {
    auto dir = files::TempDir::create("sharing").value();
    Sharing s(dir.path(), test_options());
    std::vector<std::shared_ptr<share::engine::Engine>> got(8);
    std::vector<std::thread> threads;
    // g is a reference to a vector element, so the thread writes into that element even after the
    // loop has moved on. The vector keeps its size and each thread has its own slot, so no lock is
    // needed here.
    for (auto& g : got) threads.emplace_back([&] { g = s.engine().value(); });
    for (auto& t : threads) t.join();
    // Comparing shared_ptrs compares addresses: this asks for one shared engine, not for eight
    // that are alike.
    for (const auto& g : got) EXPECT_EQ(g, got[0]);
    // Change numbers start above the creation time in milliseconds.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // The clock is read after the engine was made, so the counter may lie behind it; the 60000
    // allows a minute. With a clock of 1,000,000 ms, a counter of 940,001 passes and 940,000 does
    // not.
    EXPECT_GT(got[0]->news()->load() + 60000, static_cast<std::uint64_t>(ms));
}

TEST(SharingHostWatch, AnnouncesItsOwnChanges) {
    auto dir = files::TempDir::create("sharing").value();
    Desktop d(dir.path());
    d.ok("share_status");
    const auto engine = d.sharing().engine().value();
    d.ok("share_set_office_name", json::object({{"name", "  Front Desk  "}}));
    const auto heard = d.events.wait_for("share-news", 5000ms);
    ASSERT_TRUE(heard);
    // The event's payload is the bare change number, so a listener can compare it with the counter
    // directly.
    EXPECT_EQ(heard->payload.as_unsigned(), engine->news()->load());
    // The name was sent with two spaces on either side and is stored trimmed.
    EXPECT_EQ(d.ok("share_status").find("office")->find("name")->as_string(), "Front Desk");
}

TEST(OfficeAdministration, PeopleTheirRefusalsAndChanges) {
    auto dir = files::TempDir::create("sharing").value();
    Desktop d(dir.path());
    // Takes JSON values instead of strings so that a test can also pass a role of another shape,
    // such as the object used for bob below.
    auto add = [&](json::Value login, json::Value name, json::Value role, json::Value password) {
        return json::object({{"login", std::move(login)},
                             {"displayName", std::move(name)},
                             {"role", std::move(role)},
                             {"password", std::move(password)}});
    };
    const auto s = d.ok("share_add_person", add("ann", "Ann", "editor", "password1"));
    const auto people = s.find("office")->find("people")->as_array();
    ASSERT_EQ(people.size(), 1u);
    const std::int64_t ann = static_cast<std::int64_t>(people[0].find("id")->as_unsigned());

    struct Refusal {
        json::Value args;
        const char* key;
    };
    // ANN clashes with the stored ann, so logins are matched without regard to case. A refused row
    // adds nobody: bob is turned down here for his short password and can still be added further
    // down.
    const Refusal refusals[] = {
        {add("ANN", "Other", "viewer", "password1"), "share.people.loginTaken"},
        {add("bob", "Bob", "viewer", "short"), "share.people.passwordShort"},
        {add(" ", "Bob", "viewer", "x"), "share.people.nameRequired"},  // names are looked at first
    };
    for (const auto& r : refusals) EXPECT_EQ(d.refused_key("share_add_person", r.args), r.key);
    // A role given in the wrong form is an argument fault, not a Failure.
    EXPECT_TRUE(d.call("share_add_person", add("bob", "Bob", "Viewer", "password1")).second.is_string());
    // A role may also be written as an object whose one member is the role's name, with null as
    // its value. This call succeeds, so the office holds two people from here on.
    EXPECT_TRUE(d.call("share_add_person", add("bob", "Bob", json::object({{"viewer", nullptr}}), "password1")).first);

    struct Change {
        std::int64_t id;
        json::Value change;
        const char* key;  // nullptr: accepted
    };
    // The rows run in order and build on each other. In the array form the fields go by position
    // and null leaves one alone: the second row renames ann to Annie and suspends her, while the
    // role from the first row stays. Unknown id 999 is refused as notFound for a role but as
    // passwordShort for a short password, so the password's length is checked before the person is
    // looked up.
    const Change changes[] = {
        {ann, json::object({{"role", "reviewer"}}), nullptr},
        {ann, json::Array{"Annie", nullptr, true, nullptr}, nullptr},
        {999, json::object({}), nullptr},  // no field: no lookup
        {999, json::object({{"role", "viewer"}}), "share.people.notFound"},
        {999, json::object({{"password", "short"}}), "share.people.passwordShort"},
        {ann, json::object({{"display_name", "Ann B"}, {"password", "short"}}), "share.people.passwordShort"},
    };
    for (const auto& c : changes) {
        const auto args = json::object({{"id", c.id}, {"change", c.change}});
        if (c.key) {
            EXPECT_EQ(d.refused_key("share_update_person", args), c.key) << json::write_compact(args);
        } else {
            d.ok("share_update_person", args);
        }
    }
    const auto after = d.ok("share_status").find("office")->find("people")->as_array();
    // Ann and bob are both listed, and the test does not rely on their order.
    const auto& row = after[0].find("login")->as_string() == "ann" ? after[0] : after[1];
    EXPECT_EQ(row.find("display_name")->as_string(), "Ann B");  // applied before the refusal
    EXPECT_EQ(row.find("role")->as_string(), "reviewer");
    // Set by the array row alone; the later change to the same person named other fields and left
    // it as it was.
    EXPECT_TRUE(row.find("suspended")->as_bool());

    // Null, an array one element short of the four used above, and a bare string: none of them
    // reads as a change, so the answer is plain text and not a keyed refusal.
    for (const auto& bad : {json::Value(), json::Value(json::Array{nullptr, nullptr, nullptr}), json::Value("x")})
        EXPECT_TRUE(d.call("share_update_person", json::object({{"id", ann}, {"change", bad}})).second.is_string());

    EXPECT_EQ(d.refused_key("share_remove_person", json::object({{"id", 999}})), "share.people.notFound");
    EXPECT_EQ(d.refused_key("share_revoke_device", json::object({{"id", 999}})), "share.devices.notFound");
    d.ok("share_remove_person", json::object({{"id", ann}}));
}

TEST(OfficeAdministration, LibraryFolder) {
    auto dir = files::TempDir::create("sharing").value();
    auto lib = files::TempDir::create("sharing_lib").value();
    Desktop d(dir.path());
    // An empty folder is a path that is refused, with the text handed back in params. Leaving the
    // argument out, as in the last call of this test, clears the library instead.
    auto [good, v] = d.call("share_set_library", json::object({{"folder", ""}}));
    ASSERT_FALSE(good);
    EXPECT_EQ(v.find("key")->as_string(), "share.library.missing");
    EXPECT_EQ(*v.find("params"), json::object({{"folder", ""}}));
    const auto s = d.ok("share_set_library", json::object({{"folder", lib.path().string()}}));
    EXPECT_EQ(s.find("office")->find("library")->as_string(), lib.path().string());
    // The same command is refused while the office has no library, so this answer shows that the
    // new folder is in use at once, without reopening the office.
    EXPECT_EQ(d.ok("share_execute", command("list_documents")).find("response")->as_string(), "documents");
    EXPECT_TRUE(d.ok("share_set_library").find("office")->find("library")->is_null());
}

TEST(PairingWindow, RefusedWhileNotHosting) {
    auto dir = files::TempDir::create("sharing").value();
    Desktop d(dir.path());
    EXPECT_EQ(d.refused_key("share_begin_pairing"), "share.err.notHosting");
    EXPECT_EQ(d.refused_key("share_cancel_pairing"), "share.err.notHosting");
    // Stopping while not hosting answers the status unchanged.
    EXPECT_EQ(d.ok("share_stop"), d.ok("share_status"));
}

TEST(DataFolder, OursAndPrivateOrAnotherOne) {
    auto parent = files::TempDir::create("datafolder").value();
    auto first = private_folder_in(parent.path()).value();
    EXPECT_EQ(first, parent.path() / "brevane");
    EXPECT_TRUE(is_private_folder(first));
    // lstat looks at the entry itself; stat would follow a link and report the mode of its target.
    struct stat st {};
    ::lstat(first.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Open to others: not used, whoever made it.
    ::chmod(first.c_str(), 0755);
    // The first folder is still there with mode 0755, so its name is taken and another has to be
    // found; its mode is not tightened to make it fit.
    auto second = private_folder_in(parent.path()).value();
    EXPECT_NE(second, first);
    EXPECT_TRUE(is_private_folder(second));
    // A link in its place is never followed.
    std::filesystem::remove(second);
    // The link takes over the second name and leads to an existing directory. Checking only that a
    // directory can be reached there would accept it.
    std::filesystem::create_directory_symlink(first, second);
    auto third = private_folder_in(parent.path()).value();
    EXPECT_NE(third, second);
    EXPECT_TRUE(is_private_folder(third));
}


TEST(SharingStatus, AHostThatCannotBeAdvertisedSaysWhy) {
    auto dir = files::TempDir::create("sharing").value();
    // A system bus with nobody on it: no responder to publish through.
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The text is copied because setenv may invalidate what getenv returned. After this, saved
    // only tells whether the variable was set at all, so that an unset one is not restored as
    // empty.
    const std::string kept = saved ? saved : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir.path() / "nobody.bus").string()).c_str(), 1);
    Options o = test_options();
    o.advertise = true;
    {
        // The Desktop lives in its own scope, so it is made after the variable has changed and
        // destroyed before it is put back.
        Desktop d(dir.path(), o);
        const auto s = d.ok("share_start");
        // Failing to advertise does not fail the start: the office is hosted, and the reason is
        // reported beside it.
        EXPECT_TRUE(s.find("hosting")->find("on")->as_bool());
        const json::Value* why = s.find("hosting")->find("advertisement_error");
        ASSERT_TRUE(why && why->is_string()) << json::write_compact(s);
        EXPECT_TRUE(why->as_string().starts_with("protocol: could not start mDNS: ")) << why->as_string();
    }
    if (saved) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kept.c_str(), 1);
    else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace brevane::sharing::testing
