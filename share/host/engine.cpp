/*
 * Answers the commands of connected people against one office: its shared document library, the
 * markup on the documents, the check-outs and the accounts. execute sends a command to the run
 * overload for its type, which checks role, check-out and document first, then changes library_ or
 * markup_, and reports the change through note. note numbers the notice, queues it in feed_,
 * publishes the number in news_ and calls the listeners; CatchUp reads the same queue back.
 * markup_ has a value exactly when library_ has one, so each path that uses the store has to
 * establish first that a library is open. The run overloads take no lock here, so calls that touch
 * this state must not overlap.
 */
#include "share/host/engine.hpp"

namespace brevane::share::engine {

using Kind = CommandError::Kind;

// The holder's name goes in three times: as an argument of the translatable message, in the plain
// text, and as data of its own.
CommandError checked_out(const std::string& holder) {
    return CommandError::busy(Said("share.checkout.busy").with("name", holder),
                              holder + " is changing the pages of this document right now", holder);
}

std::expected<void, CommandError> editors_only(Role role) {
    if (role == Role::Editor) return {};
    return std::unexpected(CommandError::make(
        Kind::Denied, Said("share.library.editorsOnly"),
        "only an Editor can add or replace documents in the office library \u2014 save a copy of your own instead"));
}

// The name is that of the last person to update the document; a row without one gets the wording
// that names nobody.
CommandError newer_version(const std::optional<std::string>& name) {
    Said said = name ? Said("share.checkout.newerBy").with("name", *name) : Said("share.checkout.newer");
    return CommandError::make(Kind::Stale, std::move(said),
                              "there is a newer version of this document in the office \u2014 it has been reopened");
}

CommandError no_library() {
    return CommandError::make(Kind::NotFound, Said("share.library.none"),
                              "the host has not chosen a folder to share as the office library");
}

CommandError lapsed() {
    return CommandError::make(Kind::NotFound, Said("share.checkout.lapsed"),
                              "this document is no longer checked out to you");
}

namespace {
// Starting the notice numbers at the wall clock's milliseconds puts a restarted engine above the
// numbers of an earlier run, provided that run averaged less than one notice per millisecond and
// the clock was not set back.
std::uint64_t start_counter(const clock::Clock& clock) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    // A clock before 1970 gives a negative count, which the cast would wrap to a huge number: -1
    // would become 2^64 - 1, and the next notice would overflow to 0.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::span<const std::uint8_t> span_of(const Bytes& b) { return b.data; }

// Both parts must match: the same person at another desk does not own the check-out, and neither
// does another person who quotes the session id.
bool ours(const Checkout& c, const Actor& actor, const std::string& session) {
    return c.session == session && c.user_id == actor.user_id;
}
}  // namespace

Engine::Engine(fs::path office_dir, std::string host_name, office::Office office, Settings settings)
    : office_dir_(std::move(office_dir)),
      host_name_(std::move(host_name)),
      office_(std::move(office)),
      settings_(settings),
      news_(std::make_shared<std::atomic<std::uint64_t>>(start_counter(*settings.clock))) {}

// An office that cannot be opened fails the call, but a library folder that cannot be opened does
// not. office_dir is moved into the engine only after Office::open has used it.
std::expected<std::unique_ptr<Engine>, office::OfficeError> Engine::create(fs::path office_dir, std::string host_name,
                                                                           Settings settings) {
    auto book = office::Office::open(office_dir, *settings.clock, settings.cost);
    if (!book) return std::unexpected(book.error());
    std::unique_ptr<Engine> e(new Engine(std::move(office_dir), std::move(host_name), std::move(*book), settings));
    if (const auto& folder = e->office_.book().library) {
        // A folder that has gone away leaves the engine without a library until one is chosen.
        if (auto lib = library::Library::open(fs::path(*folder), *settings.clock)) {
            // The markup store takes its data from lib before lib is moved into library_ on the
            // next step; swapping the two would read a moved-from library.
            e->markup_.emplace(lib->meta(), *settings.clock);
            e->library_.emplace(std::move(*lib));
        }
    }
    return e;
}

// Every change that desks should hear of goes through here. With news_ at 100 the notice gets 101,
// is queued, and only then does news_ become 101. Load and store are separate steps, so two
// overlapping calls would hand out the same number; callers must be serialised.
void Engine::note(What what) {
    const std::uint64_t seq = news_->load(std::memory_order_relaxed) + 1;
    feed_.push_back(Notice{seq, std::move(what)});
    while (feed_.size() > kFeedLimit) feed_.pop_front();
    // Stored only once the notice is there, so a reader that sees seq can catch up to it.
    news_->store(seq, std::memory_order_release);
    // Listeners run on the calling thread with this mutex held, so a listener must be quick and
    // must not add or remove listeners, which would lock the same mutex again.
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, listener] : listeners_) listener();
}

