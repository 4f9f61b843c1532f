// The error of a sharing connection, and the failure record the front end receives.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

#include "share/protocol/command_error.hpp"
#include "share/protocol/said.hpp"

namespace brevane::share {

// An I/O failure: the system's code and, where the layer has one, its own text.
struct IoError {
    std::error_code code;
    std::string detail;  // empty: the code's message
    std::string text() const { return detail.empty() ? code.message() : detail; }
    // A read time-out: nothing arrived before the deadline.
    bool timed_out() const {
        return code == std::errc::timed_out || code == std::errc::resource_unavailable_try_again ||
               code == std::errc::operation_would_block;
    }
};

struct NetError {
    struct Io {
        IoError error;
    };
    struct Protocol {
        std::string text;
    };
    struct ProtocolMismatch {
        std::uint32_t theirs = 0;
        std::uint32_t ours = 0;
    };
    struct Json {
        std::string text;
    };
    struct Refused {
        std::string message;
        Said said;
    };
    struct Tls {
        std::string text;
    };
    std::variant<Io, Protocol, ProtocolMismatch, Json, Refused, Tls> error;

    static NetError io(IoError e) { return NetError{Io{std::move(e)}}; }
    static NetError io(std::error_code code, std::string detail = {}) {
        return NetError{Io{IoError{code, std::move(detail)}}};
    }
    static NetError protocol(std::string text) { return NetError{Protocol{std::move(text)}}; }
    static NetError mismatch(std::uint32_t theirs, std::uint32_t ours) {
        return NetError{ProtocolMismatch{theirs, ours}};
    }
    static NetError json(std::string text) { return NetError{Json{std::move(text)}}; }
    static NetError refused(std::string message, Said said) { return NetError{Refused{std::move(message), std::move(said)}}; }
    static NetError tls(std::string text) { return NetError{Tls{std::move(text)}}; }
    // A host that could not prove it knows the pairing code.
    static NetError impostor();

    // "io: ..", "protocol: ..", the mismatch sentence, "json: ..", the refusal's message, "tls: ..".
    std::string text() const;
    std::string debug() const;
    // What the front end translates: the refusal's own said, "share.err.protocol" with
    // theirs and ours, or "share.err.connection" with the whole text as "detail".
    Said said() const;

    // An I/O time-out before any byte of a frame arrived: the stream is still at a
    // frame boundary and may be read again.
    bool timed_out() const {
        const Io* io = std::get_if<Io>(&error);
        return io && io->error.timed_out();
    }
};

// The desktop's sharing failure: {key, message, params}.
struct Failure {
    std::string message;
    std::string key;
    json::Object params;

    static Failure from(NetError e);
    static Failure from(CommandError e);
    // {"key":..,"message":..,"params":{..}}, params always present and sorted by name.
    json::Value to_json() const;
};

}  // namespace brevane::share
