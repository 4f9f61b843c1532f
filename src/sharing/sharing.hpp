// The desktop's one controller of office sharing. Every share_* command goes through it:
// its own office (the engine, opened on first use), hosting, the pairing window, the
// paired hosts and this window's sign-in to another host.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "share/client/client.hpp"
#include "share/host/discovery.hpp"
#include "share/host/engine.hpp"
#include "share/host/server.hpp"
#include "share/protocol/command.hpp"
#include "share/protocol/net_error.hpp"
#include "share/protocol/response.hpp"
#include "src/sharing/status.hpp"

namespace brevane::shell {
class Events;
}

namespace brevane::sharing {

namespace fs = std::filesystem;
using share::Failure;
using share::client::PairedHost;

template <class T>
using Result = std::expected<T, Failure>;

Failure keyed(std::string key, std::string message);

// Fields present are applied in this order; the login never changes.
struct PersonChange {
    std::optional<std::string> display_name;
    std::optional<share::Role> role;
    std::optional<bool> suspended;
    std::optional<std::string> password;
    static std::expected<PersonChange, std::string> from_json(const json::Value& v);
};

// This computer's name for sharing: the host name, "This computer" when empty.
std::string computer_name();

using Browse = std::function<std::expected<std::vector<share::discovery::DiscoveredHost>, share::NetError>(
    std::chrono::milliseconds)>;

struct Options {
    Browse browse;  // empty: discovery::browse
    std::chrono::milliseconds browse_time = share::discovery::kBrowseTime;
    std::uint16_t port = share::client::kDefaultPort;  // preferred; any free one when taken
    std::string listen_address = "0.0.0.0";
    share::client::Timing timing;
    share::engine::Engine::Settings engine;
    std::chrono::milliseconds watch_tick{1000};
    bool advertise = true;
    share::server::Options server;  // what tests change in the share server
    // Tests only: called once hosting, or joining, has been decided and not yet done.
    std::function<void()> on_starting;
    std::function<void()> on_joining;
};

struct Served;

// The emitter the host watch and the news pumps hold; cleared at shutdown so nothing
// reaches the page after the window has gone.
struct Link {
    std::mutex mutex;
    shell::Events* events = nullptr;
    bool stopping = false;
    void emit(std::string_view event, const json::Value& payload);
};

// Moves a state file that cannot be used out of the way, beside it, without replacing an
// earlier kept copy; where it went, or nothing when it could not be moved.
std::optional<std::filesystem::path> keep_aside(const std::filesystem::path& p);

class Sharing {
public:
    explicit Sharing(const fs::path& data_folder, Options options = {});
    ~Sharing();
    Sharing(const Sharing&) = delete;
    Sharing& operator=(const Sharing&) = delete;

    void attach(shell::Events* events);
    // Stops hosting, leaves a joined host and silences the threads. For process end.
    void shutdown();

    const fs::path& office_dir() const { return office_dir_; }

    Result<std::shared_ptr<share::engine::Engine>> engine();
    Result<share::Response> execute(share::Command command);
    Result<ShareStatus> status();

    // Joining another host.
    Result<Session> connect(const std::string& fingerprint, const std::string& login, const std::string& password);
    void disconnect();

    // Pairing and the paired hosts.
    Result<std::vector<share::NearbyHost>> nearby();
    Result<KnownHost> pair(const share::NearbyHost& host, const std::string& code);
    Result<KnownHost> pair_address(const std::string& address, const std::string& code);
    std::vector<PairedHost> paired_hosts();
    // The damaged state files moved out of the way since the start: (file, where kept).
    std::vector<std::pair<std::string, std::string>> set_aside();
    // A damaged office book or host key moved aside, so that the next use starts with new ones;
    // nothing else is touched. Nothing to do while hosting.
    Result<void> start_afresh();
    std::vector<KnownHost> known_hosts();
    void forget_host(const std::string& fingerprint);

    // The office book and library.
    Result<void> set_library(const std::optional<fs::path>& folder);
    Result<void> set_office_name(const std::string& name);
    Result<std::int64_t> add_person(const std::string& login, const std::string& display_name, share::Role role,
                                    const std::string& password);
    Result<void> update_person(std::int64_t id, const PersonChange& change);
    Result<void> remove_person(std::int64_t id);
    Result<void> revoke_device(std::int64_t id);

    // Hosting and the pairing window.
    Result<void> start();
    void stop();
    Result<void> begin_pairing();
    Result<void> cancel_pairing();

private:
    struct Desk {
        share::client::Client client;
        Session session;
    };
    struct DeskSlot {
        DeskSlot();
        ~DeskSlot();
        DeskSlot(const DeskSlot&) = delete;
        DeskSlot& operator=(const DeskSlot&) = delete;
        std::mutex mutex;
        std::optional<Desk> desk;
        // An eventfd that wakes the news pump when a request leaves it something to look
        // at (a push it absorbed, bytes TLS holds); -1 when none could be made.
        int wake = -1;
        void ring() const;
    };
    using Generation = std::shared_ptr<std::atomic<std::uint64_t>>;

    static void spawn_host_watch(std::shared_ptr<Link> link, std::shared_ptr<share::engine::Engine> engine,
                                 std::shared_ptr<DeskSlot> desk, std::chrono::milliseconds tick);
    static void spawn_pump(std::shared_ptr<Link> link, std::shared_ptr<DeskSlot> desk, Generation generation,
                           std::uint64_t own);
    void store_paired(std::vector<PairedHost> list);
    std::expected<std::vector<share::discovery::DiscoveredHost>, share::NetError> browse();
    Hosting hosting_view();
    std::optional<std::string> own_fingerprint();
    void renew_advertisement();

    fs::path office_dir_;
    fs::path paired_path_;
    Options options_;

    std::mutex engine_mutex_;
    std::vector<std::pair<std::string, std::string>> office_aside_;  // under engine_mutex_
    std::optional<Failure> damaged_host_key() const;
    std::shared_ptr<share::engine::Engine> engine_;

    std::mutex served_mutex_;
    std::unique_ptr<Served> served_;
    int joining_ = 0;  // joins under way, under served_mutex_: hosting waits for none

    std::mutex paired_change_mutex_;  // one change of the list (read, change, store) at a time
    std::mutex paired_mutex_;
    std::optional<std::vector<PairedHost>> paired_;
    bool paired_broken_ = false;  // could not be read, nor moved aside: never overwritten
    std::optional<std::string> paired_aside_;  // where a damaged list was moved

    std::shared_ptr<DeskSlot> desk_ = std::make_shared<DeskSlot>();
    Generation generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);

    std::shared_ptr<Link> link_ = std::make_shared<Link>();
    bool attached_ = false;  // under link_->mutex
};

}  // namespace brevane::sharing