std::uint64_t Engine::add_listener(Listener listener) {
    std::lock_guard lock(listeners_mutex_);
    const std::uint64_t id = next_listener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

// Because note holds the same mutex while it calls out, a listener is not running on another
// thread, and will not be called again, once this returns. An unknown id is ignored.
void Engine::remove_listener(std::uint64_t id) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.erase(id);
}

// The pointer goes into library_ itself, so it must not be kept across set_library, which replaces
// the value.
std::expected<library::Library*, CommandError> Engine::library() {
    if (!library_) return std::unexpected(no_library());
    return &*library_;
}

// Without a folder, sharing ends. The new folder is opened and the book saved before anything live
// is swapped, so a failure in either leaves the current library, markup store and check-outs in
// place.
std::expected<void, CommandError> Engine::set_library(const std::optional<fs::path>& folder) {
    std::optional<library::Library> opened;
    if (folder) {
        auto lib = library::Library::open(*folder, *settings_.clock);
        if (!lib) return std::unexpected(lib.error());
        opened.emplace(std::move(*lib));
    }
    office_.book_mut().library = folder ? std::optional<std::string>(folder->string()) : std::nullopt;
    if (auto s = office_.save(); !s) return std::unexpected(s.error().to_command_error());
    markup_.reset();
    if (opened) markup_.emplace(opened->meta(), *settings_.clock);
    library_ = std::move(opened);
    note(what::LibraryChanged{});
    // Check-outs name documents of the folder that was shared; they end with it.
    auto old = std::move(checkouts_);
    // A moved-from map is valid but its content is unspecified, so it is emptied explicitly. This
    // happens before the notices go out, so the check-outs are already gone when a listener runs.
    checkouts_.clear();
    for (const auto& [id, c] : old) note(what::CheckoutChanged{id, std::nullopt});
    return {};
}

// A rescan that fails or finds nothing new raises no notice, and the caller carries on with the
// list as it stands.
void Engine::rescan_library() {
    if (!library_) return;
    auto changed = library_->rescan();
    if (changed && *changed) note(what::LibraryChanged{});
}

// Reads the markup from revision 0 and keeps just the values, in the store's order, which is the
// form save_as takes.
std::expected<json::Array, CommandError> Engine::markup_now(const std::string& id) {
    auto lib = library();
    if (!lib) return std::unexpected(lib.error());
    if (auto row = (*lib)->get(id); !row) return std::unexpected(row.error());
    json::Array out;
    for (auto& item : markup_->since(id, 0).items) out.push_back(std::move(item.value));
    return out;
}

// Checking the library is enough before dereferencing markup_, since the two are set and cleared
// together. The id is looked up as well, so a caller gets an error for an unknown document.
std::expected<markup::Markup*, CommandError> Engine::markup_of(const std::string& id) {
    auto lib = library();
    if (!lib) return std::unexpected(lib.error());
    if (auto row = (*lib)->get(id); !row) return std::unexpected(row.error());
    return &*markup_;
}

office::Result<Secret> Engine::pair_device(const std::optional<Secret>& replaces, std::string_view computer_name) {
    return with_office([&](office::Office& o) -> office::Result<Secret> {
        // The new device first: a failed enrolment must leave the old token working.
        auto token = o.enrol_device(computer_name);
        // The result of the revocation is dropped: the new token already exists and is returned
        // either way. If enrolment failed, nothing is revoked.
        if (token && replaces) (void)o.revoke_device_for_token(*replaces);
        return token;
    });
}

