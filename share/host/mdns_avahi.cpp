// The responder is avahi-daemon, reached over the system bus by its client library. Each
// registration and each browse has its own client connection and poll thread.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "share/host/mdns.hpp"

namespace brevane::share::discovery::mdns {

namespace {

std::string error_text(int code) { return avahi_strerror(code); }

bool is_description_fault(int code) {
    switch (code) {
    case AVAHI_ERR_INVALID_HOST_NAME:
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
    case AVAHI_ERR_INVALID_TTL:
    case AVAHI_ERR_INVALID_RECORD:
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_PORT:
    case AVAHI_ERR_INVALID_KEY:
    case AVAHI_ERR_INVALID_FLAGS:
    case AVAHI_ERR_INVALID_SERVICE_SUBTYPE: return true;
    default: return false;
    }
}

// A client connection with its own poll thread, torn down in the right order: the thread
// is stopped first so no callback runs while the client is freed.
struct Connection {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (poll) avahi_threaded_poll_stop(poll);
        if (client) avahi_client_free(client);
        if (poll) avahi_threaded_poll_free(poll);
    }

    std::expected<void, Fault> open(AvahiClientCallback callback, void* userdata) {
        poll = avahi_threaded_poll_new();
        if (!poll) return std::unexpected(Fault{Fault::Stage::Start, "could not create the poll thread"});
        int error = 0;
        // Without AVAHI_CLIENT_NO_FAIL a missing daemon (or bus) fails here at once.
        client = avahi_client_new(avahi_threaded_poll_get(poll), AvahiClientFlags(0), callback, userdata, &error);
        if (!client) return std::unexpected(Fault{Fault::Stage::Start, error_text(error)});
        return {};
    }

    std::expected<void, Fault> start() {
        if (avahi_threaded_poll_start(poll) < 0)
            return std::unexpected(Fault{Fault::Stage::Start, "could not start the poll thread"});
        return {};
    }
};

class AvahiRegistration final : public Registration {
public:
    explicit AvahiRegistration(ServiceDescription service) : service_(std::move(service)), name_(service_.instance) {}

    std::optional<Fault> fault() const override {
        std::lock_guard lock(fault_mutex_);
        return fault_;
    }

    std::expected<void, Fault> open() {
        if (auto ok = connection_.open(&AvahiRegistration::on_client, this); !ok) return ok;
        // Described only once the responder runs, so a host without one hears that first.
        if (auto fault = txt_fault(service_.txt)) return std::unexpected(Fault{Fault::Stage::Describe, *fault});
        if (!avahi_is_valid_service_name(name_.c_str()))
            return std::unexpected(Fault{Fault::Stage::Describe, error_text(AVAHI_ERR_INVALID_SERVICE_NAME)});
        // While the daemon is still settling its host name the service waits for the
        // running state, announced through on_client.
        if (avahi_client_get_state(connection_.client) == AVAHI_CLIENT_S_RUNNING) {
            if (auto ok = add_service(connection_.client); !ok) return ok;
        }
        ready_ = true;
        return connection_.start();
    }

private:
    // Runs before the poll thread starts or on it, so under the poll's lock.
    std::expected<void, Fault> add_service(AvahiClient* client) {
        if (!group_) {
            group_ = avahi_entry_group_new(client, &AvahiRegistration::on_group, this);
            if (!group_) return std::unexpected(Fault{Fault::Stage::Publish, error_text(avahi_client_errno(client))});
        }
        if (!avahi_entry_group_is_empty(group_)) return {};
        for (int attempt = 0;; ++attempt) {
            AvahiStringList* txt = nullptr;
            // The list is built by prepending: add the entries from the back.
            for (auto it = service_.txt.rbegin(); it != service_.txt.rend(); ++it)
                txt = avahi_string_list_add_arbitrary(txt, reinterpret_cast<const std::uint8_t*>(it->data()), it->size());
            int r = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                         name_.c_str(), service_.type.c_str(), nullptr, nullptr,
                                                         service_.port, txt);
            avahi_string_list_free(txt);
            if (r == AVAHI_ERR_COLLISION && attempt < 16) {
                // Another service of this daemon has the name: take the next alternative.
                rename();
                continue;
            }
            if (r < 0) {
                return std::unexpected(
                    Fault{is_description_fault(r) ? Fault::Stage::Describe : Fault::Stage::Publish, error_text(r)});
            }
            break;
        }
        if (int r = avahi_entry_group_commit(group_); r < 0)
            return std::unexpected(Fault{Fault::Stage::Publish, error_text(r)});
        return {};
    }

    void rename() {
        char* next = avahi_alternative_service_name(name_.c_str());
        if (next) {
            name_ = next;
            avahi_free(next);
        }
    }

    // Callbacks run on the poll thread; the status reads the fault from others.
    void note(std::expected<void, Fault> outcome) {
        if (!outcome) note(std::move(outcome.error()));
    }
    void note(std::optional<Fault> f) {
        std::lock_guard lock(fault_mutex_);
        fault_ = std::move(f);
    }

