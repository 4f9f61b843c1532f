/*
 * Runs commands either on this computer's own office engine or, while the desk slot is filled, on
 * the paired host it is connected to. The engine is made on first use and the paired list is read
 * on first use; both then stay in memory. Two detached threads tell the window of changes: the
 * host watch for the local engine and the pump for a connection, which retires when the generation
 * counter moves on. Where locks nest, served_mutex_ comes before engine_mutex_ and the desk's
 * mutex, and paired_change_mutex_ before paired_mutex_; keep that order.
 */
#include "src/sharing/sharing.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"
#include "share/host/identity.hpp"
#include "share/host/office.hpp"
#include "share/protocol/boundary.hpp"
#include "src/shell/command.hpp"
#include "src/sharing/served.hpp"

namespace brevane::sharing {

using share::NetError;
using share::engine::Engine;
namespace client = share::client;
namespace discovery = share::discovery;

// The arguments come key first, while Failure is filled message first, then key, then its empty
// parameters; the swap here is intended.
Failure keyed(std::string key, std::string message) { return Failure{std::move(message), std::move(key), {}}; }

std::string computer_name() {
    // The buffer starts zeroed and its last byte is never offered to gethostname, so the name is
    // terminated even when it was cut short. A failed call or an empty name gives the fixed text
    // instead.
    char buf[256] = {};
    std::string name;
    if (::gethostname(buf, sizeof buf - 1) == 0) name = text::lossy_utf8(std::string_view(buf));
    return name.empty() ? std::string("This computer") : name;
}

// The link's mutex is held through the call on events. Once shutdown() or attach() has changed the
// pointer under the same mutex, no thread can still be using the old one. Without a listener the
// event is dropped, not queued.
void Link::emit(std::string_view event, const json::Value& payload) {
    std::lock_guard lock(mutex);
    if (stopping || !events) return;
    events->emit(event, payload);
}

namespace {

bool stopped(const std::shared_ptr<Link>& link) {
    std::lock_guard lock(link->mutex);
    return link->stopping;
}

// Builds the system's socket address from a discovered one. The address bytes are copied
// unchanged, so they have to be in network order already, while the port is turned by htons: 8080
// is 0x1F90 and is stored as the bytes 1F 90.
client::SocketAddr to_sockaddr(const discovery::SocketAddress& a) {
    client::SocketAddr out;
    if (!a.ip.v6) {
        auto* in = reinterpret_cast<sockaddr_in*>(&out.storage);
        in->sin_family = AF_INET;
        std::memcpy(&in->sin_addr, a.ip.bytes.data(), 4);
        in->sin_port = htons(a.port);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
        in6->sin6_family = AF_INET6;
        std::memcpy(&in6->sin6_addr, a.ip.bytes.data(), 16);
        in6->sin6_port = htons(a.port);
        // A link-local IPv6 address means nothing without its interface, so the scope has to
        // travel with it.
        in6->sin6_scope_id = a.scope_id;
    }
    return out;
}

std::vector<client::SocketAddr> to_sockaddrs(const std::vector<discovery::SocketAddress>& list) {
    std::vector<client::SocketAddr> out;
    for (const auto& a : list) out.push_back(to_sockaddr(a));
    return out;
}

KnownHost known_of(const PairedHost& p) { return KnownHost{p.office, p.server, p.fingerprint, p.address}; }

Failure office_failure(const share::office::OfficeError& e) { return e.to_failure(); }

}  // namespace

// "<name>.broken", else "<name>.broken-2", "-3" …: never over an earlier kept copy. Private,
// as the file was.
std::optional<fs::path> keep_aside(const fs::path& p) {
    // For paired.json the names tried are paired.json.broken, then paired.json.broken-2, and so on
    // up to -999. With all of them taken the file stays where it is and the result is empty.
    for (int n = 1; n < 1000; ++n) {
        fs::path aside = p;
        aside += n == 1 ? std::string(".broken") : ".broken-" + std::to_string(n);
        // RENAME_NOREPLACE makes the check for an existing copy and the move one step, so a copy
        // made by another process in between cannot be overwritten.
        if (::renameat2(AT_FDCWD, p.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            ::chmod(aside.c_str(), 0600);
            return aside;
        }
        // Just a taken name is worth another try. With any other error, such as a missing file, a
        // new number would not help.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

// --- the record, the engine and local execution

Sharing::Sharing(const fs::path& data_folder, Options options)
    : office_dir_(data_folder / "office"), paired_path_(data_folder / "share" / "paired.json"),
      options_(std::move(options)) {}

Sharing::~Sharing() { shutdown(); }

// The pointer is not owned: the listener has to live until shutdown() or until another attach
// replaces it. Attach before the first call of engine(), which starts the host watch just once and
// only if a listener is there.
void Sharing::attach(shell::Events* events) {
    std::lock_guard lock(link_->mutex);
    link_->events = events;
}

// Events are cut off first, so nothing that ends below is announced to a window that is closing.
// The destructor calls this too; a second run finds no server and no desk and does no harm.
void Sharing::shutdown() {
    {
        std::lock_guard lock(link_->mutex);
        link_->stopping = true;
        link_->events = nullptr;
    }
    stop();
    // The pump retires; a command still waiting on a host keeps the desk until it returns.
    generation_->fetch_add(1);
    // A request holds this mutex for its whole exchange with the host, so waiting for it here
    // could hold up the closing window. If the lock is taken, the desk is left alone.
    std::unique_lock lock(desk_->mutex, std::try_to_lock);
    if (lock.owns_lock()) desk_->desk.reset();
}

// Makes the engine on the first call and hands out the same one afterwards. A failure is not
// remembered: the next call tries again, which is how a book moved aside by start_afresh() takes
// effect without a restart.
Result<std::shared_ptr<Engine>> Sharing::engine() {
    std::lock_guard lock(engine_mutex_);
    if (engine_) return engine_;
    std::string name = computer_name();
    std::error_code ec;
    fs::create_directories(office_dir_, ec);
    if (ec) return std::unexpected(office_failure({share::office::OfficeError::Io{ec.message()}}));
    auto made = Engine::create(office_dir_, std::move(name), options_.engine);
    if (!made) {
        // A book that cannot be parsed gets a key of its own, with the file's path among the
        // parameters; other office errors keep their general form.
        if (const auto* damaged = std::get_if<share::office::OfficeError::Json>(&made.error().error)) {
            // Said as what it is, with the way out (share_start_afresh) in the window.
            const std::string file = (office_dir_ / "office.json").string();
            Failure f = keyed("share.err.officeDamaged", "the office file is damaged: " + damaged->text);
            f.params.emplace_back("detail", json::Value(f.message));
            f.params.emplace_back("file", json::Value(file));
            return std::unexpected(std::move(f));
        }
        return std::unexpected(office_failure(made.error()));
    }
    engine_ = std::shared_ptr<Engine>(std::move(*made));
    bool watch = false;
    {
        std::lock_guard app(link_->mutex);
        watch = link_->events != nullptr && !link_->stopping;
    }
    // Reached once, in the call that made the engine, so there is never a second watch for it.
    if (watch) spawn_host_watch(link_, engine_, desk_, options_.watch_tick);
    return engine_;
}

// With a desk the command goes to the host, and the desk's mutex is held until the reply, so
// requests on one connection follow one another. Without a desk it runs on the local engine as the
// host's own actor, under the engine's mutex.
Result<share::Response> Sharing::execute(share::Command command) {
    {
        std::unique_lock lock(desk_->mutex);
        if (desk_->desk) {
            // Remembered so that a push read along with the reply can be noticed. The pump would
            // not see it on the socket any more, so ring() wakes it to compare the counters; with
            // high at 7 before and 9 after, the pump is woken and announces 9.
            const std::uint64_t high = desk_->desk->client.high();
            auto r = desk_->desk->client.execute(std::move(command));
            if (desk_->desk->client.high() != high || desk_->desk->client.readable()) desk_->ring();
            if (!r) {
                // The host revoked this computer or removed the person: the session is over,
                // and the window is told why rather than left showing a sign-in that is gone.
                const std::string& key = r.error().said.key();
                if (key == "share.denied.deviceRevoked" || key == "share.denied.accountGone") {
                    // Raised before the desk goes, so the pump retires silently and the window
                    // gets one share-lost, the one with the reason.
                    generation_->fetch_add(1);
                    desk_->desk.reset();
                    // The event is sent without the desk's lock, so other commands and the pump
                    // are not held up by the window.
                    lock.unlock();
                    link_->emit("share-lost",
                                json::object({{"reason", json::Value(key == "share.denied.deviceRevoked"
                                                                         ? "revoked"
                                                                         : "removed")}}));
                }
                return std::unexpected(Failure::from(std::move(r.error())));
            }
            // A whoami answer carries the current name and role, which may have changed since
            // signing in; the copy that status() shows is brought up to date.
            if (auto* who = std::get_if<share::answer::Whoami>(&*r)) {
                desk_->desk->session.signed_in_as = who->actor.display_name;
                desk_->desk->session.role = who->actor.role;
            }
            return std::move(*r);
        }
    }
    auto e = engine();
    if (!e) return std::unexpected(e.error());
    std::lock_guard lock((*e)->mutex());
    auto r = (*e)->execute((*e)->host_actor(), std::move(command));
    if (!r) return std::unexpected(Failure::from(std::move(r.error())));
    return std::move(*r);
}

void Sharing::spawn_host_watch(std::shared_ptr<Link> link, std::shared_ptr<Engine> engine,
                               std::shared_ptr<DeskSlot> desk, std::chrono::milliseconds tick) {
    // The starting value is read here, not on the new thread, so a change made before the
    // thread first runs is still announced.
    // The counter handle is fixed at the engine's creation: no lock is needed to take it.
    const share::engine::Counter counter = engine->news();
    // Counter and start value are captured by value. The thread owns shares of the link, engine
    // and desk slot and never touches the Sharing object, so it may outlive it; it ends at the
    // first look after the link is stopping.
    const std::uint64_t start = counter->load(std::memory_order_acquire);
    std::thread([link = std::move(link), engine = std::move(engine), desk = std::move(desk), counter, start, tick] {
        std::uint64_t last = start;
        // The counter is read often, so this window's own page sees a desk's change within a
        // frame or two; the library folder is rescanned every three ticks.
        const auto poll = std::min(tick, std::chrono::milliseconds(20));
        auto rescan_at = std::chrono::steady_clock::now() + 3 * tick;
        for (;;) {
            std::this_thread::sleep_for(poll);
            if (stopped(link)) return;
            if (std::chrono::steady_clock::now() >= rescan_at) {
                rescan_at += 3 * tick;
                std::lock_guard lock(engine->mutex());
                // The engine's mutex is taken for the rescan alone. The counter below is read
                // after it, so a change the rescan counted is announced in the same round.
                engine->rescan_library();
            }
            const std::uint64_t now = counter->load(std::memory_order_acquire);
            if (now > last) {
                bool joined = false;
                {
                    std::lock_guard lock(desk->mutex);
                    joined = desk->desk.has_value();
                }
                // A rise while this window works on another host is never announced.
                if (!joined) link->emit("share-news", json::Value(now));
            }
            // Moved on even when nothing was announced: rises during a connection are used up and
            // do not come out in a burst after disconnecting.
            last = now;
        }
    }).detach();
}

// --- status

Result<ShareStatus> Sharing::status() {
    // Comes first because a damaged office must be reported as a failure, not as an empty office.
    auto e = engine();
    if (!e) return std::unexpected(e.error());
    ShareStatus s;
    {
        std::lock_guard lock((*e)->mutex());
        auto& office = (*e)->office();
        s.office.name = office.book().name;
        s.office.server = (*e)->host_name();
        s.office.people = office.people();
        s.office.devices = office.devices();
        if (auto lib = (*e)->library()) s.office.library = text::lossy_utf8((*lib)->root().string());
    }
    s.hosting = hosting_view();
    s.known_hosts = known_hosts();
    s.set_aside = set_aside();
    {
        std::lock_guard lock(desk_->mutex);
        if (desk_->desk) s.session = desk_->desk->session;
    }
    return s;
}

// --- paired hosts

std::vector<PairedHost> Sharing::paired_hosts() {
    std::lock_guard lock(paired_mutex_);
    if (!paired_) {
        auto text = files::read_all(paired_path_);
        struct stat st {};
        // Unreadable is told from missing by lstat, which also sees a link that leads nowhere.
        // Only when that fails too is the list taken as not yet begun.
        if (!text && ::lstat(paired_path_.c_str(), &st) != 0) {
            paired_.emplace();  // none yet
        } else if (auto list = text ? client::read_paired_hosts(*text)
                                    : std::expected<std::vector<PairedHost>, std::string>(std::unexpected(""));
                   list) {
            paired_ = std::move(*list);
        } else {
            // A file that is there but cannot be used is moved out of the way at once, under a
            // name of its own, and the window is told where; one that cannot be moved is never
            // overwritten.
            paired_.emplace();
            if (auto aside = keep_aside(paired_path_)) paired_aside_ = aside->string();
            else paired_broken_ = true;
        }
    }
    return *paired_;
}

// The paired list is loaded first, since loading is what may move its file aside; otherwise the
// first status would miss that copy.
std::vector<std::pair<std::string, std::string>> Sharing::set_aside() {
    (void)paired_hosts();
    std::vector<std::pair<std::string, std::string>> out;
    {
        std::lock_guard lock(paired_mutex_);
        if (paired_aside_) out.emplace_back("paired_hosts", *paired_aside_);
    }
    std::lock_guard office(engine_mutex_);
    out.insert(out.end(), office_aside_.begin(), office_aside_.end());
    return out;
}

namespace {

// The host's key and certificate are there but cannot be used (as opposed to missing, which
// makes new ones, or unreadable, which is an input/output fault).
bool host_key_damaged(const fs::path& identity) {
    auto cert = files::read_all(identity / "cert.pem");
    auto key = files::read_all(identity / "key.pem");
    if (!cert || !key) return false;
    const bool bad = !share::HostIdentity::from_pem(*cert, *key);
    std::fill(key->begin(), key->end(), '\0');
    return bad;
}

}  // namespace

// Missing or unreadable files give no failure here, so a first start, before there is a key,
// passes this check.
std::optional<Failure> Sharing::damaged_host_key() const {
    const fs::path identity = office_dir_ / "identity";
    if (!host_key_damaged(identity)) return std::nullopt;
    Failure f = keyed("share.err.hostKeyDamaged",
                      "this computer's host key in " + identity.string() + " is damaged and cannot be used");
    f.params.emplace_back("folder", json::Value(identity.string()));
    return f;
}

// Moves aside only what is found to be damaged, so calling it on a healthy office changes nothing.
// Holding served_mutex_ keeps hosting from starting on a key that is being moved.
Result<void> Sharing::start_afresh() {
    std::lock_guard served(served_mutex_);
    // A running host is using its book and key; they are left alone and the call counts as done.
    if (served_) return {};
    std::lock_guard lock(engine_mutex_);
    // An engine in memory means its book could be read when it was made, so the file is examined
    // only without one.
    if (!engine_) {
        const fs::path book = office_dir_ / "office.json";
        auto text = files::read_all(book);
        if (text && !share::office::read_book(*text)) {
            auto aside = keep_aside(book);
            if (!aside) return std::unexpected(keyed("share.err.internal", "the damaged office book could not be moved aside"));
            office_aside_.emplace_back("office_book", aside->string());
        }
    }
    const fs::path identity = office_dir_ / "identity";
    if (host_key_damaged(identity)) {
        // Both go: a certificate without its key is of no use. The key first, so that a
        // failure leaves the pair as it was.
        auto key = keep_aside(identity / "key.pem");
        if (!key) return std::unexpected(keyed("share.err.internal", "the damaged host key could not be moved aside"));
        auto cert = keep_aside(identity / "cert.pem");
        // Recorded even when the certificate could not be moved, since the key has already gone to
        // its new name.
        office_aside_.emplace_back("host_key", key->string());
        if (cert) office_aside_.emplace_back("host_certificate", cert->string());
    }
    return {};
}

std::vector<KnownHost> Sharing::known_hosts() {
    std::vector<KnownHost> out;
    for (const auto& p : paired_hosts()) out.push_back(known_of(p));
    return out;
}

// Callers hold paired_change_mutex_ from reading the list to this call; otherwise two changes at
// once would each start from the same list and the later would undo the earlier.
void Sharing::store_paired(std::vector<PairedHost> list) {
    std::lock_guard lock(paired_mutex_);
    // Moving the unusable file is tried again at each store. If it has vanished in the meantime,
    // ENOENT shows that nothing is left to protect and writing resumes.
    if (paired_broken_) {
        if (keep_aside(paired_path_)) paired_broken_ = false;
        else if (struct stat st {}; ::lstat(paired_path_.c_str(), &st) != 0 && errno == ENOENT) paired_broken_ = false;
    }
    // A broken file that could not be moved aside is left alone; the list lives in memory.
    if (!paired_broken_) {
        std::error_code ec;
        fs::create_directories(paired_path_.parent_path(), ec);
        files::WriteOptions o;
        o.private_file = true;
        o.flush = true;
        // A failed write is no failure of the change: the list stands until the process ends.
        (void)files::write_atomic(paired_path_, client::write_paired_hosts(list), o);
    }
    // Last, because the write above still needs the list that is moved from here.
    paired_ = std::move(list);
}

// Removes the pairing only: an open connection to that host stays until disconnect(). An unknown
// fingerprint leaves the list as it was, though it is still written.
void Sharing::forget_host(const std::string& fingerprint) {
    std::lock_guard change(paired_change_mutex_);
    auto list = paired_hosts();
    std::erase_if(list, [&](const PairedHost& p) { return p.fingerprint == fingerprint; });
    store_paired(std::move(list));
}

// --- joining a paired host

std::expected<std::vector<discovery::DiscoveredHost>, NetError> Sharing::browse() {
    if (options_.browse) return options_.browse(options_.browse_time);
    return discovery::browse(options_.browse_time);
}

// Signs in to a paired host and puts the connection in the desk slot. The address that worked last
// time is tried first and the network is browsed only if that does not settle it. The slot, the
// generation and the pump are touched only after a successful sign-in, so a failed attempt leaves
// an earlier connection in place.
Result<Session> Sharing::connect(const std::string& fingerprint, const std::string& login,
                                 const std::string& password) {
    {
        std::lock_guard lock(served_mutex_);
        if (served_)
            return std::unexpected(keyed("share.err.hostingHere",
                                         "this computer is hosting the office \u2014 stop sharing before connecting "
                                         "to another"));
        // A count, not a flag, as two joins may overlap. The lock is dropped afterwards, so the
        // long network steps do not block status calls; start() sees the count instead.
        ++joining_;
    }
    // Given back once the desk is in its slot (or the join failed): until then hosting is refused.
    struct Joining {
        Sharing& sharing;
        ~Joining() {
            std::lock_guard lock(sharing.served_mutex_);
            --sharing.joining_;
        }
    } joining{*this};
    if (options_.on_joining) options_.on_joining();
    std::optional<PairedHost> entry;
    for (auto& p : paired_hosts()) {
        if (p.fingerprint == fingerprint) {
            entry = std::move(p);
            break;
        }
    }
    if (!entry)
        return std::unexpected(keyed("share.err.notPaired",
                                     "this computer has not paired with that one \u2014 pair it first, with the code "
                                     "its screen shows"));
    const share::Secret secret(password);
    std::optional<client::Client> joined;
    if (entry->address) {
        // An address that does not parse, or a failure that is no refusal by the host, falls
        // through to browsing. A host may have a new address while its fingerprint stays the same.
        if (auto addr = client::parse_socket_addr(*entry->address)) {
            auto attempt = client::sign_in(std::span<const client::SocketAddr>(&*addr, 1), *entry, login, secret,
                                           options_.timing);
            if (attempt) {
                joined.emplace(std::move(*attempt));
            } else if (auto* no = std::get_if<NetError::Refused>(&attempt.error().error)) {
                const auto& key = no->said.key();
                // The host itself answered: its refusal stands, nothing is browsed.
                if (key != "share.err.noAnswer" && key != "share.err.linkLocal")
                    return std::unexpected(Failure::from(std::move(attempt.error())));
            }
        }
    }
    if (!joined) {
        auto found = browse();
        if (!found) return std::unexpected(Failure::from(std::move(found.error())));
        const discovery::DiscoveredHost* host = nullptr;
        for (const auto& h : *found) {
            // The fingerprint picks the host, not its name, which another computer could share.
            if (h.fingerprint == fingerprint) {
                host = &h;
                break;
            }
        }
        if (!host)
            return std::unexpected(keyed("share.err.hostNotFound",
                                         "that office's host could not be found on the network \u2014 check that it "
                                         "is switched on and sharing"));
        const auto targets = to_sockaddrs(host->socket_addrs());
        auto attempt = client::sign_in(targets, *entry, login, secret, options_.timing);
        if (!attempt) return std::unexpected(Failure::from(std::move(attempt.error())));
        joined.emplace(std::move(*attempt));
    }

    std::optional<std::string> address;
    // The address that really answered is kept in the paired list, so the next connect can go
    // straight to it.
    if (auto peer = joined->peer_addr()) address = peer->text();
    const share::Actor actor = joined->actor();
    Session session{joined->hello().office, joined->hello().server, fingerprint, actor.display_name, actor.role,
                    address};
    if (address) {
        std::lock_guard change(paired_change_mutex_);
        auto list = paired_hosts();
        // If the host was forgotten while the sign-in ran, no entry matches and it is not added
        // back.
        for (auto& p : list) {
            if (p.fingerprint == fingerprint) {
                p.address = address;
                p.office = session.office;
            }
        }
        store_paired(std::move(list));
    }
    // fetch_add gives the value before the addition, so with the counter at 4 this connection gets
    // 5; the pump still holding 4 retires at its next look.
    const std::uint64_t own = generation_->fetch_add(1) + 1;
    {
        std::lock_guard lock(desk_->mutex);
        desk_->desk.reset();
        desk_->desk.emplace(Desk{std::move(*joined), session});
    }
    spawn_pump(link_, desk_, generation_, own);
    return session;
}

void Sharing::disconnect() {
    // Raised before waiting for the lock, so the pump ends without a share-lost: the user asked
    // for this. A request in progress finishes before the desk goes.
    generation_->fetch_add(1);
    std::lock_guard lock(desk_->mutex);
    desk_->desk.reset();
}

// If eventfd fails, wake is -1: ring() does nothing, poll skips negative descriptors, and the pump
// notices absorbed pushes at its next timed look instead.
Sharing::DeskSlot::DeskSlot() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Sharing::DeskSlot::~DeskSlot() {
    if (wake >= 0) ::close(wake);
}

void Sharing::DeskSlot::ring() const {
    const std::uint64_t one = 1;
    // Adds one to the counter, so several rings before the pump wakes are taken in by one read.
    // The descriptor does not block, so the caller, who holds the desk's lock, cannot get stuck
    // here.
    if (wake >= 0) (void)!::write(wake, &one, sizeof one);
}

namespace {

// The longest the pump waits between looks at its generation.
constexpr std::chrono::milliseconds kPumpWait{150};
// How long the pump, holding the desk, may wait for the rest of a push it saw arrive.
constexpr std::chrono::milliseconds kPumpRead{150};

// Waits up to `limit` for the socket or the wake descriptor, neither lock held.
void wait_either(int socket, int wake, std::chrono::milliseconds limit) {
    pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    int n = 0;
    // A signal ends poll early with EINTR and the wait starts over with the full limit.
    do n = ::poll(fds, 2, static_cast<int>(limit.count()));
    while (n < 0 && errno == EINTR);
    // Reading sets the counter back to zero; left unread, it would make every later poll return at
    // once.
    if (wake >= 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t count = 0;
        (void)!::read(wake, &count, sizeof count);
    }
}

}  // namespace

void Sharing::spawn_pump(std::shared_ptr<Link> link, std::shared_ptr<DeskSlot> desk, Generation generation,
                         std::uint64_t own) {
    // Like the host watch, the thread shares ownership of what it uses and does not refer to the
    // Sharing object.
    std::thread([link = std::move(link), desk = std::move(desk), generation = std::move(generation), own] {
        std::optional<std::uint64_t> announced;
        for (;;) {
            // The socket is waited on without the desk's lock, so a request never waits for
            // the pump; the descriptor is only read from under the lock, after the
            // generation says it is still this pump's connection.
            int socket = -1;
            bool ready = false;
            {
                std::lock_guard lock(desk->mutex);
                if (generation->load() != own || !desk->desk) return;
                // Starts from what the client already knows, so news from before this connection
                // is not announced as new.
                if (!announced) announced = desk->desk->client.high();
                socket = desk->desk->client.fd();
                ready = desk->desk->client.readable();
            }
            if (!ready) wait_either(socket, desk->wake, kPumpWait);
            std::expected<std::optional<std::uint64_t>, NetError> news = std::optional<std::uint64_t>();
            std::uint64_t high = 0;
            {
                std::lock_guard lock(desk->mutex);
                if (generation->load() != own || !desk->desk) return;
                // Looked at again under the lock: a request may have read the push meanwhile.
                if (desk->desk->client.readable()) news = desk->desk->client.await_news(kPumpRead);
                high = desk->desk->client.high();
            }
            if (news) {
                // A push a request absorbed is news as much as one read here.
                if (*news || high > *announced) {
                    // With 7 announced and a request having raised high to 9, nothing is read
                    // here, yet 9 is above 7 and is sent. The next round compares with 9 and stays
                    // quiet.
                    announced = std::max(*announced, high);
                    link->emit("share-news", json::Value(high));
                }
            } else {
                {
                    std::lock_guard lock(desk->mutex);
                    // Looked at again under the lock: a newer connection is never removed.
                    if (generation->load() != own) return;
                    desk->desk.reset();
                }
                // The payload is null for a connection that broke; execute() gives a reason when
                // the host ended it.
                link->emit("share-lost", json::Value());
                return;
            }
        }
    }).detach();
}

// --- nearby hosts and pairing

Result<std::vector<share::NearbyHost>> Sharing::nearby() {
    const std::optional<std::string> own = own_fingerprint();
    auto found = browse();
    if (!found) return std::unexpected(Failure::from(std::move(found.error())));
    std::vector<share::NearbyHost> out;
    for (auto& h : *found) {
        if (own && h.fingerprint == *own) continue;
        out.push_back(share::NearbyHost::from(std::move(h)));
    }
    return out;
}

// An entry from an earlier pairing with the same host is handed to the client. The new one
// replaces it by fingerprint and goes to the end of the list, so pairing twice leaves one entry.
Result<KnownHost> Sharing::pair(const share::NearbyHost& host, const std::string& code) {
    const auto targets = to_sockaddrs(host.dial_targets());
    if (targets.empty())
        return std::unexpected(keyed("share.err.noAddress",
                                     "that computer advertised no address this one can reach \u2014 check that both "
                                     "computers are on the same network"));
    std::optional<PairedHost> earlier;
    for (auto& p : paired_hosts()) {
        if (p.fingerprint == host.fingerprint) {
            earlier = std::move(p);
            break;
        }
    }
    auto paired = client::pair_with(targets, code, computer_name(), earlier, options_.timing);
    if (!paired) return std::unexpected(Failure::from(std::move(paired.error())));
    // Taken before the entry is moved into the list below.
    KnownHost known = known_of(*paired);
    {
        std::lock_guard change(paired_change_mutex_);
        // Read again rather than reusing the earlier look, as the list may have changed while the
        // network exchange ran without the lock.
        auto list = paired_hosts();
        std::erase_if(list, [&](const PairedHost& p) { return p.fingerprint == paired->fingerprint; });
        list.push_back(std::move(*paired));
        store_paired(std::move(list));
    }
    return known;
}

// Makes a host record from typed text and pairs as usual. Its fingerprint is not known yet, which
// is why pair() removes the old entry by the fingerprint that came back, not by the one passed in.
Result<KnownHost> Sharing::pair_address(const std::string& address, const std::string& code) {
    std::string target(text::trim(address));
    // Without a colon the default port is added; text that has one is kept as typed, apart from
    // the trimmed spaces.
    if (target.find(':') == std::string::npos) target += ":" + std::to_string(client::kDefaultPort);
    share::NearbyHost host;
    host.instance = target;
    host.address = target;
    host.addresses = client::texts_of(client::resolve(target));
    host.protocol = share::kProtocolVersion;
    return pair(host, code);
}

// --- office administration

namespace {
// Takes the engine as a Result, so callers can pass engine() straight in and its failure comes
// back unchanged. The change runs under the engine's mutex, which is released on return.
template <class F>
Result<void> office_change(Result<std::shared_ptr<Engine>> e, F&& change) {
    if (!e) return std::unexpected(e.error());
    std::lock_guard lock((*e)->mutex());
    auto r = (*e)->with_office(std::forward<F>(change));
    if (!r) return std::unexpected(r.error().to_failure());
    return {};
}
}  // namespace

// Accepts an object by member name or an array of four in the order display_name, role, suspended,
// password. A missing or null member stays unset and update_person() leaves that field alone:
// ["Front desk", null, true, null] changes the name and suspends. An empty string is a value, not
// a missing one.
std::expected<PersonChange, std::string> PersonChange::from_json(const json::Value& v) {
    PersonChange c;
    auto text = [](const json::Value* f, std::optional<std::string>& out) -> std::expected<void, std::string> {
        if (!f || f->is_null()) return {};
        if (!f->is_string()) return std::unexpected(json::fault::invalid_type(json::fault::describe(*f), "a string"));
        out = f->as_string();
        return {};
    };
    auto role = [](const json::Value* f, std::optional<share::Role>& out) -> std::expected<void, std::string> {
        if (!f || f->is_null()) return {};
        auto r = share::boundary::read_optional_role(*f);
        if (!r) return std::unexpected(r.error());
        out = *r;
        return {};
    };
    auto flag = [](const json::Value* f, std::optional<bool>& out) -> std::expected<void, std::string> {
        if (!f || f->is_null()) return {};
        if (!f->is_bool()) return std::unexpected(json::fault::invalid_type(json::fault::describe(*f), "a boolean"));
        out = f->as_bool();
        return {};
    };
    const json::Value *name = nullptr, *r = nullptr, *s = nullptr, *p = nullptr;
    if (v.is_object()) {
        name = v.find("display_name");
        r = v.find("role");
        s = v.find("suspended");
        p = v.find("password");
    } else if (v.is_array()) {
        const auto& a = v.as_array();
        // Three elements give "invalid length 3, expected struct PersonChange with 4 elements";
        // five end in "expected fewer elements in array".
        if (a.size() != 4)
            return std::unexpected("invalid length " + std::to_string(a.size()) + ", expected " +
                                   (a.size() < 4 ? "struct PersonChange with 4 elements" : "fewer elements in array"));
        name = &a[0];
        r = &a[1];
        s = &a[2];
        p = &a[3];
    } else {
        return std::unexpected(json::fault::invalid_type(json::fault::describe(v), "struct PersonChange"));
    }
    if (auto x = text(name, c.display_name); !x) return std::unexpected(x.error());
    if (auto x = role(r, c.role); !x) return std::unexpected(x.error());
    if (auto x = flag(s, c.suspended); !x) return std::unexpected(x.error());
    if (auto x = text(p, c.password); !x) return std::unexpected(x.error());
    return c;
}

Result<void> Sharing::set_library(const std::optional<fs::path>& folder) {
    auto e = engine();
    if (!e) return std::unexpected(e.error());
    std::lock_guard lock((*e)->mutex());
    if (auto r = (*e)->set_library(folder); !r) return std::unexpected(Failure::from(std::move(r.error())));
    return {};
}

Result<void> Sharing::set_office_name(const std::string& name) {
    auto r = office_change(engine(), [&](share::office::Office& o) { return o.set_name(name); });
    if (!r) return r;
    // Runs after the engine's mutex is free and only when the name was accepted. It takes
    // served_mutex_, and does nothing when not hosting.
    renew_advertisement();
    return {};
}

// Does not go through office_change, which would drop the new person's id.
Result<std::int64_t> Sharing::add_person(const std::string& login, const std::string& display_name,
                                         share::Role role, const std::string& password) {
    auto e = engine();
    if (!e) return std::unexpected(e.error());
    std::lock_guard lock((*e)->mutex());
    auto r = (*e)->with_office(
        [&](share::office::Office& o) { return o.add_person(login, display_name, role, share::Secret(password)); });
    if (!r) return std::unexpected(r.error().to_failure());
    return *r;
}

Result<void> Sharing::update_person(std::int64_t id, const PersonChange& change) {
    auto e = engine();
    if (!e) return std::unexpected(e.error());
    std::lock_guard lock((*e)->mutex());
    // The fields are written straight on the office, all under one hold of the engine's mutex, and
    // the change is noted once at the end rather than for each field.
    auto& o = (*e)->office();
    // Each field is its own write; the first refusal ends the change, earlier fields stay.
    if (change.display_name)
        if (auto r = o.set_display_name(id, *change.display_name); !r) return std::unexpected(r.error().to_failure());
    if (change.role)
        if (auto r = o.set_role(id, *change.role); !r) return std::unexpected(r.error().to_failure());
    if (change.suspended)
        if (auto r = o.set_suspended(id, *change.suspended); !r) return std::unexpected(r.error().to_failure());
    if (change.password)
        if (auto r = o.set_password(id, share::Secret(*change.password)); !r)
            return std::unexpected(r.error().to_failure());
    (*e)->note(share::what::OfficeChanged{});
    return {};
}

Result<void> Sharing::remove_person(std::int64_t id) {
    return office_change(engine(), [&](share::office::Office& o) { return o.remove_person(id); });
}

Result<void> Sharing::revoke_device(std::int64_t id) {
    return office_change(engine(), [&](share::office::Office& o) { return o.revoke_device(id); });
}

}  // namespace brevane::sharing
