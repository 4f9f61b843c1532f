/*
 * Turns a request path into a decoded body with its content type and, for .html keys, the policy
 * text. serve_asset trims and unescapes the path, tries up to four keys in the table and answers
 * from the first whose Brotli stream decodes to its recorded size; the type is then judged from
 * the key and the decoded bytes. Nothing is cached, so a body is decompressed anew for each
 * request.
 */
#include "src/host/assets.hpp"

#include <brotli/decode.h>

#include "base/text.hpp"

namespace brevane::host {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The buffer has exactly the recorded size, and Brotli writes the real length back into size. A
// stream that is corrupt, too long for the buffer or shorter than recorded gives nothing rather
// than a partial body.
std::optional<std::string> decode(const StoredAsset& asset) {
    std::string out(asset.decoded_size, '\0');
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.decoded_size) return std::nullopt;
    return out;
}

std::string_view sniff(std::string_view body) {
    auto starts = [&](std::string_view sig) { return body.substr(0, sig.size()) == sig; };
    using namespace std::string_view_literals;
    if (starts("\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (starts("wOF2"sv)) return "font/woff2";
    if (starts("wOFF"sv)) return "font/woff";
    // The sv suffix keeps the zero bytes; as a plain C string this signature would be empty and
    // match every body.
    if (starts("\x00\x01\x00\x00"sv) || starts("true"sv)) return "font/ttf";
    if (starts("OTTO"sv)) return "font/otf";
    // WebAssembly compiles while it streams in only when served as such.
    if (starts("\0asm"sv)) return "application/wasm";
    return {};
}

}  // namespace

std::string decode_path(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Both digits must exist: in "%41", i is 0 and i + 2 is the last index, giving 4 * 16 + 1
        // = 65, "A". A broken escape such as "%4" or "%zz" is kept as written.
        if (path[i] == '%' && i + 2 < path.size()) {
            int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(path[i]);
    }
    return text::lossy_utf8(bytes);
}

std::string content_type_for(std::string_view key, std::string_view body) {
    // SVG has no signature in sniff and no extension case below, so without this line it would end
    // up as text/html.
    if (ends_with(key, ".svg")) return "image/svg+xml";
    if (auto sniffed = sniff(body); !sniffed.empty()) return std::string(sniffed);
    auto slash = key.rfind('/');
    auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    auto ext = name.substr(dot);
    if (ext == ".html") return "text/html";
    if (ext == ".js" || ext == ".mjs") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".json") return "application/json";
    if (ext == ".bin") return "application/octet-stream";
    return "text/html";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    std::string path = decode_path(request_path);
    if (path.empty()) path = "index.html";
    else path.erase(0, 1);

    // "/docs/" arrives here as "docs" and tries /docs, /docs.html, /docs/index.html, then the
    // entry page, so a route known only to the page's script still loads the page.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        const StoredAsset* stored = table.find(key);
        if (!stored) continue;
        auto body = decode(*stored);
        if (!body) continue;  // a damaged stream counts as missing
        ServedAsset served;
        served.key = key;
        served.content_type = content_type_for(key, *body);
        if (ends_with(key, ".html")) served.policy = std::string(kContentSecurityPolicy);
        served.body = std::move(*body);
        return served;
    }
    return std::nullopt;
}

}  // namespace brevane::host