// Works on copies so that the slow password check runs without mutex_, then looks the account up
// again by id. It locks mutex_ itself, so the caller must not hold it.
office::SignInOutcome Engine::sign_in(std::string_view login, const Secret& password) {
    using Kind = office::SignInOutcome::Kind;
    std::optional<office::Person> found;
    std::string hash;
    {
        std::lock_guard lock(mutex_);
        if (const auto* p = office_.find_login(login)) found = *p;
        // An unknown login is checked against a dummy hash, so that it costs a password
        // verification too and the answer's timing does not tell which logins exist.
        hash = found ? found->password_hash : office_.dummy_hash();
    }
    const bool matches = auth::verify_password(password.reveal(), hash);
    if (!found) return {Kind::UnknownLogin, {}};
    if (!matches) return {Kind::WrongPassword, {}};
    std::lock_guard lock(mutex_);
    // The account may have changed while the hash was checked.
    const auto* now = office_.person(found->id);
    if (!now) return {Kind::UnknownLogin, {}};
    // A password changed during the check makes the old match worthless. Suspension is tested
    // last, so only someone who gave the right password learns of it.
    if (now->password_hash != hash) return {Kind::WrongPassword, {}};
    if (now->suspended) return {Kind::Suspended, {}};
    return {Kind::Accepted, *now};
}

// --- check-outs ---

std::optional<Checkout> Engine::checkout(const std::string& id) {
    // Lapsed leases are removed here, on lookup, so even a read such as listing documents can
    // raise a CheckoutChanged notice. A lease ending at exactly the current steady time counts as
    // lapsed. The result is a copy and stays valid after later changes to the map.
    auto it = checkouts_.find(id);
    if (it == checkouts_.end()) return std::nullopt;
    if (it->second.expires <= settings_.clock->steady()) {
        checkouts_.erase(it);
        note(what::CheckoutChanged{id, std::nullopt});
        return std::nullopt;
    }
    return it->second;
}

// With no session given, a person's own check-out from any desk lets them through; with one, it
// has to be the check-out of that very session. A document nobody holds passes too.
std::expected<void, CommandError> Engine::not_checked_out_elsewhere(const std::string& id,
                                                                    const std::optional<std::string>& session,
                                                                    std::int64_t user_id) {
    auto c = checkout(id);
    if (!c) return {};
    // A session id is seen by every desk, so the person must match as well.
    if (c->user_id == user_id && (!session || c->session == *session)) return {};
    return std::unexpected(checked_out(c->by));
}

// Overwrites the field in both cases, so a row never keeps the name of a holder whose lease is
// over.
DocumentRow Engine::with_checkout(DocumentRow row) {
    auto c = checkout(row.id);
    row.checked_out_by = c ? std::optional<std::string>(c->by) : std::nullopt;
    return row;
}

MarkupState Engine::markup_with_checkout(const std::string& id, MarkupState state) {
    if (auto c = checkout(id)) {
        state.checked_out_by = c->by;
        state.checked_out_session = c->session;
    }
    return state;
}

// Ends everything one person holds, in every session: holds on markup items first, then
// check-outs, each with its own notice.
void Engine::release_leases_of(std::int64_t user_id) {
    if (markup_)
        for (auto& id : markup_->release_user(user_id)) note(what::HoldsChanged{std::move(id)});
    // The ids are gathered first because erasing from checkouts_ inside the loop over it would
    // invalidate the iterator in use.
    std::vector<std::string> ids;
    for (const auto& [id, c] : checkouts_)
        if (c.user_id == user_id) ids.push_back(id);
    for (auto& id : ids) {
        checkouts_.erase(id);
        note(what::CheckoutChanged{std::move(id), std::nullopt});
    }
}

// --- commands ---

ReplyResult Engine::execute(const Actor& actor, Command command) {
    // Commands are passed by mutable reference so that a handler can move large parts out of them,
    // as PutMarkup does with its value. A command type without a run overload fails to compile.
    return std::visit([&](auto& c) { return run(actor, c); }, command);
}

// Returns the error from the enclosing function and drops any success value, so it suits checks;
// where the value is needed, the result is kept and tested by hand.
#define TRY(expr)                                                \
    do {                                                         \
        if (auto r_ = (expr); !r_) return std::unexpected(r_.error()); \
    } while (0)

ReplyResult Engine::run(const Actor& actor, cmd::Whoami&) { return answer::Whoami{actor}; }

