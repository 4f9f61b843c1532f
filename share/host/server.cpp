/*
 * Listens for desks, gives each admitted connection a thread of its own and keeps the state those
 * threads share. Server::bind() prepares the identity, TLS and listening socket, serve() runs the
 * accept loop, and spawn() moves that loop to a thread controlled through a ServerHandle.
 * Connections, handle and loop meet in Shared, where the seats, the pairing session and the bells
 * each have their own mutex; where the engine's mutex is held together with the seats' one, it is
 * taken first. Stopping works by flags that are set before the sleeping threads are woken.
 */
#include "share/host/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>

#include "share/host/connection.hpp"
#include "share/host/credentials.hpp"
#include "share/host/greeting_watch.hpp"

namespace brevane::share::server {

namespace {

NetError errno_error(int code, std::string detail = {}) {
    return NetError::io(std::error_code(code, std::generic_category()), std::move(detail));
}

// Closes the descriptor when the last copy is dropped. The server and its handle share the wake
// descriptor this way, so the handle can still write to it after the accept thread has ended.
std::shared_ptr<int> owned_fd(int fd) {
    return std::shared_ptr<int>(new int(fd), [](int* p) {
        if (*p >= 0) ::close(*p);
        delete p;
    });
}

// The buffer has room for the longest IPv6 text and so for IPv4 too. It starts zeroed, so an
// address of another family gives an empty string.
std::string ip_text(const sockaddr_storage& ss) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    } else if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        ::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    }
    return buf;
}

