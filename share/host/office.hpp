// The office book: the office's name, its library folder, the people who may sign in and
// the computers paired with it, kept in "office.json" in the office folder. No lock of
// its own: it lives inside the engine, under the engine's mutex.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "share/host/credentials.hpp"
#include "share/protocol/command_error.hpp"
#include "share/protocol/net_error.hpp"
#include "share/protocol/records.hpp"
#include "share/protocol/secret.hpp"

namespace brevane::share::office {

namespace fs = std::filesystem;

inline constexpr std::size_t kPasswordMinimum = 8;
inline constexpr std::size_t kDeviceNameLimit = 80;

struct Person {
    std::int64_t id = 0;
    std::string login;
    std::string display_name;
    Role role = Role::Viewer;
    std::string password_hash;
    bool suspended = false;
    std::string created;
    bool operator==(const Person&) const = default;
};

struct Device {
    std::int64_t id = 0;
    std::string name;
    std::string token_hash;
    std::string paired_at;
    std::optional<std::string> last_seen;
    bool revoked = false;
    bool operator==(const Device&) const = default;
};

struct Book {
    std::string name;
    std::optional<std::string> library;
    std::int64_t next_id = 0;
    std::vector<Person> people;
    std::vector<Device> devices;
    bool operator==(const Book&) const = default;
};

struct PersonRow {
    std::int64_t id = 0;
    std::string login;
    std::string display_name;
    Role role = Role::Viewer;
    bool suspended = false;
    bool operator==(const PersonRow&) const = default;
    json::Value to_json() const;
};

struct DeviceRow {
    std::int64_t id = 0;
    std::string name;
    std::string paired_at;
    std::optional<std::string> last_seen;
    bool operator==(const DeviceRow&) const = default;
    json::Value to_json() const;
};

struct OfficeError {
    struct Io {
        std::string text;
    };
    struct Json {
        std::string text;
    };
    struct Refused {
        std::string message;
        Said said;
    };
    std::variant<Io, Json, Refused> error;

    std::string text() const;  // "io: ..", "the office file is damaged: ..", or the refusal's message
    Said said() const;
    CommandError to_command_error() const;
    Failure to_failure() const;
    bool refused() const { return std::holds_alternative<Refused>(error); }
};

template <class T>
using Result = std::expected<T, OfficeError>;

// The file's text and its reader.
std::string write_book(const Book& book);
std::expected<Book, std::string> read_book(std::string_view text);

struct SignInOutcome {
    enum class Kind { Accepted, WrongPassword, Suspended, UnknownLogin };
    Kind kind = Kind::UnknownLogin;
    std::optional<Person> person;  // Accepted only
};

class Office {
public:
    static Result<Office> open(const fs::path& folder, const clock::Clock& clock = clock::system_clock(),
                               auth::Argon2Cost cost = {});

    const fs::path& path() const { return path_; }
    const Book& book() const { return book_; }
    Book& book_mut() { return book_; }
    Result<void> save() const;

    std::vector<PersonRow> people() const;
    std::vector<DeviceRow> devices() const;

    Result<std::int64_t> add_person(std::string_view login, std::string_view display_name, Role role,
                                    const Secret& password);
    Result<void> set_display_name(std::int64_t id, std::string_view display_name);
    Result<void> set_password(std::int64_t id, const Secret& password);
    Result<void> set_role(std::int64_t id, Role role);
    Result<void> set_suspended(std::int64_t id, bool suspended);
    Result<void> remove_person(std::int64_t id);
    Result<void> set_name(std::string_view name);
    Result<Secret> enrol_device(std::string_view computer_name);
    Result<void> revoke_device(std::int64_t id);
    Result<void> revoke_device_for_token(const Secret& token);

    std::optional<Device> device_for_token(const Secret& token);
    SignInOutcome attempt_sign_in(std::string_view login, const Secret& password) const;

    const Person* person(std::int64_t id) const;
    // The first person whose login matches the trimmed text, ASCII case aside.
    const Person* find_login(std::string_view login) const;
    // The hash a login that names nobody is checked against, so it costs the same work.
    const std::string& dummy_hash() const { return dummy_; }

private:
    Office(fs::path path, Book book, const clock::Clock& clock, auth::Argon2Cost cost)
        : path_(std::move(path)), book_(std::move(book)), clock_(&clock), cost_(cost) {}
    Result<Person*> person_mut(std::int64_t id);
    Result<std::string> checked_hash(const Secret& password) const;
    std::string now() const;

    fs::path path_;
    Book book_;
    const clock::Clock* clock_;
    auth::Argon2Cost cost_;
    mutable std::string dummy_;
};

}  // namespace brevane::share::office
