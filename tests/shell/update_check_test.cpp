// The update check against an HTTPS server on loopback whose test CA is handed in
// through the settings: versions, manifests, failures, redirects and the time limit.
#include "src/shell/update_check.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "base/process.hpp"

namespace brevane::shell::update_check {
namespace {

namespace fs = std::filesystem;

// One HTTPS server on 127.0.0.1 answering each path with a canned response.
class TlsServer {
public:
    // The response is sent byte for byte, so a test controls the status line, headers and body.
    struct Route {
        std::string response;  // the whole HTTP response
        bool stall = false;    // never answers (until the server stops)
    };

    // Listens before it returns, so a client may connect at once even if the thread has not
    // reached accept yet. When a step fails it returns false and leaves what was opened to stop().
    bool start(const fs::path& cert, const fs::path& key) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port in addr is still 0, so the kernel picks a free one, and getsockname reads it
        // back for url().
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return false;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    // The order matters. The accept thread is joined first because it adds to workers_, then the
    // workers, and only then are the socket and the context they use released. The cleared fields
    // make a second call harmless, as when the destructor follows an explicit stop.
    void stop() {
        {
            // Setting the flag under the mutex keeps a stalled worker from missing the wake-up
            // between testing the flag and going to sleep.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        for (auto& w : workers_) w.join();
        workers_.clear();
        if (fd_ >= 0) ::close(fd_);
        if (ctx_) SSL_CTX_free(ctx_);
        fd_ = -1;
        ctx_ = nullptr;
    }
    ~TlsServer() { stop(); }

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    // May be called while the server runs; a second call for the same path replaces the answer.
    void route(const std::string& path, Route r) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(r);
    }
    // Returns a copy, so the caller can look through it while workers go on recording.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
            }
            pollfd p{fd_, POLLIN, 0};
            // Waking every 50 ms lets the loop notice stopping_ without a connection to rouse it.
            if (::poll(&p, 1, 50) <= 0) continue;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // A connection of its own: a stalled answer holds up no other.
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, client] {
                handle(client);
                ::close(client);
            });
        }
    }
    // Serves one request per connection and then closes. Only the head is read, up to the blank
    // line, which is enough for a GET.
    void handle(int client) {
        // A client that connects and then stays silent would otherwise block this worker, and with
        // it the join in stop(), without end.
        timeval tv{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, client);
        // A client that rejects the certificate ends the handshake here, so its request is neither
        // read nor recorded.
        if (SSL_accept(ssl) == 1) {
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            // From "GET /same HTTP/1.1" the first cut leaves "/same HTTP/1.1" and the second
            // "/same". In an empty head find gives npos, npos + 1 wraps to 0, and the empty path
            // ends in the 404 answer.
            std::string path = head.substr(head.find(' ') + 1);
            path = path.substr(0, path.find(' '));
            Route r;
            {
                std::unique_lock lock(mutex_);
                // Recorded before the answer goes out, so a client that has its response can rely
                // on finding its request in requests().
                requests_.push_back(head);
                // The route is copied so that the slow network write below happens without the
                // mutex.
                r = routes_.count(path) ? routes_[path] : Route{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
                // Waiting releases the mutex, so other connections and route() carry on. The
                // worker stays here until stop(), even when its client has long given up.
                if (r.stall) wake_.wait(lock, [&] { return stopping_; });
            }
            if (!r.stall) {
                SSL_write(ssl, r.response.data(), static_cast<int>(r.response.size()));
                // Tells the client that the data ended in order and was not cut off.
                SSL_shutdown(ssl);
            }
        }
        SSL_free(ssl);
    }

    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Finished workers stay in the list until stop() joins them.
    std::vector<std::thread> workers_;
    // Guards stopping_, routes_, requests_ and the growth of workers_ while the accept thread
    // runs.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
};