// Ports are kept in network byte order inside the address and need ntohs to become ordinary
// numbers.
std::uint16_t port_of(const sockaddr_storage& ss) {
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

// Failures of one pending connection or of a momentary shortage: hosting goes on.
bool transient_accept_error(int e) {
    // Linux also reports network errors already pending on the new connection through accept,
    // which is why codes such as EHOSTUNREACH appear here. What is not listed ends serve() with an
    // error, apart from EAGAIN, which serve() handles itself.
    switch (e) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

// Waits on the wake descriptor for up to `ms`; true when woken.
bool wait_wake(int wake, int ms) {
    // Only looks at the descriptor and does not read it, so a wake stays visible to the poll in
    // serve(). A timeout and an interrupted poll both give false.
    pollfd p{wake, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

}  // namespace

// --- connected desks ---

json::Value ConnectedDesk::to_json() const {
    return json::object(
        {{"person", person}, {"device", device}, {"address", address ? json::Value(*address) : json::Value(nullptr)}});
}

json::Value to_json(const std::vector<ConnectedDesk>& desks) {
    json::Array a;
    a.reserve(desks.size());
    for (const auto& d : desks) a.push_back(d.to_json());
    return json::Value(std::move(a));
}

// --- shared state ---

Shared::Shared(HostIdentity identity_, std::string server_name_, std::chrono::milliseconds handshake_timeout_,
               SharedEngine engine_, TlsContext tls_, engine::Counter news_, Options options_)
    : identity(std::move(identity_)),
      server_name(std::move(server_name_)),
      handshake_timeout(handshake_timeout_),
      engine(std::move(engine_)),
      tls(std::move(tls_)),
      news(std::move(news_)),
      options(options_),
      throttle(*options.clock),
      watch(std::make_unique<GreetingWatch>()) {}

Shared::~Shared() { stop_listening(); }

// The exchange lets exactly one caller see the id, so shutdown() and the destructor can both come
// here and the listener is removed once. Zero means none is registered.
void Shared::stop_listening() {
    if (const std::uint64_t id = listener.exchange(0); id != 0) engine->remove_listener(id);
}

// --- bells ---

void Bells::add(int fd) {
    std::lock_guard lock(mutex_);
    fds_.push_back(fd);
}

// Once this returns, ring() no longer writes to the descriptor, because both hold the mutex.
// Remove a descriptor before closing it, or a later ring could reach whatever has taken over its
// number.
void Bells::remove(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(fds_, fd);
}

void Bells::ring() {
    const std::uint64_t one = 1;
    std::lock_guard lock(mutex_);
    // Non-blocking descriptors: a full counter already means "rung".
    for (const int fd : fds_) (void)!::write(fd, &one, sizeof one);
}

std::string Shared::office_name() const {
    // Held until the result has been copied, because name refers to a string inside the book.
    std::lock_guard lock(engine->mutex());
    const std::string& name = engine->office().book().name;
    return name.empty() ? engine->host_name() : name;
}

// The caller must already hold pairing_mutex, as pairing_open_for() does.
bool Shared::pairing_open_locked() const { return pairing && pairing->usable(clock()); }

// --- seats ---

SeatGuard::SeatGuard(SeatGuard&& other) noexcept
    : shared_(std::move(other.shared_)), key_(other.key_), vacated_(other.vacated_) {
    // The moved-from guard must not give up the seat as well, or one connection would be counted
    // off twice.
    other.vacated_ = true;
}

SeatGuard::~SeatGuard() {
    if (!shared_ || vacated_) return;
    // The engine first and then the seats, both held from the decision to the release:
    // a new sign-in of the same person takes its seat either before (and then nothing is
    // released) or after, and its check-outs need the engine, so none made in between
    // can be released by this leaving.
    std::lock_guard engine_lock(shared_->engine->mutex());
    std::lock_guard lock(shared_->seats_mutex);
    auto it = shared_->seats.find(key_);
    if (it == shared_->seats.end()) return;
    // Connections with the same key share one seat. With two open, the first to leave lowers the
    // count to 1 and returns, and only the second frees the seat.
    if (it->second.connections > 0) --it->second.connections;
    if (it->second.connections > 0) return;
    shared_->seats.erase(it);
    // The first half of the key is the person. Someone still connected from another computer keeps
    // their check-outs, so leases are released only with the last seat.
    const bool last_of_person = std::none_of(shared_->seats.begin(), shared_->seats.end(),
                                             [&](const auto& s) { return s.first.first == key_.first; });
    if (!last_of_person) return;
    // The callback runs with the engine's mutex and the seats' mutex held, and before the leases
    // are released.
    if (shared_->options.on_person_left) shared_->options.on_person_left(key_.first);
    shared_->engine->release_leases_of(key_.first);
}

void SeatGuard::vacate() {
    if (!shared_ || vacated_) return;
    // Set first so the destructor does nothing later. The whole seat goes at once, whatever its
    // connection count, and leases are not released here.
    vacated_ = true;
    std::lock_guard lock(shared_->seats_mutex);
    shared_->seats.erase(key_);
}

// --- the server ---

Server::Server(Server&& other) noexcept
    : shared_(std::move(other.shared_)),
      accepting_(std::move(other.accepting_)),
      listener_(std::exchange(other.listener_, -1)),
      wake_(std::move(other.wake_)),
      host_(std::move(other.host_)),
      port_(other.port_) {}

Server& Server::operator=(Server&& other) noexcept {
    if (this != &other) {
        // The socket held so far would leak if its number were simply overwritten; the source is
        // left with -1, so its destructor closes nothing.
        if (listener_ >= 0) ::close(listener_);
        shared_ = std::move(other.shared_);
        accepting_ = std::move(other.accepting_);
        listener_ = std::exchange(other.listener_, -1);
        wake_ = std::move(other.wake_);
        host_ = std::move(other.host_);
        port_ = other.port_;
    }
    return *this;
}

Server::~Server() {
    if (listener_ >= 0) ::close(listener_);
}

// Returns a server that is already listening, though nothing is accepted until serve() runs. Each
// failure after the socket exists closes it by hand, since no Server owns it yet.
std::expected<Server, NetError> Server::bind(std::string_view host, std::uint16_t port, SharedEngine engine,
                                             std::string server_name, std::chrono::milliseconds handshake_timeout,
                                             Options options) {
    tls::install_crypto_provider();
    std::filesystem::path office_dir;
    engine::Counter news;
    {
        // The engine is locked only while these two values are copied, so loading or creating the
        // identity does not hold up its other users.
        std::lock_guard lock(engine->mutex());
        office_dir = engine->office_dir();
        news = engine->news();
    }
    auto identity = HostIdentity::load_or_create(office_dir);
    if (!identity) return std::unexpected(identity.error());
    auto config = tls::server_config(*identity);
    if (!config) return std::unexpected(config.error());

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    const std::string host_text(host);
    const std::string port_text = std::to_string(port);
    addrinfo* found = nullptr;
    // An empty host is passed as null, which together with AI_PASSIVE means every local interface.
    if (int rc = ::getaddrinfo(host_text.empty() ? nullptr : host_text.c_str(), port_text.c_str(), &hints, &found);
        rc != 0) {
        // errno carries a meaning only for EAI_SYSTEM; other resolver failures get a general code,
        // and their text goes into the detail.
        const int code = rc == EAI_SYSTEM ? errno : EADDRNOTAVAIL;
        return std::unexpected(errno_error(code, std::string("could not resolve the address: ") + ::gai_strerror(rc)));
    }
    int listener = -1;
    int last_error = EADDRNOTAVAIL;
    // Takes the first address that can be both bound and listened on. If none can, the error of
    // the last one tried is reported.
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        // Non-blocking because a connection reported by poll can vanish before accept4 is called,
        // and a blocking accept would then hang past a shutdown.
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
            last_error = errno;
            ::close(fd);
            continue;
        }
        listener = fd;
        break;
    }
    ::freeaddrinfo(found);
    if (listener < 0) return std::unexpected(errno_error(last_error));

    // Asks the socket for its real address: with port 0 the system has picked one, and port_ must
    // hold that number.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        const int e = errno;
        ::close(listener);
        return std::unexpected(errno_error(e));
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int e = errno;
        ::close(listener);
        return std::unexpected(errno_error(e));
    }

    Server s;
    s.shared_ = std::make_shared<Shared>(std::move(*identity), std::move(server_name), handshake_timeout,
                                         std::move(engine), std::move(*config), std::move(news), options);
    // The callback captures the bells alone. Shared holds the engine, so a callback that held
    // Shared in turn would keep it alive and its destructor would never remove the listener.
    s.shared_->listener.store(s.shared_->engine->add_listener([bells = s.shared_->bells] { bells->ring(); }));
    s.accepting_ = std::make_shared<std::atomic<bool>>(true);
    s.listener_ = listener;
    s.wake_ = owned_fd(wake);
    s.host_ = ip_text(ss);
    s.port_ = port_of(ss);
    return s;
}

