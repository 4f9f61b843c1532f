/*
 * Holds an office's people and paired computers in memory as one Book and mirrors it to
 * office.json. Office::open() loads that file, or starts from an empty book when there is none,
 * and the changing methods then follow one path: check the input, edit book_, write the whole book
 * again through save(). The readers near the top rebuild a Book from JSON and stop at the first
 * fault, with its text passed up as an error string. Sign-in and token lookups compare against
 * stored hashes, since the book keeps neither passwords nor device tokens themselves. Failures
 * leave as OfficeError, which can be turned into plain text, a keyed Said, a CommandError or a
 * Failure.
 */
#include "share/host/office.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace brevane::share::office {

namespace {

namespace fault = json::fault;

// Counts UTF-8 characters rather than bytes by passing over continuation bytes, which have the bit
// form 10xxxxxx. The letter é is the bytes C3 A9: C3 & C0 is C0 and counts, A9 & C0 is 80 and does
// not, so the result is 1.
std::size_t count_chars(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Cuts only in front of a byte that starts a character, so a multi-byte character is never split.
// With a limit of 2, "aéb" is cut when the loop reaches b at byte 3, and the first three bytes
// come back.
std::string first_chars(std::string_view s, std::size_t limit) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (n == limit) return std::string(s.substr(0, i));
            ++n;
        }
    }
    // The text has no more than the allowed number of characters and is returned whole.
    return std::string(s);
}

OfficeError refused(std::string message, Said said) {
    return OfficeError{OfficeError::Refused{std::move(message), std::move(said)}};
}
OfficeError not_found() { return refused("no such person", Said("share.people.notFound")); }
OfficeError io(std::string text) { return OfficeError{OfficeError::Io{std::move(text)}}; }

// An absent value is written as null instead of being left out; read_opt_string turns null back
// into an empty optional.
json::Value opt(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }

// The stored form of a person, password hash included, so it belongs in the file and not in a
// reply; PersonRow::to_json is the form without the hash. The keys must stay in step with
// read_person, which requires all seven of them.
json::Value person_json(const Person& p) {
    return json::object({{"id", json::Value::from_signed(p.id)},
                         {"login", p.login},
                         {"display_name", p.display_name},
                         {"role", std::string(role_name(p.role))},
                         {"password_hash", p.password_hash},
                         {"suspended", p.suspended},
                         {"created", p.created}});
}

// The stored form of a device, with the token's hash and the revoked flag that DeviceRow leaves
// out. read_device looks for these same keys.
json::Value device_json(const Device& d) {
    return json::object({{"id", json::Value::from_signed(d.id)},
                         {"name", d.name},
                         {"token_hash", d.token_hash},
                         {"paired_at", d.paired_at},
                         {"last_seen", opt(d.last_seen)},
                         {"revoked", d.revoked}});
}

// --- reading ---

using Fail = std::unexpected<std::string>;

// A JSON number may arrive as either the signed or the unsigned kind, so both are accepted as long
// as the value fits.
std::expected<std::int64_t, std::string> read_i64(const json::Value& v) {
    if (v.kind() == json::Value::Kind::Signed) return v.as_signed();
    if (v.kind() == json::Value::Kind::Unsigned) {
        // Checked before the cast, which would turn a larger number into a negative id:
        // 9223372036854775807 passes and 9223372036854775808 is refused.
        if (v.as_unsigned() > static_cast<std::uint64_t>(INT64_MAX))
            return Fail(fault::invalid_value(fault::describe(v), "i64"));
        return static_cast<std::int64_t>(v.as_unsigned());
    }
    return Fail(fault::invalid_type(fault::describe(v), "i64"));
}

std::expected<std::string, std::string> read_string(const json::Value& v) {
    if (!v.is_string()) return Fail(fault::invalid_type(fault::describe(v), "a string"));
    return v.as_string();
}

// Null is a successful read with nothing in it, so the outer expected tells failure apart from
// absence. A value that is neither null nor a string is an error.
std::expected<std::optional<std::string>, std::string> read_opt_string(const json::Value& v) {
    if (v.is_null()) return std::optional<std::string>{};
    auto s = read_string(v);
    if (!s) return Fail(s.error());
    return std::optional<std::string>(std::move(*s));
}