// The length is computed from the body, and Connection: close matches a server that answers once
// per connection.
std::string ok(const std::string& body, const std::string& type = "application/json") {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The line holds both code and reason, such as "404 Not Found".
std::string status(const std::string& line) { return "HTTP/1.1 " + line + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"; }

std::string moved(const std::string& to) {
    return "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

struct UpdateCheck : ::testing::Test {
    static inline fs::path dir;
    // Stays null when the certificates cannot be made; deleting it in the teardown is then
    // harmless.
    static inline TlsServer* server = nullptr;
    // The reason why the suite cannot run. Once set, SetUp skips each test with it instead of
    // letting it fail.
    static inline std::string skip;

    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/brevane_update_XXXXXX";
        dir = ::mkdtemp(tmpl);
        auto run = [](std::vector<std::string> argv) {
            auto r = process::run(argv);
            return r && r->success();
        };
        // A test CA and a server certificate it signed for 127.0.0.1.
        const std::string d = dir.string();
        // A client that connects to an IP address looks for it in the subjectAltName, so the
        // common name alone would not do.
        std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
        // Each step needs files from the ones before: the CA, then the server's key and request,
        // then the signed certificate. The && chain stops at the first failure.
        bool made = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                         "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj", "/CN=Test CA"}) &&
                    run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                         d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"}) &&
                    run({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey",
                         d + "/ca.key", "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile",
                         d + "/ext.cnf"});
        if (!made) {
            skip = "openssl could not make the test certificates";
            return;
        }
        server = new TlsServer;
        if (!server->start(dir / "server.pem", dir / "server.key")) skip = "the TLS server did not start";
    }
    static void TearDownTestSuite() {
        delete server;
        fs::remove_all(dir);
    }
    void SetUp() override {
        if (!skip.empty()) GTEST_SKIP() << skip;
    }
    // Runs even when an assertion ends a test early, so a leftover FLATPAK_ID or address cannot
    // change the next test.
    void TearDown() override {
        ::unsetenv("FLATPAK_ID");
        ::unsetenv("BREVANE_UPDATE_URL");
        ::unsetenv("BREVANE_UPDATE_CA");
    }

    // Trusts the test CA and points at one path of the local server; the other fields keep their
    // defaults.
    Settings settings(const std::string& path) {
        Settings s;
        s.url = server->url(path);
        s.ca_file = (dir / "ca.pem").string();
        return s;
    }
    // Folds success and failure into one string, compact JSON or "failed: " and the error, so that
    // a test compares text in both cases.
    std::string outcome(const Settings& s) {
        auto r = check(s);
        return r ? json::write_compact(*r) : "failed: " + r.error();
    }
};

TEST_F(UpdateCheck, ReadsTheManifestAndComparesVersions) {
    const std::string page(kProductPage);
    // Only an https download address is passed on: the plain http one in /older and the missing
    // one in /same both give way to the product page. The version is reported as written, v2.5.0
    // included, though the v plays no part in the comparison.
    struct Case {
        std::string path, body, answer;
    } cases[] = {
        {"/newer", R"({"version":"2.6.0","url":"https://example.org/get","notes":"Faster."})",
         R"({"current_version":"2.5.0","latest_version":"2.6.0","update_available":true,"download_url":"https://example.org/get","notes":"Faster.","managed_externally":false,"is_linux":true,"via_repo":false})"},
        {"/same", R"({"version":"v2.5.0","notes":null})",
         R"({"current_version":"2.5.0","latest_version":"v2.5.0","update_available":false,"download_url":")" + page +
             R"(","notes":null,"managed_externally":false,"is_linux":true,"via_repo":false})"},
        {"/older", R"({"version":"2.4.9","url":"http://example.org/plain","extra":1})",
         R"({"current_version":"2.5.0","latest_version":"2.4.9","update_available":false,"download_url":")" + page +
             R"(","notes":null,"managed_externally":false,"is_linux":true,"via_repo":false})"},
    };
    for (const auto& c : cases) {
        server->route("/brevane" + c.path, {ok(c.body)});
        EXPECT_EQ(outcome(settings("/brevane" + c.path)), c.answer) << c.path;
    }
    // One GET that names the program and its version.
    auto seen = server->requests();
    ASSERT_FALSE(seen.empty());
    // The cases run in order, so the last request belongs to /older. Searching backwards from
    // position 0 can match only at the start, which makes this a test for the opening text.
    EXPECT_EQ(seen.back().rfind("GET /brevane/older HTTP/1.1\r\n", 0), 0u) << seen.back();
    EXPECT_NE(seen.back().find("\r\nUser-Agent: Brevane/2.5.0\r\n"), std::string::npos) << seen.back();
}