// Returns without an error when asked to stop, and with one when the listener itself fails or no
// thread can be started.
std::expected<void, NetError> Server::serve() {
    const int wake = *wake_;
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake, POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        // Comes before the result of poll is judged, so a stop is reported as success whatever
        // poll returned.
        if (!accepting_->load()) return {};
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(errno));
        }
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return std::unexpected(errno_error(EBADF));
            continue;
        }
        sockaddr_storage peer{};
        socklen_t peer_len = sizeof peer;
        // On Linux the accepted socket does not inherit the listener's non-blocking mode, so it
        // starts out blocking.
        const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
        // A stop may have come between poll and accept; a connection taken in that gap is closed
        // without being served.
        if (!accepting_->load()) {
            if (fd >= 0) ::close(fd);
            return {};
        }
        if (fd < 0) {
            const int e = errno;
            if (e == EAGAIN || e == EWOULDBLOCK) continue;
            if (transient_accept_error(e)) {
                // During a shortage the connection can stay in the queue, and poll would return at
                // once again and again. The pause keeps the loop from spinning, and a shutdown
                // cuts it short.
                wait_wake(wake, static_cast<int>(shared_->options.accept_backoff.count()));
                continue;
            }
            return std::unexpected(errno_error(e));
        }
        const auto& o = shared_->options;
        // The limits on greetings, in total and per source address, are applied here, so a flood
        // of connections does not become a flood of threads.
        auto ticket = shared_->watch->enter(fd, ip_text(peer), std::chrono::steady_clock::now(),
                                            {o.first_byte_budget, shared_->handshake_timeout},
                                            {o.greeting_limit, o.greetings_per_source});
        if (!ticket) {
            // Every slot is in sign-in (or shutting down): no thread for this one.
            ::close(fd);
            continue;
        }
        try {
            // The thread is detached, so it holds its own reference to the shared state and owns
            // the ticket. An exception that left it would end the whole process, hence the catch
            // inside.
            std::thread([shared = shared_, fd, t = std::move(*ticket)]() mutable {
                // `shared` is let go only after the line is written, so a holder of the
                // handle can tell when every connection has finished.
                try {
                    auto ended = handle(fd, shared, std::move(t));
                    if (!ended) std::fprintf(stderr, "brevane: connection ended: %s\n", ended.error().text().c_str());
                } catch (const std::exception& e) {
                    // A failure of this connection's work (the random source, memory): only it ends.
                    std::fprintf(stderr, "brevane: connection ended: %s\n", e.what());
                }
            }).detach();
        } catch (const std::system_error& e) {
            // The lambda (and the ticket in it) is gone; the socket is still ours.
            ::close(fd);
            return std::unexpected(NetError::io(e.code()));
        }
    }
}

