// Serving the embedded web content: path lookup with the single-page fallbacks,
// content types, and the content-security policy sent with every page.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/host/asset_table.hpp"

namespace brevane::host {

// No nonces or hashes: the page has no inline script, and a style nonce would switch
// off 'unsafe-inline' for style attributes. The page needs no network beyond itself.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; worker-src 'self' blob:";

struct ServedAsset {
    std::string key;
    std::string body;
    std::string content_type;
    std::optional<std::string> policy;  // pages only
};

// Answers the asset for a request path, falling back to the entry page for paths
// that name none; nothing when even the entry page is missing.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

std::string content_type_for(std::string_view key, std::string_view body);

// Percent-escapes decoded; invalid UTF-8 replaced.
std::string decode_path(std::string_view path);

}  // namespace brevane::host
