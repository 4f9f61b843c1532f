// The host's one record of shared state: the office book, the library and its markup,
// the check-outs and the change feed. Every operation runs with mutex() held by the
// caller; only the newest-change counter is read without it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "share/host/office.hpp"
#include "share/library/library.hpp"
#include "share/library/markup.hpp"
#include "share/protocol/command.hpp"
#include "share/protocol/command_error.hpp"
#include "share/protocol/feed.hpp"
#include "share/protocol/response.hpp"

namespace brevane::share::engine {

namespace fs = std::filesystem;

inline constexpr std::size_t kFeedLimit = 4096;
inline constexpr std::chrono::seconds kCheckoutLease{120};

// The refusals several commands share.
CommandError checked_out(const std::string& holder);
std::expected<void, CommandError> editors_only(Role role);
CommandError newer_version(const std::optional<std::string>& name);
CommandError no_library();
CommandError lapsed();

struct Checkout {
    std::string by;
    std::string session;
    std::chrono::steady_clock::time_point expires;
    std::int64_t user_id = 0;
};

using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;

class Engine {
public:
    struct Settings {
        const clock::Clock* clock = &clock::system_clock();
        auth::Argon2Cost cost{};
    };

    static std::expected<std::unique_ptr<Engine>, office::OfficeError> create(fs::path office_dir,
                                                                               std::string host_name,
                                                                               Settings settings);
    static std::expected<std::unique_ptr<Engine>, office::OfficeError> create(fs::path office_dir,
                                                                               std::string host_name) {
        return create(std::move(office_dir), std::move(host_name), Settings{});
    }

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::mutex& mutex() { return mutex_; }
    // Shared with the server, which reads it without the mutex to nudge its desks.
    const Counter& news() const { return news_; }

    // Called (under mutex()) each time a notice raises the counter, so a server can wake
    // its connections instead of finding the change at its next read deadline. A listener
    // must be quick and never block. Adding and removing take a lock of their own, never
    // mutex(), so either may run from anywhere; once remove returns, the listener is not
    // running and is never called again.
    using Listener = std::function<void()>;
    std::uint64_t add_listener(Listener listener);
    void remove_listener(std::uint64_t id);

    const fs::path& office_dir() const { return office_dir_; }
    const std::string& host_name() const { return host_name_; }
    office::Office& office() { return office_; }
    const std::deque<Notice>& feed() const { return feed_; }
    const std::map<std::string, Checkout>& checkouts() const { return checkouts_; }

    Actor host_actor() const { return Actor{0, host_name_, Role::Editor, true}; }

    void note(What what);
    std::expected<library::Library*, CommandError> library();
    std::expected<void, CommandError> set_library(const std::optional<fs::path>& folder);
    void rescan_library();
    std::expected<json::Array, CommandError> markup_now(const std::string& id);
    std::expected<markup::Markup*, CommandError> markup_of(const std::string& id);

    // Runs a change of the office book; office_changed when it succeeds.
    template <class F>
    auto with_office(F&& change) -> decltype(change(std::declval<office::Office&>())) {
        auto r = change(office_);
        if (r) note(what::OfficeChanged{});
        return r;
    }
    // The pairing of a new computer: the device it replaces revoked (failure ignored),
    // then the new one enrolled.
    office::Result<Secret> pair_device(const std::optional<Secret>& replaces, std::string_view computer_name);

    ReplyResult execute(const Actor& actor, Command command);

    // A person's sign-in for the greeting. Unlike the rest, it takes the mutex itself:
    // the account is looked up under it, the Argon2id check runs outside it (tens of
    // milliseconds that would hold up every desk), and the account is looked at again
    // under it before it is accepted.
    office::SignInOutcome sign_in(std::string_view login, const Secret& password);

    // Check-outs.
    std::optional<Checkout> checkout(const std::string& id);
    std::expected<void, CommandError> not_checked_out_elsewhere(const std::string& id,
                                                                const std::optional<std::string>& session,
                                                                std::int64_t user_id);
    DocumentRow with_checkout(DocumentRow row);
    MarkupState markup_with_checkout(const std::string& id, MarkupState state);
    void release_leases_of(std::int64_t user_id);

private:
    Engine(fs::path office_dir, std::string host_name, office::Office office, Settings settings);

    ReplyResult run(const Actor&, cmd::Whoami&);
    ReplyResult run(const Actor&, cmd::Describe&);
    ReplyResult run(const Actor&, cmd::CatchUp&);
    ReplyResult run(const Actor&, cmd::ListDocuments&);
    ReplyResult run(const Actor&, cmd::OpenDocument&);
    ReplyResult run(const Actor&, cmd::AddDocument&);
    ReplyResult run(const Actor&, cmd::SaveDocument&);
    ReplyResult run(const Actor&, cmd::Markup&);
    ReplyResult run(const Actor&, cmd::SeedMarkup&);
    ReplyResult run(const Actor&, cmd::PutMarkup&);
    ReplyResult run(const Actor&, cmd::DeleteMarkup&);
    ReplyResult run(const Actor&, cmd::HoldMarkup&);
    ReplyResult run(const Actor&, cmd::ReleaseMarkup&);
    ReplyResult run(const Actor&, cmd::CheckOut&);
    ReplyResult run(const Actor&, cmd::RenewCheckOut&);
    ReplyResult run(const Actor&, cmd::CheckIn&);
    ReplyResult run(const Actor&, cmd::CancelCheckOut&);
    ReplyResult run(const Actor&, cmd::ListHistory&);
    ReplyResult run(const Actor&, cmd::OpenVersion&);
    ReplyResult run(const Actor&, cmd::RestoreVersion&);

    std::expected<void, CommandError> document_check(const std::string& id);
    std::expected<void, CommandError> checkout_test(const std::string& id, const Actor& actor,
                                                   const std::string& session);
    std::uint64_t markup_rev(const std::string& id);

    std::mutex mutex_;
    fs::path office_dir_;
    std::string host_name_;
    office::Office office_;
    Settings settings_;
    std::deque<Notice> feed_;
    std::optional<library::Library> library_;
    std::optional<markup::Markup> markup_;
    std::map<std::string, Checkout> checkouts_;
    Counter news_;
    std::mutex listeners_mutex_;  // taken inside mutex_ by note(), never the other way round
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_listener_ = 1;
};

}  // namespace brevane::share::engine