ReplyResult Engine::run(const Actor&, cmd::Describe&) {
    // An office without a name of its own goes by the host's name.
    const std::string& name = office_.book().name;
    return answer::Office{OfficeInfo{name.empty() ? host_name_ : name, host_name_}};
}

ReplyResult Engine::run(const Actor&, cmd::CatchUp& c) {
    return answer::News{share::catch_up(c.seen, news_->load(std::memory_order_relaxed), feed_)};
}

ReplyResult Engine::run(const Actor&, cmd::ListDocuments&) {
    // Files may have changed in the folder since the last look, so the list is refreshed before it
    // is read.
    rescan_library();
    auto lib = library();
    if (!lib) return std::unexpected(lib.error());
    std::vector<DocumentRow> rows;
    for (auto& row : (*lib)->list()) rows.push_back(with_checkout(std::move(row)));
    return answer::Documents{std::move(rows)};
}

ReplyResult Engine::run(const Actor&, cmd::OpenDocument& c) {
    auto lib = library();
    if (!lib) return std::unexpected(lib.error());
    auto doc = (*lib)->read(c.id);
    if (!doc) return std::unexpected(doc.error());
    return answer::Document{with_checkout(std::move(doc->row)), Bytes{std::move(doc->bytes)}};
}

ReplyResult Engine::run(const Actor&, cmd::ListHistory& c) {
    auto lib = library();
    if (!lib) return std::unexpected(lib.error());
    auto h = (*lib)->history(c.id);
    if (!h) return std::unexpected(h.error());
    return answer::History{std::move(*h)};
}

ReplyResult Engine::run(const Actor&, cmd::OpenVersion& c) {
    auto lib = library();
    if (!lib) return std::unexpected(lib.error());
    auto bytes = (*lib)->read_version(c.id, c.version);
    if (!bytes) return std::unexpected(bytes.error());
    return answer::Version{c.version, Bytes{std::move(*bytes)}};
}

ReplyResult Engine::run(const Actor& actor, cmd::AddDocument& c) {
    TRY(editors_only(actor.role));
    auto lib = library();
    if (!lib) return std::unexpected(lib.error());
    auto row = (*lib)->add(c.name, span_of(c.bytes), actor.display_name);
    if (!row) return std::unexpected(row.error());
    note(what::LibraryChanged{});
    return answer::Saved{std::move(*row)};
}

ReplyResult Engine::run(const Actor& actor, cmd::SaveDocument& c) {
    TRY(editors_only(actor.role));
    // No session is passed, so a person can save over a document they have checked out at another
    // desk. Saving leaves the check-out and the markup store as they are, unlike checking in.
    TRY(not_checked_out_elsewhere(c.id, std::nullopt, actor.user_id));
    // The markup is read before the save, so save_as receives the marks as they stood with the
    // version being replaced.
    auto before = markup_now(c.id);
    if (!before) return std::unexpected(before.error());
    auto lib = library();
    if (!lib) return std::unexpected(lib.error());
    auto row = (*lib)->save_as(c.id, c.base_version, span_of(c.bytes), actor.display_name, "save", std::nullopt,
                               *before);
    if (!row) return std::unexpected(row.error());
    note(what::DocumentChanged{row->id, row->version, row->updated_by});
    return answer::Saved{std::move(*row)};
}

ReplyResult Engine::run(const Actor& actor, cmd::CheckOut& c) {
    TRY(editors_only(actor.role));
    auto lib = library();
    if (!lib) return std::unexpected(lib.error());
    auto row = (*lib)->get(c.id);
    if (!row) return std::unexpected(row.error());
    TRY(not_checked_out_elsewhere(c.id, c.session, actor.user_id));
    // A check-out must start from the current version: with the document at 5, a desk still
    // showing 4 is refused and told who made the newer one.
    if (c.base_version != row->version) return std::unexpected(newer_version(row->updated_by));
    // The test above has already removed a lapsed lease through checkout(), so an entry found now
    // is this session's own. Checking out again then just extends the lease, without a notice.
    const bool had = checkouts_.contains(c.id);
    checkouts_[c.id] =
        Checkout{actor.display_name, c.session, settings_.clock->steady() + kCheckoutLease, actor.user_id};
    if (!had) note(what::CheckoutChanged{c.id, actor.display_name});
    auto now_row = (*library())->get(c.id);
    if (!now_row) return std::unexpected(now_row.error());
    return answer::Saved{with_checkout(std::move(*now_row))};
}

