// The web content stored inside the executable: one Brotli stream per file,
// found by path in a table generated with the build.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace brevane::host {

struct StoredAsset {
    std::string_view key;                 // absolute path, "/index.html"
    std::span<const std::uint8_t> stored; // one Brotli stream
    std::size_t decoded_size;
};

class AssetTable {
public:
    virtual ~AssetTable() = default;
    virtual const StoredAsset* find(std::string_view key) const = 0;
    virtual std::span<const StoredAsset> all() const = 0;
};

// The table generated from the front end's build output.
const AssetTable& embedded_assets();

// The generated table is sorted by key, so a lookup is a binary search: its
// cost does not depend on which names the build happens to produce.
inline const StoredAsset* find_sorted(std::span<const StoredAsset> sorted, std::string_view key) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                               [](const StoredAsset& a, std::string_view k) { return a.key < k; });
    return it != sorted.end() && it->key == key ? &*it : nullptr;
}

}  // namespace brevane::host
