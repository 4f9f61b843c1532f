// The web content stored inside the executable: one Brotli stream per file,
// found through a perfect hash generated with the build.
#pragma once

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

// Shared by the generator and the lookup so both place keys alike.
constexpr std::uint64_t asset_hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ull ^ seed;
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

}  // namespace brevane::host
