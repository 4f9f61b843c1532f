// Reading a command's arguments by name from the call's JSON object, with the
// refusal texts the page shows unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.hpp"
#include "src/shell/command.hpp"

namespace brevane::shell {

using Bytes = std::vector<std::uint8_t>;
using Pair = std::array<std::size_t, 2>;
using PairU32 = std::array<std::uint32_t, 2>;

// A file-system path: a text without NUL. The system ends a path at its first NUL, so
// "out.pdf\u0000.txt" would name out.pdf; such a path is refused where it is read.
struct Path {
    std::string text;
};
inline constexpr std::string_view kNulInPath = "a path cannot contain the NUL character (U+0000)";


// A record argument: a type with
//   static std::expected<T, std::string> from_json(const json::Value&);
// its objects hold each name once (the later value stands), keys sorted.
template <class T>
concept Record = requires(const json::Value& v) {
    { T::from_json(v) } -> std::same_as<std::expected<T, std::string>>;
};

class Args {
public:
    // payload: the call's JSON text, or nothing when the call carried a bytes payload.
    // parts: the binary parts of the call, named in the JSON as {"$part": i}; each is moved
    // out to the one argument that names it. Fails only when the text is not JSON at all.
    static std::expected<Args, json::Error> parse(std::string_view command, std::optional<std::string_view> payload,
                                                  std::vector<Bytes>* parts = nullptr);
    // Args refer into the payload (and the parts), which must outlive them.
    template <class S>
        requires std::same_as<S, std::string>
    static std::expected<Args, json::Error> parse(std::string_view command, S&& payload,
                                                  std::vector<Bytes>* parts = nullptr) = delete;

    // Types: std::string, bool, std::int32_t, std::uint32_t, std::size_t, std::int64_t, double,
    // Bytes, Base64Bytes, std::vector<Bytes>, std::vector<std::string>, std::vector<std::size_t>, std::vector<Pair>,
    // PairU32, std::array<double, 4>, std::array<double, 6>, json::Value, Path, Record types, and
    // std::optional of any of them (absent or null leaves it empty).
    template <class T>
    std::expected<T, std::string> get(std::string_view key) const;

    std::string_view command() const { return command_; }

private:
    std::string_view command_;
    std::string_view text_;
    bool raw_ = false;
    std::map<std::string, std::size_t, std::less<>> offsets_;  // last occurrence of each key
    std::vector<Bytes>* parts_ = nullptr;
    mutable std::vector<bool> taken_;

    // A value that names a binary part: only in a call that has parts, and only as an object.
    bool names_part(std::string_view text) const;
    std::expected<Bytes, std::string> take_part(std::string_view text) const;
    std::expected<std::vector<Bytes>, std::string> byte_list(std::string_view text) const;

    std::string failure(std::string_view key, std::string_view inner) const;
    std::optional<std::string_view> value_text(std::string_view key) const;
    std::expected<json::Value, std::string> tree(std::string_view text) const;

    template <class T>
    std::expected<T, std::string> read_as(std::string_view text) const;
};

// Conversions of a parsed value to an argument type; the error is the inner text.
namespace convert {
template <class T>
struct tag {};
std::expected<std::string, std::string> from(const json::Value& v, tag<std::string>);
std::expected<Path, std::string> from(const json::Value& v, tag<Path>);
std::expected<bool, std::string> from(const json::Value& v, tag<bool>);
std::expected<std::int32_t, std::string> from(const json::Value& v, tag<std::int32_t>);
std::expected<std::uint32_t, std::string> from(const json::Value& v, tag<std::uint32_t>);
std::expected<std::size_t, std::string> from(const json::Value& v, tag<std::size_t>);
std::expected<std::int64_t, std::string> from(const json::Value& v, tag<std::int64_t>);
std::expected<double, std::string> from(const json::Value& v, tag<double>);
std::expected<json::Value, std::string> from(const json::Value& v, tag<json::Value>);
std::expected<std::vector<Bytes>, std::string> from(const json::Value& v, tag<std::vector<Bytes>>);
std::expected<std::vector<std::string>, std::string> from(const json::Value& v, tag<std::vector<std::string>>);
std::expected<std::vector<std::size_t>, std::string> from(const json::Value& v, tag<std::vector<std::size_t>>);
std::expected<std::vector<Pair>, std::string> from(const json::Value& v, tag<std::vector<Pair>>);
std::expected<PairU32, std::string> from(const json::Value& v, tag<PairU32>);
std::expected<std::array<double, 4>, std::string> from(const json::Value& v, tag<std::array<double, 4>>);
std::expected<std::array<double, 6>, std::string> from(const json::Value& v, tag<std::array<double, 6>>);
template <Record T>
std::expected<T, std::string> from(const json::Value& v, tag<T>) {
    return T::from_json(v);
}
// Byte arrays are read straight from the text: documents arrive as millions of numbers.
std::expected<Bytes, std::string> bytes_from_text(std::string_view text);
}  // namespace convert

template <class T>
std::expected<T, std::string> Args::read_as(std::string_view text) const {
    if constexpr (std::is_same_v<T, Bytes>) {
        if (names_part(text)) return take_part(text);
        return convert::bytes_from_text(text);
    } else if constexpr (std::is_same_v<T, Base64Bytes>) {
        if (names_part(text)) {
            auto b = take_part(text);
            if (!b) return std::unexpected(b.error());
            return Base64Bytes::of(std::move(*b));
        }
        auto v = tree(text);
        if (!v) return std::unexpected(v.error());
        auto s = convert::from(*v, convert::tag<std::string>{});
        if (!s) return std::unexpected(s.error());
        return Base64Bytes(std::move(*s));
    } else if constexpr (std::is_same_v<T, std::vector<Bytes>>) {
        if (parts_) return byte_list(text);
        auto v = tree(text);
        if (!v) return std::unexpected(v.error());
        return convert::from(*v, convert::tag<T>{});
    } else {
        auto v = tree(text);
        if (!v) return std::unexpected(v.error());
        return convert::from(*v, convert::tag<T>{});
    }
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
std::expected<T, std::string> Args::get(std::string_view key) const {
    if constexpr (is_optional<T>::value) {
        using Inner = typename T::value_type;
        if (raw_) {
            return std::unexpected(failure(key, "command " + std::string(command_) + " expected a value for key " +
                                                    std::string(key) + " but the IPC call used a bytes payload"));
        }
        auto text = value_text(key);
        if (!text) return T{};
        auto kind = json::Reader(*text).peek();
        if (kind && *kind == json::Reader::Token::Null) return T{};
        auto v = read_as<Inner>(*text);
        if (!v) return std::unexpected(failure(key, v.error()));
        return T{std::move(*v)};
    } else {
        if (raw_) {
            return std::unexpected(failure(key, "command " + std::string(command_) + " expected a value for key " +
                                                    std::string(key) + " but the IPC call used a bytes payload"));
        }
        auto text = value_text(key);
        if (!text) {
            return std::unexpected(
                failure(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
        }
        auto v = read_as<T>(*text);
        if (!v) return std::unexpected(failure(key, v.error()));
        return v;
    }
}

}  // namespace brevane::shell
