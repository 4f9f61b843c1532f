// The paired-hosts file: its exact form, its privacy, and what a damaged file leaves.
#include <sys/stat.h>

#include "share/client/paired.hpp"
#include "tests/sharing/support.hpp"

namespace brevane::sharing::testing {
namespace {

namespace client = share::client;

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

PairedHost host(std::string fp, std::string token, std::optional<std::string> address) {
    return PairedHost{std::move(fp), share::Secret(std::move(token)), "Office", "srv", std::move(address)};
}

TEST(PairedHostsFile, WritesTheDocumentedLayoutAndReadsItBack) {
    EXPECT_EQ(client::write_paired_hosts({}), "[]");
    std::vector<PairedHost> list{host("aa", "T1", "10.0.0.5:7374"), host("bb", "T2", std::nullopt)};
    const std::string text = client::write_paired_hosts(list);
    EXPECT_EQ(text,
              "[\n  {\n    \"fingerprint\": \"aa\",\n    \"device_token\": \"T1\",\n    \"office\": \"Office\",\n"
              "    \"server\": \"srv\",\n    \"address\": \"10.0.0.5:7374\"\n  },\n  {\n    \"fingerprint\": \"bb\",\n"
              "    \"device_token\": \"T2\",\n    \"office\": \"Office\",\n    \"server\": \"srv\",\n"
              "    \"address\": null\n  }\n]");
    EXPECT_EQ(client::read_paired_hosts(text).value(), list);
}

TEST(PairedHostsFile, ReaderRules) {
    struct Case {
        const char* text;
        bool reads;
        std::size_t entries;
    };
    const Case cases[] = {
        {R"(  [{"server":"s","office":"o","device_token":"t","fingerprint":"f"}]  )", true, 1},  // any order, no address
        {R"([{"fingerprint":"f","device_token":"t","office":"o","server":"s","address":null,"extra":1}])", true, 1},
        {R"([{"fingerprint":"f","office":"o","server":"s"}])", false, 0},                  // no token
        {R"([{"fingerprint":"f","fingerprint":"g","device_token":"t","office":"o","server":"s"}])", false, 0},
        {R"([{"fingerprint":"f","device_token":"t","office":"o","server":"s","address":5}])", false, 0},
        {R"({"fingerprint":"f"})", false, 0},
        {R"([] x)", false, 0},
        {"not json", false, 0},
    };
    for (const auto& c : cases) {
        auto r = client::read_paired_hosts(c.text);
        EXPECT_EQ(r.has_value(), c.reads) << c.text;
        if (r) {
            EXPECT_EQ(r->size(), c.entries) << c.text;
        }
    }
}

TEST(PairedHostsFile, ForgettingOnAFreshDesktopWritesAPrivateEmptyList) {
    auto dir = files::TempDir::create("paired").value();
    Desktop d(dir.path());
    const auto before = d.ok("share_status");
    EXPECT_EQ(before.find("known_hosts")->as_array().size(), 0u);
    const auto after = d.ok("share_forget_host", json::object({{"fingerprint", "nothing"}}));
    EXPECT_EQ(after, before);
    const auto path = dir.path() / "share" / "paired.json";
    EXPECT_EQ(files::read_all(path).value(), "[]");
    EXPECT_EQ(mode_of(path), 0600u);
}

TEST(PairedHostsFile, ForgetRemovesEveryEntryOfExactlyThatFingerprint) {
    auto dir = files::TempDir::create("paired").value();
    std::filesystem::create_directories(dir.path() / "share");
    const auto path = dir.path() / "share" / "paired.json";
    std::vector<PairedHost> list{host("aa", "T1", "10.0.0.5:7374"), host("bb", "T2", std::nullopt),
                                 host("aa", "T3", std::nullopt)};
    ASSERT_TRUE(files::write_atomic(path, client::write_paired_hosts(list)));
    Desktop d(dir.path());
    auto known = d.ok("share_status").find("known_hosts")->as_array();
    ASSERT_EQ(known.size(), 3u);
    EXPECT_EQ(known[1], json::object({{"office", "Office"}, {"server", "srv"}, {"fingerprint", "bb"},
                                      {"address", nullptr}}));
    // No token reaches the page.
    EXPECT_EQ(json::write_compact(d.ok("share_status")).find("T1"), std::string::npos);

    d.ok("share_forget_host", json::object({{"fingerprint", "AA"}}));  // case matters: nothing removed
    EXPECT_EQ(client::read_paired_hosts(files::read_all(path).value())->size(), 3u);
    d.ok("share_forget_host", json::object({{"fingerprint", "aa"}}));
    auto left = client::read_paired_hosts(files::read_all(path).value()).value();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].fingerprint, "bb");
    EXPECT_EQ(mode_of(path), 0600u);
}