ServerHandle Server::spawn(Server server) {
    // These are copied before the server is moved into the thread, after which its own members are
    // empty.
    ServerHandle h;
    h.shared_ = server.shared_;
    h.accepting_ = server.accepting_;
    h.wake_ = server.wake_;
    h.host_ = server.host_;
    h.port_ = server.port_;
    try {
        h.accept_thread_ = std::thread([s = std::move(server)]() mutable {
            (void)s.serve();
            // The listener closes here, before the handle's join returns.
            Server gone = std::move(s);
        });
    } catch (const std::system_error&) {
        // No thread: the server (and its listener) is gone with the lambda.
        h.accepting_->store(false);
        // The caller still gets a usable handle, but one that is already stopped: begin_pairing()
        // returns an empty code and join() has no thread to wait for.
        h.shared_->stop.store(true);
    }
    return h;
}

// --- the handle ---

ServerHandle::ServerHandle(ServerHandle&& other) noexcept
    : shared_(std::move(other.shared_)),
      accepting_(std::move(other.accepting_)),
      wake_(std::move(other.wake_)),
      accept_thread_(std::move(other.accept_thread_)),
      host_(std::move(other.host_)),
      port_(other.port_) {}

ServerHandle::~ServerHandle() {
    // A moved-from handle has no shared state and nothing left to stop.
    if (shared_) join();
}

std::string ServerHandle::begin_pairing() {
    std::string code = auth::generate_pairing_code();
    auto session = pairing::PairingSession::open(code, shared_->clock());
    std::lock_guard lock(shared_->pairing_mutex);
    // Checked under the lock, because shutdown() sets the flag first and clears the pairing under
    // this same lock. Whichever side gets the lock first, no pairing stays open after a shutdown;
    // the empty string says that none was started.
    if (shared_->stop.load()) return {};
    // Replaces a pairing still open, so the earlier code stops working and the new one starts with
    // all its attempts.
    shared_->pairing = std::move(session);
    return code;
}

void ServerHandle::cancel_pairing() {
    std::lock_guard lock(shared_->pairing_mutex);
    shared_->pairing.reset();
}

std::optional<std::chrono::milliseconds> ServerHandle::pairing_open_for() const {
    std::lock_guard lock(shared_->pairing_mutex);
    if (!shared_->pairing_open_locked()) return std::nullopt;
    const auto elapsed = shared_->clock().steady() - shared_->pairing->started;
    // After 100 seconds of the 300-second window this gives 200000 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pairing::kWindow - elapsed);
    // The clock is read once for the check and once for the subtraction; if the window ends in
    // between, the remainder is raised to zero instead of going negative.
    return std::max(left, std::chrono::milliseconds(0));
}

std::vector<ConnectedDesk> ServerHandle::connected() const {
    std::lock_guard lock(shared_->seats_mutex);
    std::vector<ConnectedDesk> out;
    out.reserve(shared_->seats.size());
    for (const auto& [key, seat] : shared_->seats) out.push_back({seat.person, seat.device, seat.address});
    // Seats are stored in the order of their keys, which need not be the order of the names shown,
    // so the list is sorted by person and then by computer.
    std::stable_sort(out.begin(), out.end(), [](const ConnectedDesk& a, const ConnectedDesk& b) {
        if (a.person != b.person) return a.person < b.person;
        return a.device < b.device;
    });
    return out;
}

Announcement ServerHandle::announcement(std::string instance) const {
    return Announcement{std::move(instance), port_, shared_->office_name(), shared_->server_name,
                        shared_->identity.fingerprint};
}

void ServerHandle::shutdown() {
    if (!shared_) return;
    // Both flags are set before anything is woken, so a thread that wakes finds them already
    // changed. Calling this a second time finds nothing more to stop.
    accepting_->store(false);
    shared_->stop.store(true);
    const std::uint64_t one = 1;
    (void)!::write(*wake_, &one, sizeof one);
    shared_->stop_listening();
    // Signed-in connections look at the stop flag now rather than at their next deadline.
    shared_->bells->ring();
    // Greetings first: a pairing answer stuck in its write holds the pairing lock.
    shared_->watch->close_all();
    // Taken only after the greetings are closed, since a thread stuck in a pairing answer would
    // otherwise keep this lock and block the shutdown.
    std::lock_guard lock(shared_->pairing_mutex);
    shared_->pairing.reset();
}

void ServerHandle::join() {
    shutdown();
    // Waits for the accept thread alone; connection threads are detached and may still be
    // finishing. After a first join, or when no thread was started, it is not joinable and the
    // call returns at once.
    if (accept_thread_.joinable()) accept_thread_.join();
}

}  // namespace brevane::share::server
