/*
 * Answers the first request on a connection, which either pairs a computer with the office or
 * signs a person in. greet chooses the path by what the Greeting holds, and each path writes at
 * most one Welcome frame. Only a completed sign-in returns a Signed, which carries a counted seat;
 * a refusal or a pairing returns an empty optional. Pairing state and seats have mutexes of their
 * own, while the engine's mutex is taken for short look-ups and changes and is not held during a
 * write to the stream.
 */
#include "share/host/greeting.hpp"

#include <set>

#include "share/protocol/frame.hpp"

namespace brevane::share::server {

std::string throttled_text(std::uint64_t seconds) {
    return "too many sign-in attempts \u2014 wait " + std::to_string(seconds) + " second(s) and try again";
}

std::string full_text(std::size_t seats) {
    return std::to_string(seats) +
           " computers are already connected to this office \u2014 try again when one disconnects";
}

std::expected<void, NetError> refuse(ByteStream& stream, std::string_view reason, Said said) {
    return write_frame(stream, Welcome{welcome::Refused{std::string(reason), std::move(said)}});
}

namespace {

using Greeted = std::expected<std::optional<Signed>, NetError>;

// An answer that seats nobody counts as success with nothing in it; only a failed write becomes an
// error.
Greeted answered(std::expected<void, NetError> written) {
    if (!written) return std::unexpected(written.error());
    return std::optional<Signed>();
}

Greeted pair(Shared& shared, greeting::Pair& p, ByteStream& stream) {
    // Held until the answer is written: two desks pairing at once are served in turn.
    std::lock_guard lock(shared.pairing_mutex);
    if (shared.stop.load() || !shared.pairing) {
        pairing::PairingRefusal r{pairing::NotPairing{}};
        return answered(refuse(stream, r.text(), r.said()));
    }
    const std::string& fingerprint = shared.identity.fingerprint;
    if (auto v = shared.pairing->verify(fingerprint, p.nonce, p.proof, shared.clock()); !v)
        return answered(refuse(stream, v.error().text(), v.error().said()));
    // Worked out before the pairing is reset below, because it needs the code stored there.
    const std::string host_proof = pairing::server_proof(shared.pairing->code, fingerprint, p.nonce);

    office::Result<Secret> token;
    {
        std::lock_guard engine_lock(shared.engine->mutex());
        token = shared.engine->pair_device(p.replaces, p.device_name);
    }
    // The code is spent once a proof has been verified, even if enrolment then failed, so a desk
    // waiting on pairing_mutex finds no pairing and is refused. A wrong proof returned earlier and
    // leaves the pairing in place.
    shared.pairing.reset();
    if (!token) return answered(refuse(stream, token.error().text(), token.error().said()));
    return answered(write_frame(stream, Welcome{welcome::Paired{std::move(*token), host_proof}}));
}

Greeted authenticate(const std::shared_ptr<Shared>& shared, greeting::Authenticate& a, ByteStream& stream,
                     const std::optional<std::string>& peer) {
    if (shared->stop.load()) return std::optional<Signed>();
    // Asked first, so a locked login costs neither a device look-up nor a password check.
    if (auto left = shared->throttle.locked_for(a.login))
        return answered(refuse(stream, throttled_text(*left), Said("share.signIn.throttled").with("count", *left)));

    auto& engine = *shared->engine;
    std::optional<office::Device> device;
    {
        std::lock_guard lock(engine.mutex());
        device = engine.office().device_for_token(a.device_token);
    }
    if (!device) return answered(refuse(stream, kNotPairedText, Said("share.signIn.notPaired")));

    // sign_in locks the engine's mutex itself, so the lock taken for the device look-up must
    // already be released or this would deadlock.
    auto outcome = engine.sign_in(a.login, a.password);
    if (outcome.kind != office::SignInOutcome::Kind::Accepted || !outcome.person) {
        bool has_people = false;
        {
            std::lock_guard lock(engine.mutex());
            // Read only to choose the wording: an office without accounts gets a hint to add one.
            has_people = !engine.office().people().empty();
        }
        shared->throttle.failed(a.login);
        if (has_people) return answered(refuse(stream, kWrongPasswordText, Said("share.signIn.wrongPassword")));
        return answered(refuse(stream, kNoAccountsText, Said("share.signIn.noAccounts")));
    }
    shared->throttle.succeeded(a.login);
    const office::Person& person = *outcome.person;

    const SeatKey key{person.id, device->id};
    {
        std::lock_guard lock(shared->seats_mutex);
        std::set<std::int64_t> devices;
        for (const auto& [k, seat] : shared->seats) devices.insert(k.second);
        // The limit counts distinct computers, not seats. With kSeatLimit computers seated, a new
        // one is refused, while a further person or connection on a seated computer still gets in.
        if (!devices.contains(device->id) && devices.size() + 1 > kSeatLimit)
            return answered(refuse(stream, full_text(kSeatLimit),
                                   Said("share.signIn.full").with("count", std::uint64_t{kSeatLimit})));
        // One person on one computer shares a seat: the second connection finds the entry and
        // raises its count from 1 to 2, and the address follows the newest connection that has
        // one.
        auto [it, made] = shared->seats.try_emplace(key);
        Seat& seat = it->second;
        if (made) {
            seat = Seat{person.display_name, device->name, peer, 1};
        } else {
            ++seat.connections;
            if (peer) seat.address = peer;
        }
    }
    Signed s{Actor{person.id, person.display_name, person.role, false}, person.created, SeatGuard(shared, key),
             device->id};
    // On a failed write the seat goes back as the Signed is dropped.
    if (auto w = write_frame(stream, Welcome{welcome::Authenticated{s.actor}}); !w) return std::unexpected(w.error());
    return std::optional<Signed>(std::move(s));
}

}  // namespace

Greeted greet(const std::shared_ptr<Shared>& shared, Greeting greeting, ByteStream& stream,
              const std::optional<std::string>& peer) {
    if (auto* p = std::get_if<greeting::Pair>(&greeting.variant)) return pair(*shared, *p, stream);
    return authenticate(shared, std::get<greeting::Authenticate>(greeting.variant), stream, peer);
}

}  // namespace brevane::share::server
