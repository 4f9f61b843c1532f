// A command request as the page's bridge sends it: the token header, then a body in one of
// three forms chosen by its content type:
//   application/json            the JSON arguments (the older form, still accepted)
//   application/octet-stream    bytes with no arguments (every named argument is then refused)
//   application/x-brevane-parts "<json length> <part length>...\n" <json> <part 0> <part 1> ...
// In the last form the JSON names each binary part where a value would be, as {"$part": i};
// lengths are decimal byte counts and must add up to the body exactly. Each part is read
// straight from the stream into its own buffer, so a document is copied only once on this side.
// An answer to a request with "Accept: application/x-brevane-parts" may come back in the same
// framing (or as application/octet-stream when it is one byte buffer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevane::host {

inline constexpr std::string_view kPartsType = "application/x-brevane-parts";
inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kBytesType = "application/octet-stream";
inline constexpr std::size_t kMaxFrameLine = 64 * 1024;  // room for thousands of part lengths
inline constexpr std::size_t kMaxParts = 4096;
// Larger than any document the page can hold in one buffer.
inline constexpr std::uint64_t kMaxRequestBytes = std::uint64_t{4} << 30;

// The headers that decide how a request is read; null where a header is absent.
struct RequestHead {
    const char* token = nullptr;
    const char* content_type = nullptr;  // the media type without parameters
    const char* accept = nullptr;
};

struct CommandRequest {
    std::optional<std::string> json;  // nothing for a bare bytes body
    std::vector<std::vector<std::uint8_t>> parts;
    bool answer_parts = false;  // the caller reads framed and raw answers
};

struct Refusal {
    unsigned status;  // 403 for the token, 413 for a body over the limit, 400 otherwise
    std::string text;
};

// Reads up to `size` bytes into `into`; answers 0 at the end of the body, or the failure's text.
using BodyReader = std::function<std::expected<std::size_t, std::string>(char* into, std::size_t size)>;

// Constant-time comparison of the page's token with ours; a missing token never matches.
bool same_token(const char* given, std::string_view expected);

// The token is checked before a byte of the body is read.
std::expected<CommandRequest, Refusal> read_command_request(const RequestHead& head, std::string_view token,
                                                            const BodyReader& read);

// An answer in the framed form: the head line, the JSON, the parts.
std::string frame_parts(std::string_view json, const std::vector<std::vector<std::uint8_t>>& parts);

}  // namespace brevane::host