std::expected<bool, std::string> read_bool(const json::Value& v) {
    if (!v.is_bool()) return Fail(fault::invalid_type(fault::describe(v), "a boolean"));
    return v.as_bool();
}

// A role is written as its name; {"viewer": null}, the other form of a unit variant, reads too.
std::expected<Role, std::string> read_role(const json::Value& v) {
    // The pointer looks into v rather than at a copy, and stays null until one of the two accepted
    // forms is recognised.
    const std::string* name = v.is_string() ? &v.as_string() : nullptr;
    // The object form needs exactly one entry whose value is null; {"viewer": 1} or an object with
    // two keys leaves the pointer null and fails below.
    if (v.is_object() && v.as_object().size() == 1 && v.as_object().front().second.is_null())
        name = &v.as_object().front().first;
    if (!name) return Fail(fault::invalid_type(fault::describe(v), "enum Role"));
    // The position in role_names() is cast straight to Role, so the order of the names has to
    // follow the order of the enum's values. The comparison is exact, letter case included.
    const auto& names = role_names();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == *name) return static_cast<Role>(i);
    return Fail(fault::unknown_variant(*name, names));
}

// Reads a required field in written order; the first missing one is reported.
template <class T, class F>
std::expected<void, std::string> need(const json::Value& obj, std::string_view key, T& out, F reader) {
    const json::Value* v = obj.find(key);
    if (!v) return Fail(fault::missing_field(key));
    auto r = reader(*v);
    if (!r) return Fail(r.error());
    // Assigned only after the reader has succeeded, so a failed read leaves the target as it was.
    out = std::move(*r);
    return {};
}

// Leaves the enclosing function with the error text when the expression failed, so it fits only
// functions that return an expected with a string error. The do/while wrapper makes it a single
// statement, which lets read_book use it as the body of an if without braces.
#define BREVANE_TRY(expr)                                  \
    do {                                                   \
        if (auto r_ = (expr); !r_) return Fail(r_.error()); \
    } while (0)

// Every field is required, and the order of these lines decides which problem is reported when
// there are several. Keys not named here are passed over.
std::expected<Person, std::string> read_person(const json::Value& v) {
    if (!v.is_object()) return Fail(fault::invalid_type(fault::describe(v), "struct Person"));
    Person p;
    BREVANE_TRY(need(v, "id", p.id, read_i64));
    BREVANE_TRY(need(v, "login", p.login, read_string));
    BREVANE_TRY(need(v, "display_name", p.display_name, read_string));
    BREVANE_TRY(need(v, "role", p.role, read_role));
    BREVANE_TRY(need(v, "password_hash", p.password_hash, read_string));
    BREVANE_TRY(need(v, "suspended", p.suspended, read_bool));
    BREVANE_TRY(need(v, "created", p.created, read_string));
    return p;
}

std::expected<Device, std::string> read_device(const json::Value& v) {
    if (!v.is_object()) return Fail(fault::invalid_type(fault::describe(v), "struct Device"));
    Device d;
    BREVANE_TRY(need(v, "id", d.id, read_i64));
    BREVANE_TRY(need(v, "name", d.name, read_string));
    BREVANE_TRY(need(v, "token_hash", d.token_hash, read_string));
    BREVANE_TRY(need(v, "paired_at", d.paired_at, read_string));
    // The one field of a device that may be missing: no key and an explicit null both leave it
    // empty.
    if (const json::Value* ls = v.find("last_seen")) {
        auto r = read_opt_string(*ls);
        if (!r) return Fail(r.error());
        d.last_seen = std::move(*r);
    }
    BREVANE_TRY(need(v, "revoked", d.revoked, read_bool));
    return d;
}

// One bad entry fails the whole list, so the caller never receives a shortened one; an empty array
// gives an empty vector. T has to be named at the call because it cannot be deduced from the
// arguments.
template <class T, class F>
std::expected<std::vector<T>, std::string> read_list(const json::Value& v, F reader) {
    if (!v.is_array()) return Fail(fault::invalid_type(fault::describe(v), "a sequence"));
    std::vector<T> out;
    for (const auto& e : v.as_array()) {
        auto r = reader(e);
        if (!r) return Fail(r.error());
        out.push_back(std::move(*r));
    }
    return out;
}

}  // namespace