TEST(PairedHostsFile, ADamagedFileIsKeptAsideAtOnceAndNamedInTheStatus) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"one bad entry", R"([{"fingerprint":"aa","device_token":"KEEPME","office":"o","server":"s"},{"fingerprint":"bb"}])"},
        {"not json", "{{{"},
    };
    for (const auto& c : cases) {
        auto dir = files::TempDir::create("paired").value();
        std::filesystem::create_directories(dir.path() / "share");
        const auto path = dir.path() / "share" / "paired.json";
        const auto aside = dir.path() / "share" / "paired.json.broken";
        // An earlier kept copy stays as it is: this one goes beside it under a name of its own.
        ASSERT_TRUE(files::write_atomic(aside, "earlier"));
        ASSERT_TRUE(files::write_atomic(path, c.text));
        ::chmod(path.c_str(), 0644);
        Desktop d(dir.path());
        const auto status = d.ok("share_status");
        EXPECT_EQ(status.find("known_hosts")->as_array().size(), 0u) << c.name;
        const auto kept = dir.path() / "share" / "paired.json.broken-2";
        EXPECT_EQ(*status.find("set_aside"),
                  json::Value(json::Array{json::object({{"file", "paired_hosts"}, {"path", kept.string()}})}))
            << c.name;
        EXPECT_EQ(files::read_all(kept).value(), c.text) << c.name;
        EXPECT_EQ(mode_of(kept), 0600u) << c.name;
        EXPECT_EQ(files::read_all(aside).value(), "earlier") << c.name;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
        // The next write starts a new list; the kept copies are left alone.
        d.ok("share_forget_host", json::object({{"fingerprint", "zz"}}));
        EXPECT_EQ(files::read_all(path).value(), "[]") << c.name;
        EXPECT_EQ(files::read_all(kept).value(), c.text) << c.name;
        EXPECT_EQ(d.ok("share_status").find("set_aside")->as_array().size(), 1u) << c.name;
    }
}

TEST(PairedHostsFile, AMissingFileIsNotBroken) {
    auto dir = files::TempDir::create("paired").value();
    Desktop d(dir.path());
    d.ok("share_forget_host", json::object({{"fingerprint", "zz"}}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "share" / "paired.json.broken"));
    EXPECT_TRUE(d.ok("share_status").find("set_aside")->as_array().empty());
}

// The host's own files damaged: said as such (not as a connection problem), and started
// afresh only when asked, with the damaged copies kept beside the new ones.
TEST(HostFiles, ADamagedOfficeBookOrHostKeyIsKeptAsideWhenStartingAfresh) {
    auto dir = files::TempDir::create("hostfiles").value();
    auto slurp = [](const std::filesystem::path& p) { return files::read_all(p).value_or("<missing>"); };
    const auto office = dir.path() / "office";
    std::string first_fingerprint;
    {
        Desktop d(dir.path());
        first_fingerprint = d.ok("share_start").find("hosting")->find("fingerprint")->as_string();
        d.ok("share_stop");
    }
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::string key, kind;
    };
    const Case cases[] = {
        {"office book", office / "office.json", "share.err.officeDamaged", "office_book"},
        {"host key", office / "identity" / "key.pem", "share.err.hostKeyDamaged", "host_key"},
    };
    for (const auto& c : cases) {
        const std::string damaged = "-----BEGIN PRIVATE KEY-----\nnot a key{\n";
        ASSERT_TRUE(files::write_atomic(c.file, damaged));
        Desktop d(dir.path());
        auto [good, refusal] = d.call("share_start");
        ASSERT_FALSE(good) << c.name;
        EXPECT_EQ(refusal.find("key")->as_string(), c.key) << c.name;
        EXPECT_EQ(refusal.find("message")->as_string().find("connection"), std::string::npos) << c.name;
        // Nothing is moved until the person asks.
        EXPECT_EQ(slurp(c.file), damaged) << c.name;
        const auto status = d.ok("share_start_afresh");
        const auto kept = c.file.string() + ".broken";
        bool named = false;
        for (const auto& e : status.find("set_aside")->as_array())
            named = named || (e.find("file")->as_string() == c.kind && e.find("path")->as_string() == kept);
        EXPECT_TRUE(named) << c.name << ": " << json::write_compact(status);
        EXPECT_EQ(slurp(kept), damaged) << c.name;
        const auto on = d.ok("share_start");
        EXPECT_TRUE(on.find("hosting")->find("on")->as_bool()) << c.name;
        const std::string fingerprint = on.find("hosting")->find("fingerprint")->as_string();
        // A new key only where the old one was lost.
        EXPECT_EQ(fingerprint == first_fingerprint, c.kind == "office_book") << c.name;
        d.ok("share_stop");
        // Starting afresh with nothing damaged touches nothing.
        const std::string now = slurp(c.file);
        d.ok("share_start_afresh");
        EXPECT_EQ(slurp(c.file), now) << c.name;
        EXPECT_EQ(slurp(kept), damaged) << c.name;
    }
}

}  // namespace
}  // namespace brevane::sharing::testing