    static void on_client(AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<AvahiRegistration*>(userdata);
        if (!self->ready_) return;
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING: self->note(self->add_service(client)); break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The daemon is changing its host name; the service is added again once it runs.
            if (self->group_) avahi_entry_group_reset(self->group_);
            break;
        case AVAHI_CLIENT_FAILURE:
            // The daemon went away: the host is no longer advertised.
            self->note(Fault{Fault::Stage::Publish, error_text(avahi_client_errno(client))});
            break;
        default: break;
        }
    }

    static void on_group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<AvahiRegistration*>(userdata);
        if (!self->ready_) return;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED: self->note(std::optional<Fault>()); break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->note(Fault{Fault::Stage::Publish, error_text(avahi_client_errno(avahi_entry_group_get_client(group)))});
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Another host on the network advertises the same instance name.
            self->rename();
            avahi_entry_group_reset(group);
            self->note(self->add_service(avahi_entry_group_get_client(group)));
            break;
        default: break;
        }
    }

    ServiceDescription service_;
    std::string name_;
    bool ready_ = false;
    mutable std::mutex fault_mutex_;
    std::optional<Fault> fault_;        // under fault_mutex_
    AvahiEntryGroup* group_ = nullptr;  // freed with the client
    Connection connection_;             // last: torn down first
};

struct BrowseState {
    const std::function<void(ResolvedService)>* on_resolved = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;

    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        changed.notify_all();
    }
};

std::optional<IpAddress> from_avahi(const AvahiAddress* a) {
    if (!a) return std::nullopt;
    if (a->proto == AVAHI_PROTO_INET) {
        std::array<std::uint8_t, 4> b{};
        std::memcpy(b.data(), &a->data.ipv4.address, 4);
        return IpAddress::v4_from(b);
    }
    if (a->proto == AVAHI_PROTO_INET6) {
        std::array<std::uint8_t, 16> b{};
        std::memcpy(b.data(), a->data.ipv6.address, 16);
        return IpAddress::v6_from(b);
    }
    return std::nullopt;
}

void on_browse_client(AvahiClient*, AvahiClientState state, void* userdata) {
    if (state == AVAHI_CLIENT_FAILURE) static_cast<BrowseState*>(userdata)->close();
}

void on_resolve(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                const char* name, const char* type, const char* domain, const char*, const AvahiAddress* address,
                std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    if (event != AVAHI_RESOLVER_FOUND) {
        avahi_service_resolver_free(resolver);
        return;
    }
    ResolvedService s;
    s.full_name = std::string(name ? name : "") + "." + (type ? type : "") + "." + (domain ? domain : "") + ".";
    s.port = port;
    if (auto ip = from_avahi(address)) s.addresses.push_back(*ip);
    for (AvahiStringList* l = txt; l; l = avahi_string_list_get_next(l))
        s.txt.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(l)), avahi_string_list_get_size(l));
    auto* state = static_cast<BrowseState*>(userdata);
    (*state->on_resolved)(std::move(s));
}

void on_browse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
               const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto* state = static_cast<BrowseState*>(userdata);
    if (event == AVAHI_BROWSER_FAILURE) {
        state->close();
        return;
    }
    if (event != AVAHI_BROWSER_NEW) return;
    // One resolver gives one address: ask for each family, and merging collects them.
    AvahiClient* client = avahi_service_browser_get_client(browser);
    for (AvahiProtocol family : {AVAHI_PROTO_INET, AVAHI_PROTO_INET6})
        (void)avahi_service_resolver_new(client, interface, protocol, name, type, domain, family, AvahiLookupFlags(0),
                                         on_resolve, state);
}

}  // namespace

std::expected<std::unique_ptr<Registration>, Fault> register_service(const ServiceDescription& service) {
    auto registration = std::make_unique<AvahiRegistration>(service);
    if (auto ok = registration->open(); !ok) return std::unexpected(ok.error());
    return registration;
}

std::expected<void, Fault> browse(const std::string& type, std::chrono::steady_clock::time_point deadline,
                                  const std::function<void(ResolvedService)>& on_resolved) {
    BrowseState state;
    state.on_resolved = &on_resolved;
    Connection connection;
    if (auto ok = connection.open(on_browse_client, &state); !ok) return ok;
    AvahiServiceBrowser* browser = avahi_service_browser_new(connection.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                             type.c_str(), nullptr, AvahiLookupFlags(0), on_browse,
                                                             &state);
    if (!browser) return std::unexpected(Fault{Fault::Stage::Browse, error_text(avahi_client_errno(connection.client))});
    if (auto ok = connection.start(); !ok) return ok;
    std::unique_lock lock(state.mutex);
    state.changed.wait_until(lock, deadline, [&] { return state.closed; });
    return {};  // the browser and its resolvers go with the client
}

}  // namespace brevane::share::discovery::mdns