// Leaves out the password hash and the creation time, which PersonRow does not carry at all.
json::Value PersonRow::to_json() const {
    return json::object({{"id", json::Value::from_signed(id)},
                         {"login", login},
                         {"display_name", display_name},
                         {"role", std::string(role_name(role))},
                         {"suspended", suspended}});
}

// Carries no revoked flag because Office::devices() has already dropped revoked computers.
json::Value DeviceRow::to_json() const {
    return json::object(
        {{"id", json::Value::from_signed(id)}, {"name", name}, {"paired_at", paired_at}, {"last_seen", opt(last_seen)}});
}

// The last std::get relies on Refused being the only alternative left. A fourth alternative in the
// variant would throw std::bad_variant_access here and in to_command_error() until it gets a
// branch of its own.
std::string OfficeError::text() const {
    if (auto* e = std::get_if<Io>(&error)) return "io: " + e->text;
    if (auto* e = std::get_if<Json>(&error)) return "the office file is damaged: " + e->text;
    return std::get<Refused>(error).message;
}

// Only a refusal has wording of its own. Disk errors and a damaged file share one general key,
// with the full text attached as its detail.
Said OfficeError::said() const {
    if (auto* r = std::get_if<Refused>(&error)) return r->said;
    return Said("share.err.internal").with("detail", text());
}

// Passes on the bare text of a disk or damage error, without the prefixes that text() puts in
// front.
CommandError OfficeError::to_command_error() const {
    if (auto* e = std::get_if<Io>(&error)) return CommandError::office_io(e->text);
    if (auto* e = std::get_if<Json>(&error)) return CommandError::office_damaged(e->text);
    const auto& r = std::get<Refused>(error);
    return CommandError::office_refusal(r.message, r.said);
}

Failure OfficeError::to_failure() const {
    Failure f;
    f.message = text();
    // Kept in a named local so the parameters walked by the loop below belong to an object that
    // outlives the loop.
    const Said s = said();
    f.key = s.key();
    for (const auto& [k, v] : s.params()) f.params.emplace_back(k, v);
    return f;
}

// Writes the complete book, revoked devices included, as their entries stay in it. The result
// always holds at least the outer object and so is never empty, which save() relies on.
std::string write_book(const Book& book) {
    json::Array people;
    for (const auto& p : book.people) people.push_back(person_json(p));
    json::Array devices;
    for (const auto& d : book.devices) devices.push_back(device_json(d));
    return json::write_pretty(json::object({{"name", book.name},
                                            {"library", opt(book.library)},
                                            {"next_id", json::Value::from_signed(book.next_id)},
                                            {"people", json::Value(std::move(people))},
                                            {"devices", json::Value(std::move(devices))}}));
}

std::expected<Book, std::string> read_book(std::string_view text) {
    // A key that appears twice makes the file damaged, rather than letting one of the two values
    // win unnoticed.
    auto parsed = json::parse(text, json::ParseOptions{json::Duplicates::Reject, false, 127});
    if (!parsed) return Fail(parsed.error().text());
    const json::Value& v = *parsed;
    if (!v.is_object()) return Fail(fault::invalid_type(fault::describe(v), "struct Book"));
    // Missing top-level fields keep the defaults of Book, so "{}" reads as an empty book with
    // next_id 0. A field that is present must still have the right type, and the entries inside
    // the lists are held to their required fields.
    Book b;
    if (v.find("name")) BREVANE_TRY(need(v, "name", b.name, read_string));
    if (const auto* x = v.find("library")) {
        auto r = read_opt_string(*x);
        if (!r) return Fail(r.error());
        b.library = std::move(*r);
    }
    if (v.find("next_id")) BREVANE_TRY(need(v, "next_id", b.next_id, read_i64));
    if (const auto* x = v.find("people")) {
        auto r = read_list<Person>(*x, read_person);
        if (!r) return Fail(r.error());
        b.people = std::move(*r);
    }
    if (const auto* x = v.find("devices")) {
        auto r = read_list<Device>(*x, read_device);
        if (!r) return Fail(r.error());
        b.devices = std::move(*r);
    }
    return b;
}