TEST_F(UpdateCheck, EachFailureHasItsText) {
    // The notes alone fill the limit and the JSON around them goes past it. The manifest is
    // otherwise valid, so only its size can make it fail.
    std::string big = R"({"version":"9","notes":")" + std::string(kMaxManifestBytes, 'x') + R"("})";
    struct Case {
        std::string what;
        TlsServer::Route route;
        // A trailing space means that a cause must follow, which the loop checks. The 500 case
        // sends the reason "Oops" but expects the standard wording, so the text is built from the
        // code.
        std::string failure;  // the start of the text
    } cases[] = {
        {"not JSON", {ok("{\"version\":")}, "Unexpected update response: "},
        {"a number for a version", {ok(R"({"version":2.6})")}, "Update manifest is missing a version."},
        {"an array", {ok(R"(["2.6"])")}, "Update manifest is missing a version."},
        {"404", {status("404 Not Found")}, "Server returned error: 404 Not Found"},
        {"500", {status("500 Oops")}, "Server returned error: 500 Internal Server Error"},
        {"too large", {ok(big)}, "Failed to read response: "},
        {"redirect to http", {moved("http://127.0.0.1:1/brevane/latest.json")}, "Failed to check for updates: "},
        {"no answer within the limit", {"", true}, "Failed to check for updates: "},
    };
    for (auto& c : cases) {
        // The pointer difference is the index of the case, giving /fail/0, /fail/1 and so on, so
        // no case meets another's route.
        const std::string path = "/fail/" + std::to_string(&c - cases);
        server->route(path, c.route);
        Settings s = settings(path);
        // Short enough that the stalled case ends soon.
        s.time_limit = std::chrono::milliseconds(400);
        std::string got = outcome(s);
        EXPECT_EQ(got.rfind("failed: " + c.failure, 0), 0u) << c.what << ": " << got;
        if (c.failure.back() == ' ') {
            // "failed: " is 8 characters long. With "Failed to read response: ", 25 more, the text
            // must exceed 33 characters, so something has to stand after the prefix.
            EXPECT_GT(got.size(), 8 + c.failure.size()) << c.what << " names the cause";
        }
    }
    server->route("/slow", {"", true});
    Settings slow = settings("/slow");
    slow.time_limit = std::chrono::milliseconds(300);
    // Leaving out the first letter accepts both "Timed out" and "timed out".
    EXPECT_NE(outcome(slow).find("imed out"), std::string::npos) << outcome(slow);

    // A redirect to another https address is followed; the certificate is always checked.
    server->route("/brevane/latest.json", {ok(R"({"version":"3"})")});
    server->route("/moved", {moved(server->url("/brevane/latest.json"))});
    EXPECT_NE(outcome(settings("/moved")).find(R"("latest_version":"3","update_available":true)"), std::string::npos);
    Settings untrusted = settings("/brevane/latest.json");
    // Without the test CA nothing vouches for the server's certificate, so the address that was
    // just reached through the redirect now fails.
    untrusted.ca_file.reset();
    EXPECT_EQ(outcome(untrusted).rfind("failed: Failed to check for updates: ", 0), 0u);
    Settings plain = settings("/brevane/latest.json");
    plain.url = "http://127.0.0.1:1/brevane/latest.json";
    EXPECT_EQ(outcome(plain).rfind("failed: Failed to check for updates: ", 0), 0u);
}

