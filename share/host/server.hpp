// The hosting desktop's TLS share server: the bound listener, the state its threads
// share, the accept loop with one thread per connection, the seats of signed-in
// desks, and the handle the sharing controller keeps while it hosts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "share/host/engine.hpp"
#include "share/host/identity.hpp"
#include "share/host/pairing.hpp"
#include "share/host/throttle.hpp"
#include "share/protocol/net_error.hpp"
#include "share/protocol/records.hpp"
#include "share/protocol/tls.hpp"

namespace brevane::share::server {

inline constexpr std::uint16_t kDefaultPort = 7374;
inline constexpr std::chrono::seconds kHandshakeTimeout{30};
// Distinct paired computers holding seats, the joining one included.
inline constexpr std::size_t kSeatLimit = 64;
// Connections still in their greeting, in all and from one address; a newcomer beyond
// either takes the place of the oldest one still without its Greeting.
inline constexpr std::size_t kGreetingLimit = 32;
inline constexpr std::size_t kGreetingsPerSource = 4;
// How long a new connection may stay silent before its first byte; a desk starts TLS at once.
inline constexpr std::chrono::milliseconds kFirstByteBudget{5000};
// The longest a signed-in connection waits for a request before looking at its stall
// and stop flag again; news and shutdown wake it sooner.
inline constexpr std::chrono::milliseconds kRequestReadDeadline{200};

using SharedEngine = std::shared_ptr<engine::Engine>;

// One computer signed in now, as the host lists it.
struct ConnectedDesk {
    std::string person;
    std::string device;
    std::optional<std::string> address;

    // {"person":..,"device":..,"address": string or null}, in that order.
    json::Value to_json() const;
    bool operator==(const ConnectedDesk&) const = default;
};
json::Value to_json(const std::vector<ConnectedDesk>& desks);

// What tests (and only tests) change.
struct Options {
    // Judges the pairing window and the sign-in throttle.
    const clock::Clock* clock = &clock::system_clock();
    std::size_t greeting_limit = kGreetingLimit;
    std::size_t greetings_per_source = kGreetingsPerSource;
    std::chrono::milliseconds first_byte_budget = kFirstByteBudget;
    // Pause after a transient accept failure (out of descriptors, buffers, ...).
    std::chrono::milliseconds accept_backoff{100};
    // How long a started frame may wait for its rest in the request loop.
    std::chrono::milliseconds stall_limit{60000};
    // The request loop's longest wait between looks at its stall and stop flag.
    std::chrono::milliseconds request_read_deadline = kRequestReadDeadline;
    // Called when a person's last seat is given up, before their leases are released.
    std::function<void(std::int64_t person)> on_person_left;
};

// The wake-up descriptors (eventfds) of the signed-in connections, rung when the engine
// notes a change and at shutdown. Ringing never blocks.
class Bells {
public:
    void add(int fd);
    // Once it returns, `fd` is no longer written to and may be closed.
    void remove(int fd);
    void ring();

private:
    std::mutex mutex_;
    std::vector<int> fds_;
};

struct Seat {
    std::string person;
    std::string device;
    std::optional<std::string> address;
    std::uint32_t connections = 0;
};
using SeatKey = std::pair<std::int64_t, std::int64_t>;  // person id, device id

class GreetingWatch;

// The state every thread of one server shares; lives as long as its last holder.
struct Shared {
    Shared(HostIdentity identity, std::string server_name, std::chrono::milliseconds handshake_timeout,
           SharedEngine engine, TlsContext tls, engine::Counter news, Options options);
    ~Shared();
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    HostIdentity identity;
    std::string server_name;
    std::chrono::milliseconds handshake_timeout;
    SharedEngine engine;
    TlsContext tls;
    engine::Counter news;
    Options options;

    std::mutex pairing_mutex;
    std::optional<pairing::PairingSession> pairing;  // under pairing_mutex
    SignInThrottle throttle;
    std::mutex seats_mutex;
    std::map<SeatKey, Seat> seats;  // under seats_mutex
    std::atomic<bool> stop{false};
    std::shared_ptr<Bells> bells = std::make_shared<Bells>();
    // The engine listener ringing the bells; 0 once removed.
    std::atomic<std::uint64_t> listener{0};
    // Ends greetings that overrun their budget, and all of them at shutdown.
    std::unique_ptr<GreetingWatch> watch;

    const clock::Clock& clock() const { return *options.clock; }
    // The office book's name, or this computer's name when the office has none.
    std::string office_name() const;
    // Under pairing_mutex: a window is open, not over 300 seconds old, attempts left.
    bool pairing_open_locked() const;
    // Removes the engine listener; harmless twice.
    void stop_listening();
};

// One signed-in connection's share of its seat; gives it back when dropped, and
// releases the person's holds and check-outs when it was their last seat.
class SeatGuard {
public:
    SeatGuard(std::shared_ptr<Shared> shared, SeatKey key) : shared_(std::move(shared)), key_(key) {}
    ~SeatGuard();
    SeatGuard(SeatGuard&& other) noexcept;
    SeatGuard& operator=(SeatGuard&&) = delete;
    SeatGuard(const SeatGuard&) = delete;

