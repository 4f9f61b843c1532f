// The office library: a folder of PDF documents, its document index kept in the hidden
// state folder, each document's history and kept versions.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "share/library/store_files.hpp"
#include "share/protocol/command_error.hpp"
#include "share/protocol/library_records.hpp"

namespace brevane::share::library {

inline constexpr std::string_view kStateFolder = ".brevane-share";
inline constexpr std::size_t kHistoryLimit = 80;
inline constexpr std::size_t kKeptVersions = 20;
// A file name must leave room for the hidden temporary ".<name>.brevane-saving" within 255 bytes.
inline constexpr std::size_t kNameLimit = 255 - 16;

struct Entry {
    std::string path;
    std::uint64_t version = 0;
    std::optional<std::string> updated_by;
    std::optional<std::string> updated_at;
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    bool operator==(const Entry&) const = default;
};

struct Index {
    std::uint64_t next = 0;
    std::map<std::string, Entry> docs;  // std::string orders byte by byte
    bool operator==(const Index&) const = default;
};

// "index.json": pretty, no newline at the end.
std::string write_index(const Index& index);
std::expected<Index, std::string> read_index(std::string_view text);

// The history file: a pretty array of records.
std::string write_history(const std::vector<HistoryEntry>& records);
std::expected<std::vector<HistoryEntry>, std::string> read_history(std::string_view text);

std::expected<void, CommandError> check_pdf(std::span<const std::uint8_t> bytes);
std::string clean_name(std::string_view text);
// The first choice of file name for a given name (folder part dropped, cleaned, ".pdf" ensured).
std::string chosen_name(std::string_view given);
// Candidate n (1 is the name itself, then "stem (n).ext"), cut to fit kNameLimit bytes.
std::string candidate(const std::string& name, std::uint64_t n);
// A relative path whose pieces are all proper names (no empty, ".", ".." or absolute piece).
bool safe_relative(std::string_view path);

CommandError not_found();

struct Document {
    DocumentRow row;
    std::vector<std::uint8_t> bytes;
};

class Library {
public:
    static std::expected<Library, CommandError> open(fs::path folder,
                                                     const clock::Clock& clock = clock::system_clock());

    const fs::path& root() const { return root_; }
    const Index& index() const { return index_; }
    fs::path meta() const { return root_ / kStateFolder; }
    std::expected<void, CommandError> save_index() const;

    static DocumentRow row(const std::string& id, const Entry& entry);
    std::vector<DocumentRow> list() const;
    std::expected<DocumentRow, CommandError> get(std::string_view id) const;
    fs::path file(std::string_view relative) const;
    std::expected<Document, CommandError> read(std::string_view id) const;

    std::expected<DocumentRow, CommandError> add(std::string_view name, std::span<const std::uint8_t> bytes,
                                                 std::string_view author);
    std::expected<DocumentRow, CommandError> save_as(std::string_view id, std::uint64_t base_version,
                                                     std::span<const std::uint8_t> bytes, std::string_view author,
                                                     std::string_view kind,
                                                     std::optional<std::uint64_t> restored_from,
                                                     const std::optional<json::Array>& markup);

    fs::path history_file(std::string_view id) const;
    fs::path versions_dir(std::string_view id) const;
    std::vector<HistoryEntry> load_history(std::string_view id) const;
    void note_version(std::string_view id, HistoryEntry record);
    std::expected<std::vector<HistoryEntry>, CommandError> history(std::string_view id) const;
    std::expected<std::vector<std::uint8_t>, CommandError> read_version(std::string_view id,
                                                                        std::uint64_t version) const;
    std::optional<json::Array> markup_of_version(std::string_view id, std::uint64_t version) const;

    // Brings the index into line with the folder; true when it changed.
    std::expected<bool, CommandError> rescan();

private:
    Library(fs::path root, Index index, const clock::Clock& clock)
        : root_(std::move(root)), index_(std::move(index)), clock_(&clock) {}

    struct Place {
        Fd dir;
        std::string name;
    };
    // The folder of a document's file, reached without following links below the library folder.
    std::expected<Place, Errno> place_of(std::string_view relative) const;

    // Each document's entry is kept beside its history as well, so that an index that is lost
    // or damaged is rebuilt with the same ids and the history, versions and markup kept under them.
    fs::path record_file(std::string_view id) const;
    void keep_record(const std::string& id) const;
    void drop_record(const std::string& id) const;

    fs::path root_;
    Index index_;
    const clock::Clock* clock_;
};

// Deletes kept files of all but the newest kept-version numbers; failures are not reported.
void prune(const fs::path& versions);

}  // namespace brevane::share::library