TEST_F(UpdateCheck, TheCommandTakesItsSettingsAndAsksNothingInAFlatpak) {
    server->route("/brevane/latest.json", {ok(R"({"version":"2.5.1"})")});
    ::setenv("BREVANE_UPDATE_URL", server->url("/brevane/latest.json").c_str(), 1);
    ::setenv("BREVANE_UPDATE_CA", (dir / "ca.pem").c_str(), 1);
    auto r = check_for_updates();
    ASSERT_TRUE(r) << r.error().as_string();
    EXPECT_NE(r->json.find(R"("update_available":true)"), std::string::npos) << r->json;

    // The address still points at the running server, so an unchanged count shows that the Flatpak
    // case sends no request rather than one that went elsewhere.
    const auto before = server->requests().size();
    ::setenv("FLATPAK_ID", "org.example.Test", 1);
    // The latest version simply repeats the current one, and managed_externally tells the caller
    // that updates come from outside the program.
    EXPECT_EQ(check_for_updates()->json,
              R"({"current_version":"2.5.0","latest_version":"2.5.0","update_available":false,"download_url":"","notes":null,"managed_externally":true,"is_linux":true,"via_repo":false})");
    EXPECT_EQ(server->requests().size(), before);

    ::unsetenv("BREVANE_UPDATE_URL");
    // With the variable gone the address falls back to the built-in one.
    EXPECT_EQ(settings_from_environment().url, kDefaultManifestUrl);
}

TEST(UpdateVersions, NewerIsDecidedNumberByNumber) {
    for (const char* newer : {"2.5.1", "v2.6", "V2.5.0.1", "2.10.0", "3", " 2.6 ", "vv2.6"})
        EXPECT_TRUE(is_newer_version("2.5.0", newer)) << newer;
    // 2.5 equals 2.5.0, and a suffix such as -beta or rc1 adds nothing to the 0 it follows. The
    // last entry starts with a number too large for 64 bits, which must not pass as newer.
    for (const char* not_newer : {"2.5.0", "v2.5.0", "2.5", "2.5.0-beta", "2.5.0rc1", "abc", "", "2.4.99",
                                  "99999999999999999999999.1"})
        EXPECT_FALSE(is_newer_version("2.5.0", not_newer)) << not_newer;
    // The empty text after the last dot still makes a part, with value 0.
    EXPECT_EQ(version_parts("2.5."), (std::vector<std::uint64_t>{2, 5, 0}));
    // A part is read from its leading digits: x3 has none and gives 0, while 07b gives 7.
    EXPECT_EQ(version_parts("1.x3.07b"), (std::vector<std::uint64_t>{1, 0, 7}));
}

TEST(UpdateSources, TheMakersRepositoryIsFoundInAnySourceList) {
    char tmpl[] = "/tmp/brevane_sources_XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / "sources.list.d");
    std::ofstream(dir / "sources.list") << "deb http://deb.debian.org/debian bookworm main\n";
    Settings s;
    // The missing file and folder check that absent sources are passed over without hiding those
    // that exist.
    s.source_lists = {dir / "sources.list", dir / "missing.list"};
    s.source_folders = {dir / "sources.list.d", dir / "no-such-folder"};
    EXPECT_FALSE(installed_via_korrimund_repo(s));
    // The file name has no extension, the host is in capitals and an option block stands before
    // the address; the entry must be found all the same.
    std::ofstream(dir / "sources.list.d" / "any-name") << "deb [signed-by=/k.gpg] https://APT.KORRIMUND.EXAMPLE stable main\n";
    EXPECT_TRUE(installed_via_korrimund_repo(s));
    ::setenv("FLATPAK_ID", "x", 1);
    // The same lists now give false, so running in a Flatpak outweighs what they contain. This
    // test has no fixture, so it must clear the variable itself.
    EXPECT_FALSE(installed_via_korrimund_repo(s));
    ::unsetenv("FLATPAK_ID");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace brevane::shell::update_check
