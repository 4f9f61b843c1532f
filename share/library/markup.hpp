// The shared markup of the library's documents: one layer file per document, item
// changes with versions and revisions, and in-memory hold leases on items.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "share/protocol/command_error.hpp"
#include "share/protocol/library_records.hpp"
#include "share/protocol/records.hpp"

namespace brevane::share::markup {

namespace fs = std::filesystem;

inline constexpr std::size_t kItemLimit = 16u * 1024 * 1024;
inline constexpr std::size_t kOwnIdLimit = 200;
inline constexpr std::chrono::seconds kLease{60};

struct Stored {
    std::uint64_t version = 0;
    std::uint64_t rev = 0;
    json::Value value;
    std::optional<std::string> updated_by;
    bool operator==(const Stored&) const = default;
};

struct Layer {
    bool seeded = false;
    std::uint64_t rev = 0;
    std::map<std::string, Stored> items;
    std::map<std::string, std::uint64_t> deleted;
    bool operator==(const Layer&) const = default;
};

struct Lease {
    std::string holder;
    std::string session;
    std::chrono::steady_clock::time_point expires;
    std::int64_t user_id = 0;
};

// The layer file's compact text, and its reader.
std::string write_layer(const Layer& layer);
std::expected<Layer, std::string> read_layer(std::string_view text);

// The value's own id: a string member "id" of 1 to 200 bytes.
std::optional<std::string> own_id(const json::Value& v);

std::expected<void, CommandError> marker(Role role);
CommandError stale(const std::optional<std::string>& name);
CommandError io(int err);

class Markup {
public:
    explicit Markup(const fs::path& state, const clock::Clock& clock = clock::system_clock());

    const fs::path& dir() const { return dir_; }
    fs::path file(std::string_view id) const;
    Layer& layer(const std::string& id);
    std::expected<void, CommandError> save(const std::string& id);

    std::expected<MarkItem, CommandError> put(const std::string& doc, const std::string& item,
                                              std::uint64_t base_version, json::Value value,
                                              const std::string& session, const Actor& actor);
    std::expected<void, CommandError> remove(const std::string& doc, const std::string& item,
                                             std::uint64_t base_version, const std::string& session,
                                             const Actor& actor);
    std::expected<bool, CommandError> seed(const std::string& doc, const json::Array& items,
                                           const std::string& name);
    std::expected<std::uint64_t, CommandError> replace(const std::string& doc, const json::Array& items,
                                                       const std::string& name);
    MarkupState since(const std::string& doc, std::uint64_t rev);

    // Holds. A hold belongs to one session of one person: the session id is visible to
    // every desk, so the person is checked as well.
    std::expected<bool, CommandError> hold(const std::string& doc, const std::string& item,
                                           const std::string& session, const Actor& actor);
    std::expected<void, CommandError> check_hold(const std::string& doc, const std::string& item,
                                                 const std::string& session, std::int64_t user_id) const;
    bool release(const std::string& doc, const std::string& item, const std::string& session,
                 std::int64_t user_id);
    std::vector<std::string> release_user(std::int64_t user_id);
    std::vector<Hold> holds(const std::string& doc);

private:
    bool live(const Lease& l) const { return l.expires > clock_->steady(); }

    fs::path state_;
    fs::path dir_;
    const clock::Clock* clock_;
    std::unordered_map<std::string, Layer> layers_;
    // Layers whose file was there but unusable: set aside before the first save replaces it.
    std::set<std::string> damaged_;
    std::map<std::pair<std::string, std::string>, Lease> leases_;
};

}  // namespace brevane::share::markup