// Only the owning session may extend a lease, counted afresh from now. The entry is looked up
// directly, so the renewal depends on its still being in the map.
ReplyResult Engine::run(const Actor& actor, cmd::RenewCheckOut& c) {
    auto it = checkouts_.find(c.id);
    if (it == checkouts_.end()) return std::unexpected(lapsed());
    if (!ours(it->second, actor, c.session)) return std::unexpected(checked_out(it->second.by));
    it->second.expires = settings_.clock->steady() + kCheckoutLease;
    return answer::Done{};
}

// Answers Done even when there is nothing to cancel or the check-out is someone else's, which is
// left alone; repeating the command does no harm.
ReplyResult Engine::run(const Actor& actor, cmd::CancelCheckOut& c) {
    auto it = checkouts_.find(c.id);
    if (it != checkouts_.end() && ours(it->second, actor, c.session)) {
        checkouts_.erase(it);
        note(what::CheckoutChanged{c.id, std::nullopt});
    }
    return answer::Done{};
}

// Saves the bytes, replaces the markup and ends the check-out in one command. No live check-out is
// required: someone whose lease has run out can still check in while nobody else has taken the
// document and save_as accepts the base version.
ReplyResult Engine::run(const Actor& actor, cmd::CheckIn& c) {
    TRY(editors_only(actor.role));
    TRY(not_checked_out_elsewhere(c.id, c.session, actor.user_id));
    auto before = markup_now(c.id);
    if (!before) return std::unexpected(before.error());
    auto lib = library();
    if (!lib) return std::unexpected(lib.error());
    auto row = (*lib)->save_as(c.id, c.base_version, span_of(c.bytes), actor.display_name, "check_in", std::nullopt,
                               *before);
    if (!row) return std::unexpected(row.error());
    // From here the new version exists: desks hear of it whatever happens next.
    auto store = markup_of(c.id);
    if (!store) {
        note(what::DocumentChanged{row->id, row->version, row->updated_by});
        return std::unexpected(store.error());
    }
    auto rev = (*store)->replace(c.id, c.markup, actor.display_name);
    if (!rev) {
        note(what::DocumentChanged{row->id, row->version, row->updated_by});
        return std::unexpected(rev.error());
    }
    // The check-out goes only after both document and markup are stored, so a failure earlier
    // leaves it with its holder. It is erased before the notices, so listeners find the final
    // state.
    const bool had = checkouts_.erase(c.id) > 0;
    note(what::DocumentChanged{row->id, row->version, row->updated_by});
    note(what::MarkupChanged{c.id, *rev});
    if (had) note(what::CheckoutChanged{c.id, std::nullopt});
    return answer::Saved{with_checkout(std::move(*row))};
}

// Restoring puts the old content on top as a new save rather than rewinding. With the document at
// 7, restoring 3 saves the bytes of 3 against base 7 and passes 3 along as the source; restoring 7
// returns the current row without saving.
ReplyResult Engine::run(const Actor& actor, cmd::RestoreVersion& c) {
    TRY(editors_only(actor.role));
    TRY(not_checked_out_elsewhere(c.id, c.session, actor.user_id));
    auto lib = library();
    if (!lib) return std::unexpected(lib.error());
    auto row = (*lib)->get(c.id);
    if (!row) return std::unexpected(row.error());
    if (c.base_version != row->version) return std::unexpected(newer_version(row->updated_by));
    if (c.version == c.base_version) return answer::Saved{with_checkout(std::move(*row))};
    auto old = (*lib)->read_version(c.id, c.version);
    if (!old) return std::unexpected(old.error());
    // The old version's markup may be unavailable, which is no error: the restore then goes ahead
    // and the document's present markup stays.
    auto kept = (*lib)->markup_of_version(c.id, c.version);
    auto before = markup_now(c.id);
    if (!before) return std::unexpected(before.error());
    auto saved = (*library())->save_as(c.id, c.base_version, *old, actor.display_name, "restore", c.version, *before);
    if (!saved) return std::unexpected(saved.error());
    if (kept) {
        auto store = markup_of(c.id);
        std::expected<std::uint64_t, CommandError> rev =
            store ? (*store)->replace(c.id, *kept, actor.display_name)
                  : std::expected<std::uint64_t, CommandError>(std::unexpected(store.error()));
        if (!rev) {
            // The restored version is already saved at this point, so desks are told of it even
            // though the command reports an error.
            note(what::DocumentChanged{saved->id, saved->version, saved->updated_by});
            return std::unexpected(rev.error());
        }
        note(what::MarkupChanged{c.id, *rev});
    }
    auto it = checkouts_.find(c.id);
    if (it != checkouts_.end() && ours(it->second, actor, c.session)) {
        checkouts_.erase(it);
        note(what::CheckoutChanged{c.id, std::nullopt});
    }
    note(what::DocumentChanged{saved->id, saved->version, saved->updated_by});
    return answer::Saved{with_checkout(std::move(*saved))};
}

