/*
 * Checks how a request path becomes a served file: which stored key answers it, with what body,
 * content type and page policy. Most tests fill a table in memory with Brotli streams made on the
 * spot, and serve_asset finds an entry there and decodes it. A path that leads nowhere ends at
 * /index.html, so several cases expect the entry page rather than a failure. The last test runs
 * the same lookup over the table built into the program, so its result depends on the files
 * embedded there.
 */
#include "src/host/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace brevane::host {
namespace {

using namespace std::string_literals;

// A table of files compressed here, as the build would store them.
class TestTable final : public AssetTable {
public:
    // Entries are assembled in a second pass, once the other three vectors have stopped growing,
    // so an entry that refers to their elements is not left dangling by a reallocation.
    explicit TestTable(const std::map<std::string, std::string>& files, bool damage = false) {
        for (const auto& [key, body] : files) {
            // The encoder reads size as the room available and overwrites it with the bytes
            // written, which is why the buffer is cut down afterwards.
            std::size_t size = BrotliEncoderMaxCompressedSize(body.size()) + 16;
            std::vector<std::uint8_t> out(size);
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                                  reinterpret_cast<const std::uint8_t*>(body.data()), &size, out.data());
            out.resize(size);
            // Only the stream is spoiled. Its length and the recorded plain size stay as they
            // were, so the lookup still finds the key and the fault shows only on decoding.
            if (damage && key == "/broken.js") out.assign(out.size(), 0xff);
            keys_.push_back(key);
            blobs_.push_back(std::move(out));
            sizes_.push_back(body.size());
        }
        for (std::size_t i = 0; i < keys_.size(); ++i) assets_.push_back({keys_[i], blobs_[i], sizes_[i]});
    }
    const StoredAsset* find(std::string_view key) const override {
        for (const auto& a : assets_) {
            if (a.key == key) return &a;
        }
        return nullptr;
    }
    std::span<const StoredAsset> all() const override { return assets_; }

private:
    std::vector<std::string> keys_;
    std::vector<std::vector<std::uint8_t>> blobs_;
    std::vector<std::size_t> sizes_;
    std::vector<StoredAsset> assets_;
};

// The s suffix keeps the zero bytes; as a plain C string this would end after the eight signature
// bytes.
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;

TEST(AssetLookup, PathsAndFallbacks) {
    TestTable table({
        {"/index.html", "<!doctype html>entry"},
        {"/assets/app-1.js", "export {}"},
        {"/assets/pdf.worker.min-2.mjs", "self.onmessage = null"},
        {"/assets/a b.css", "body{}"},
        {"/docs.html", "docs"},
        {"/guide/index.html", "guide"},
    });
    struct Case {
        std::string request;
        std::string key;
    };
    // An exact key wins, then forms such as /docs to /docs.html and /guide to /guide/index.html. A
    // trailing slash makes no difference, %20 is decoded before the lookup, and the invalid escape
    // %ZZ ends at the entry page.
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/settings", "/index.html"},
        {"/settings/deep/route", "/index.html"},
        {"/assets/app-1.js", "/assets/app-1.js"},
        {"/assets/app-1.js/", "/assets/app-1.js"},
        {"/assets/a%20b.css", "/assets/a b.css"},
        {"/docs", "/docs.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/assets/%ZZ", "/index.html"},
    };
    for (const auto& c : cases) {
        auto served = serve_asset(table, c.request);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->key, c.key) << c.request;
        // The policy goes with HTML pages only, including those reached by fallback: /settings
        // carries it, /assets/app-1.js does not.
        EXPECT_EQ(served->policy.has_value(), c.key.ends_with(".html")) << c.request;
    }
    auto page = serve_asset(table, "/");
    EXPECT_EQ(page->body, "<!doctype html>entry");
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_EQ(*page->policy, kContentSecurityPolicy);
    EXPECT_EQ(serve_asset(table, "/assets/pdf.worker.min-2.mjs")->content_type, "text/javascript");
}

TEST(AssetLookup, WithoutAnEntryPageNothingIsServed) {
    TestTable table(std::map<std::string, std::string>{{"/app.js", "1"}});
    EXPECT_TRUE(serve_asset(table, "/app.js"));
    // An exact match needs no entry page, but the fallback has nothing to give once /index.html is
    // absent.
    EXPECT_FALSE(serve_asset(table, "/"));
    EXPECT_FALSE(serve_asset(table, "/missing"));
}

TEST(AssetLookup, DamagedStreamCountsAsMissing) {
    TestTable table({{"/index.html", "entry"}, {"/broken.js", "something long enough to compress"}}, true);
    auto served = serve_asset(table, "/broken.js");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, "/index.html");
}

TEST(ContentTypes, SignatureThenExtension) {
    struct Case {
        std::string key;
        std::string body;
        std::string type;
    };
    // The PNG signature decides for /picture.dat, yet /icon.svg keeps its own type even with PNG
    // bytes. An unlisted extension such as .xyz gives text/html, while .bin or no extension gives
    // application/octet-stream. An empty body leaves the extension to decide.
    const Case cases[] = {
        {"/index.html", "<html>", "text/html"},
        {"/a.js", "1", "text/javascript"},
        {"/a.mjs", "1", "text/javascript"},
        {"/a.css", "a{}", "text/css"},
        {"/a.json", "{}", "application/json"},
        {"/a.bin", "x", "application/octet-stream"},
        {"/assets/noext", "x", "application/octet-stream"},
        {"/a.xyz", "x", "text/html"},
        {"/icon.svg", "<svg/>", "image/svg+xml"},
        {"/icon.svg", kPng, "image/svg+xml"},
        {"/app-icon.png", kPng, "image/png"},
        {"/picture.dat", kPng, "image/png"},
        {"/f.woff2", "wOF2\0\1\0\0"s, "font/woff2"},
        {"/f.woff", "wOFF\0\1\0\0"s, "font/woff"},
        {"/f.ttf", "\0\1\0\0\0\x10"s, "font/ttf"},
        {"/f.otf", "OTTO\0\x10"s, "font/otf"},
        {"/empty.js", "", "text/javascript"},
        {"/pdfjs/wasm/openjpeg.wasm", "\0asm\1\0\0\0"s, "application/wasm"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key, c.body), c.type) << c.key;
}

TEST(EmbeddedAssets, EntryAndWorkerArePresent) {
    const auto& table = embedded_assets();
    ASSERT_NE(table.find("/index.html"), nullptr);
    bool worker = false;
    for (const auto& a : table.all()) {
        // Compares addresses, so two entries with the same key would fail here.
        EXPECT_EQ(table.find(a.key), &a) << a.key;
        auto served = serve_asset(table, a.key);
        ASSERT_TRUE(served) << a.key;
        EXPECT_EQ(served->key, a.key);
        EXPECT_EQ(served->body.size(), a.decoded_size);
        if (a.key.ends_with(".mjs")) {
            worker = true;
            EXPECT_EQ(served->content_type, "text/javascript");
        }
    }
    EXPECT_TRUE(worker);
    EXPECT_EQ(table.find("/nope"), nullptr);
}

}  // namespace
}  // namespace brevane::host