    // Removes the seat now whatever its connection count; nothing is released.
    void vacate();
    const SeatKey& key() const { return key_; }

private:
    std::shared_ptr<Shared> shared_;
    SeatKey key_;
    bool vacated_ = false;
};

// What a successful sign-in hands to the connection loop.
struct Signed {
    Actor actor;
    std::string created;  // the person's record at sign-in, to tell a replaced account
    SeatGuard seat;
    std::int64_t device_id = 0;
};

// The fields a LAN advertisement of this host carries, in the order it takes them.
struct Announcement {
    std::string instance;
    std::uint16_t port = 0;
    std::string office;
    std::string server;
    std::string fingerprint;
};

class ServerHandle;

class Server {
public:
    // Loads or makes the host identity in the engine's office folder, builds the TLS
    // configuration, then binds the first resolved address of host:port (port 0: the
    // system picks). Identity or TLS failures come back unchanged with nothing bound;
    // a bind failure is NetError::Io with the system's error (e.g. address in use).
    static std::expected<Server, NetError> bind(std::string_view host, std::uint16_t port, SharedEngine engine,
                                                std::string server_name,
                                                std::chrono::milliseconds handshake_timeout = kHandshakeTimeout,
                                                Options options = {});

    Server(Server&&) noexcept;
    Server& operator=(Server&&) noexcept;
    ~Server();

    std::uint16_t port() const { return port_; }
    const std::string& host() const { return host_; }  // bound IP address as text
    const std::shared_ptr<Shared>& shared() const { return shared_; }

    // Starts the accept thread, which owns the server from then on. When the thread
    // cannot be started the handle comes back already stopped (accepting() false).
    static ServerHandle spawn(Server server);

    // The accept loop: one detached thread per connection until `accepting` is cleared
    // (shutdown wakes it). Transient accept failures pause and go on; any other ends
    // the loop with NetError::Io.
    std::expected<void, NetError> serve();

private:
    Server() = default;
    friend class ServerHandle;

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<std::atomic<bool>> accepting_;
    int listener_ = -1;
    std::shared_ptr<int> wake_;  // eventfd: shutdown makes it readable
    std::string host_;
    std::uint16_t port_ = 0;
};

class ServerHandle {
public:
    ServerHandle(ServerHandle&&) noexcept;
    ServerHandle& operator=(ServerHandle&&) = delete;
    ServerHandle(const ServerHandle&) = delete;
    // Shuts down and waits for the accept thread; the port is free again after it.
    ~ServerHandle();

    std::uint16_t port() const { return port_; }
    const std::string& host() const { return host_; }
    const std::string& fingerprint() const { return shared_->identity.fingerprint; }
    const std::shared_ptr<Shared>& shared() const { return shared_; }
    // False once shut down, or when the accept thread could not be started.
    bool accepting() const { return accepting_ && accepting_->load(); }

    // Opens (or replaces) the pairing window: a new code, 3 attempts, 300 seconds.
    // Returns the code as shown, "ABCD-EFGH". Refused (empty) once shut down.
    std::string begin_pairing();
    void cancel_pairing();
    // Time left in the window; nothing when none is open, it ran out, or no attempts remain.
    std::optional<std::chrono::milliseconds> pairing_open_for() const;
    // Signed-in computers by person, then device, in byte order.
    std::vector<ConnectedDesk> connected() const;

    // The advertisement's fields for `instance` (the caller passes this computer's name).
    Announcement announcement(std::string instance) const;
    // Calls publish(instance, port, office, server, fingerprint) and returns its result,
    // e.g. handle.publish(name, &discovery::Advertisement::publish).
    template <class Publish>
    auto publish(std::string instance, Publish&& publish) const {
        Announcement a = announcement(std::move(instance));
        return std::invoke(std::forward<Publish>(publish), a.instance, a.port, a.office, a.server, a.fingerprint);
    }

    // Stops taking connections and wakes the accept loop; connection loops end at their
    // next look at the stop flag, greetings at once. The pairing window is emptied.
    // Returns at once; harmless twice.
    void shutdown();
    // shutdown(), then waits for the accept thread (the listener is closed after it).
    void join();

private:
    friend class Server;
    ServerHandle() = default;

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<std::atomic<bool>> accepting_;
    std::shared_ptr<int> wake_;  // the eventfd, closed when the last holder goes
    std::thread accept_thread_;
    std::string host_;
    std::uint16_t port_ = 0;
};

}  // namespace brevane::share::server