// --- markup ---

std::expected<void, CommandError> Engine::document_check(const std::string& id) {
    auto lib = library();
    if (!lib) return std::unexpected(lib.error());
    if (auto row = (*lib)->get(id); !row) return std::unexpected(row.error());
    return {};
}

// Stricter than a person check: while a document is checked out, only the holder's own session may
// change or hold its markup. With no check-out, anyone passes.
std::expected<void, CommandError> Engine::checkout_test(const std::string& id, const Actor& actor,
                                                        const std::string& session) {
    auto c = checkout(id);
    if (c && !ours(*c, actor, session)) return std::unexpected(checked_out(c->by));
    return {};
}

// Dereferences markup_ unchecked, so a document check must have succeeded first. Called after a
// change, it gives the revision that the notice carries.
std::uint64_t Engine::markup_rev(const std::string& id) { return markup_->since(id, 0).rev; }

ReplyResult Engine::run(const Actor&, cmd::Markup& c) {
    TRY(document_check(c.id));
    return answer::Markup{markup_with_checkout(c.id, markup_->since(c.id, c.since))};
}

ReplyResult Engine::run(const Actor& actor, cmd::SeedMarkup& c) {
    // This check also guards the direct use of markup_ that follows: without a library there is no
    // store to dereference.
    TRY(document_check(c.id));
    auto seeded = markup_->seed(c.id, c.items, actor.display_name);
    if (!seeded) return std::unexpected(seeded.error());
    auto store = markup_of(c.id);
    if (!store) return std::unexpected(store.error());
    MarkupState state = (*store)->since(c.id, 0);
    // The full state is returned whether or not the seeding changed anything, but only a real
    // change is announced.
    if (*seeded) note(what::MarkupChanged{c.id, state.rev});
    return answer::Markup{markup_with_checkout(c.id, std::move(state))};
}

ReplyResult Engine::run(const Actor& actor, cmd::PutMarkup& c) {
    TRY(checkout_test(c.id, actor, c.session));
    TRY(document_check(c.id));
    auto item = markup_->put(c.id, c.item, c.base_version, std::move(c.value), c.session, actor);
    if (!item) return std::unexpected(item.error());
    note(what::MarkupChanged{c.id, markup_rev(c.id)});
    return answer::MarkItem{std::move(*item)};
}

ReplyResult Engine::run(const Actor& actor, cmd::DeleteMarkup& c) {
    TRY(checkout_test(c.id, actor, c.session));
    TRY(document_check(c.id));
    TRY(markup_->remove(c.id, c.item, c.base_version, c.session, actor));
    note(what::MarkupChanged{c.id, markup_rev(c.id)});
    return answer::Done{};
}

ReplyResult Engine::run(const Actor& actor, cmd::HoldMarkup& c) {
    TRY(checkout_test(c.id, actor, c.session));
    TRY(document_check(c.id));
    auto changed = markup_->hold(c.id, c.item, c.session, actor);
    if (!changed) return std::unexpected(changed.error());
    // Desks hear of a hold only when it changes something, so a desk repeating its hold does not
    // flood the feed.
    if (*changed) note(what::HoldsChanged{c.id});
    return answer::Done{};
}

ReplyResult Engine::run(const Actor& actor, cmd::ReleaseMarkup& c) {
    // No check-out test here: a person can let go of a hold even while someone else has the
    // document checked out.
    TRY(document_check(c.id));
    if (markup_->release(c.id, c.item, c.session, actor.user_id)) note(what::HoldsChanged{c.id});
    return answer::Done{};
}

}  // namespace brevane::share::engine