// Ends in one of three ways: a book read from the file, an empty book when the file does not
// exist, or an error. Nothing is written here, so a new office has no file until its first save.
Result<Office> Office::open(const fs::path& folder, const clock::Clock& clock, auth::Argon2Cost cost) {
    fs::path path = folder / "office.json";
    Book book;
    auto text = files::read_all(path);
    if (!text) {
        // Only a path that does not exist may start an empty book. Any other read failure, such as
        // missing permission, is returned, because a later save would replace the real book with
        // the empty one. lstat does not follow links, so a link with a missing target still counts
        // as present.
        struct stat st {};
        const bool missing = ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
        if (!missing) return std::unexpected(io(text.error()));
    } else {
        // A file that cannot be understood stops the opening and stays on disk untouched.
        auto b = read_book(*text);
        if (!b) return std::unexpected(OfficeError{OfficeError::Json{b.error()}});
        book = std::move(*b);
    }
    Office o(std::move(path), std::move(book), clock, cost);
    // A login naming nobody costs the same work as one naming a person: its password is
    // checked against this hash of a text nobody knows.
    if (auto h = auth::hash_password(auth::generate_token(), cost)) o.dummy_ = std::move(*h);
    return o;
}

// Writes the new text to a temporary file, forces it to disk and renames it over the old one, so a
// reader finds either the previous book or the new one in full. A failure before the rename leaves
// office.json as it was.
Result<void> Office::save() const {
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    if (ec) return std::unexpected(io(ec.message()));
    // A library path need not be valid UTF-8, while the JSON text must be. The empty string marks
    // that case, and it cannot be mistaken for a book because write_book always yields some text.
    const std::string text = [&] {
        if (book_.library && !text::is_valid_utf8(*book_.library)) return std::string();
        return write_book(book_);
    }();
    if (text.empty())
        return std::unexpected(OfficeError{OfficeError::Json{"path contains invalid UTF-8 characters"}});
    // The temporary file, office.json.tmp, sits in the same folder because rename replaces a file
    // in one step only within a filesystem.
    fs::path tmp = path_;
    tmp += ".tmp";
    // Private from the first byte: the book holds password hashes.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // O_NOFOLLOW makes the open fail when the temporary name is a symbolic link, so the hashes are
    // not written somewhere else. A plain leftover of an interrupted save is emptied by O_TRUNC
    // and used again.
    if (fd < 0) return std::unexpected(io("open " + tmp.string() + ": " + files::describe_errno(errno)));
    auto fail = [&](const std::string& what) {
        // errno is copied first because close may change it before the message is built.
        const int err = errno;
        ::close(fd);
        return std::unexpected(io(what + ": " + files::describe_errno(err)));
    };
    // The mode passed to open counts only when the file is created; a leftover file would keep its
    // old permissions without this call.
    if (::fchmod(fd, 0600) != 0) return fail("chmod " + tmp.string());
    int err = 0;
    if (!files::write_all(fd, text, err)) {
        // write_all reports its error through err, while fail() reads errno, so the value is
        // handed over here.
        errno = err;
        return fail("write " + tmp.string());
    }
    // The content has to reach the disk before the rename; otherwise a crash could leave
    // office.json naming a file with missing data.
    if (::fsync(fd) != 0) return fail("fsync " + tmp.string());
    // Does not go through fail(), which would close the descriptor a second time. On Linux the
    // number is released even when close reports an error, and another thread may already have it.
    if (::close(fd) != 0) return std::unexpected(io("close " + tmp.string() + ": " + files::describe_errno(errno)));
    if (::rename(tmp.c_str(), path_.c_str()) != 0)
        return std::unexpected(io("rename " + tmp.string() + ": " + files::describe_errno(errno)));
    // Syncing the folder makes the rename itself last through a crash. Its outcome is not
    // reported, since the new book is already in place by now.
    const int dir = ::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// Sorts by lower-cased display name and hands out rows without password hashes. Each key is
// computed once and kept beside its row, rather than again at every comparison.
std::vector<PersonRow> Office::people() const {
    struct Keyed {
        std::string key;
        PersonRow row;
    };
    std::vector<Keyed> rows;
    for (const auto& p : book_.people)
        rows.push_back({text::to_lower(p.display_name), {p.id, p.login, p.display_name, p.role, p.suspended}});
    // Stable, so people whose names differ only in letter case keep their order in the book.
    std::stable_sort(rows.begin(), rows.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<PersonRow> out;
    for (auto& k : rows) out.push_back(std::move(k.row));
    return out;
}

// Rows come in book order. Revoked computers are hidden here but stay in the book.
std::vector<DeviceRow> Office::devices() const {
    std::vector<DeviceRow> out;
    for (const auto& d : book_.devices)
        if (!d.revoked) out.push_back({d.id, d.name, d.paired_at, d.last_seen});
    return out;
}

std::string Office::now() const { return clock::rfc3339_millis(clock_->now()); }

// The pointer leads into the people vector and is valid only until someone is added or removed, so
// callers use it at once and do not keep it.
Result<Person*> Office::person_mut(std::int64_t id) {
    for (auto& p : book_.people)
        if (p.id == id) return &p;
    return std::unexpected(not_found());
}

// Reports an unknown id as null, where person_mut gives a refusal. The pointer ends its life with
// the next change to the people list.
const Person* Office::person(std::int64_t id) const {
    for (const auto& p : book_.people)
        if (p.id == id) return &p;
    return nullptr;
}

Result<std::string> Office::checked_hash(const Secret& password) const {
    // The minimum is in characters, not bytes: seven é take 14 bytes and are still too short. The
    // password is not trimmed, so spaces count.
    if (count_chars(password.reveal()) < kPasswordMinimum)
        return std::unexpected(refused("a password needs at least " + std::to_string(kPasswordMinimum) + " characters",
                                       Said("share.people.passwordShort")
                                           .with("count", static_cast<std::uint64_t>(kPasswordMinimum))));
    auto h = auth::hash_password(password.reveal(), cost_);
    if (!h) return std::unexpected(refused(h.error(), Said("share.err.internal").with("detail", h.error())));
    return std::move(*h);
}

// Runs the cheap checks first, then the deliberately slow hash, and touches the book only when all
// of them have passed. A refused request therefore uses up no id.
Result<std::int64_t> Office::add_person(std::string_view login, std::string_view display_name, Role role,
                                        const Secret& password) {
    const std::string l(text::trim(login));
    const std::string d(text::trim(display_name));
    if (l.empty() || d.empty())
        return std::unexpected(
            refused("a person needs a sign-in name and a display name", Said("share.people.nameRequired")));
    // Logins are unique regardless of ASCII case, the same rule find_login matches by; if "Anna"
    // and "anna" could both exist, only the first would ever be found. Suspended people keep their
    // login taken.
    for (const auto& p : book_.people)
        if (text::equal_ignoring_ascii_case(p.login, l))
            return std::unexpected(
                refused("somebody already signs in as " + l, Said("share.people.loginTaken").with("login", l)));
    auto hash = checked_hash(password);
    if (!hash) return std::unexpected(hash.error());
    // next_id holds the last id given out, not the next one: with 4 stored, the new person gets 5
    // and 5 is stored. Devices draw from the same counter, so a person and a device do not share
    // an id.
    const std::int64_t id = ++book_.next_id;
    book_.people.push_back(Person{id, l, d, role, std::move(*hash), false, now()});
    if (auto s = save(); !s) return std::unexpected(s.error());
    return id;
}

Result<void> Office::set_display_name(std::int64_t id, std::string_view display_name) {
    const std::string d(text::trim(display_name));
    if (d.empty()) return std::unexpected(refused("a person needs a display name", Said("share.people.nameRequired")));
    auto p = person_mut(id);
    if (!p) return std::unexpected(p.error());
    (*p)->display_name = d;
    return save();
}

// The hash is made before the person is looked up, so a password that is too short is reported
// even for an unknown id.
Result<void> Office::set_password(std::int64_t id, const Secret& password) {
    auto hash = checked_hash(password);
    if (!hash) return std::unexpected(hash.error());
    auto p = person_mut(id);
    if (!p) return std::unexpected(p.error());
    (*p)->password_hash = std::move(*hash);
    return save();
}

Result<void> Office::set_role(std::int64_t id, Role role) {
    auto p = person_mut(id);
    if (!p) return std::unexpected(p.error());
    (*p)->role = role;
    return save();
}

// The person and the password hash stay in the book, so lifting the suspension brings back the
// same sign-in.
Result<void> Office::set_suspended(std::int64_t id, bool suspended) {
    auto p = person_mut(id);
    if (!p) return std::unexpected(p.error());
    (*p)->suspended = suspended;
    return save();
}

// An unknown id removes nothing and skips the save. next_id is not lowered, so the id is not
// handed to somebody else later.
Result<void> Office::remove_person(std::int64_t id) {
    const auto removed = std::erase_if(book_.people, [&](const Person& p) { return p.id == id; });
    if (removed == 0) return std::unexpected(not_found());
    return save();
}

// An empty name is accepted; Shared::office_name() then shows the host's name instead.
Result<void> Office::set_name(std::string_view name) {
    book_.name = std::string(text::trim(name));
    return save();
}

// The returned Secret is the only copy of the token that leaves here. The book stores its hash, so
// a lost token cannot be looked up and the computer has to be enrolled again.
Result<Secret> Office::enrol_device(std::string_view computer_name) {
    std::string token = auth::generate_token();
    // Every device takes a new id from the one counter, as people do.
    const std::int64_t id = ++book_.next_id;
    const std::string_view trimmed = text::trim(computer_name);
    // A blank name becomes "Computer", and a longer one is cut to 80 characters, not 80 bytes.
    std::string name = trimmed.empty() ? std::string("Computer") : first_chars(trimmed, kDeviceNameLimit);
    book_.devices.push_back(Device{id, std::move(name), auth::hash_token(token), now(), std::nullopt, false});
    // The token is handed out only once the device is on disk; otherwise the computer could hold a
    // token that is unknown after a restart.
    if (auto s = save(); !s) return std::unexpected(s.error());
    return Secret(std::move(token));
}

// Marks the entry instead of erasing it; devices() and device_for_token() then pass it over.
// Revoking the same computer twice succeeds both times.
Result<void> Office::revoke_device(std::int64_t id) {
    for (auto& d : book_.devices) {
        if (d.id == id) {
            d.revoked = true;
            return save();
        }
    }
    return std::unexpected(refused("no such computer", Said("share.devices.notFound")));
}

// A token that matches no device counts as success, unlike an unknown id in revoke_device().
Result<void> Office::revoke_device_for_token(const Secret& token) {
    const std::string h = auth::hash_token(token.reveal());
    for (auto& d : book_.devices) {
        if (auth::equal_constant_time(d.token_hash, h)) {
            d.revoked = true;
            return save();
        }
    }
    return {};
}

std::optional<Device> Office::device_for_token(const Secret& token) {
    const std::string h = auth::hash_token(token.reveal());
    for (auto& d : book_.devices) {
        // Revoked devices are ruled out before the comparison, so their tokens act like unknown
        // ones.
        if (!d.revoked && auth::equal_constant_time(d.token_hash, h)) {
            d.last_seen = now();
            // The caller gets a copy with the new last_seen, not a pointer that a later change of
            // the list would break.
            Device copy = d;
            (void)save();  // the sign-in goes on; a later save writes last_seen
            return copy;
        }
    }
    return std::nullopt;
}

const Person* Office::find_login(std::string_view login) const {
    const std::string_view l = text::trim(login);
    for (const auto& p : book_.people)
        if (text::equal_ignoring_ascii_case(p.login, l)) return &p;
    return nullptr;
}

// Tells the caller exactly why a sign-in failed. A wrong login still runs a password check, so the
// time taken does not show whether the login exists.
SignInOutcome Office::attempt_sign_in(std::string_view login, const Secret& password) const {
    const Person* p = find_login(login);
    if (!p) {
        (void)auth::verify_password(password.reveal(), dummy_);
        return {SignInOutcome::Kind::UnknownLogin, {}};
    }
    // The password is checked before the suspension, so only someone who knows the password learns
    // that the account is suspended.
    if (!auth::verify_password(password.reveal(), p->password_hash)) return {SignInOutcome::Kind::WrongPassword, {}};
    if (p->suspended) return {SignInOutcome::Kind::Suspended, {}};
    return {SignInOutcome::Kind::Accepted, *p};
}

}  // namespace brevane::share::office
