#include "src/optimize/commands.hpp"

#include "base/base64.hpp"
#include "src/optimize/security.hpp"

namespace brevane::optimize {

namespace {

std::expected<Bytes, std::string> decode(const std::string& text) {
    auto bytes = base64::decode(text);
    if (!bytes) return std::unexpected("Failed to decode data: " + bytes.error());
    return bytes;
}

}  // namespace

shell::Outcome compress_pdf_command(const std::string& data_base64, const CompressionOptions& options) {
    auto bytes = decode(data_base64);
    if (!bytes) return shell::reject(bytes.error());
    auto result = compress(std::move(*bytes), options);
    if (!result) return shell::reject(result.error());
    // Built as text: the document may be large, and it goes out as one Base64 string.
    return shell::Answer::json_text(to_json_text(*result));
}

shell::Outcome scan_pdf_security_command(const std::string& data_base64) {
    auto bytes = decode(data_base64);
    if (!bytes) return shell::reject(bytes.error());
    auto result = scan_security(std::move(*bytes));
    if (!result) return shell::reject(result.error());
    return shell::answer(to_json(*result));
}

shell::Outcome sanitize_pdf_command(std::vector<std::uint8_t> data) {
    auto out = sanitize(std::move(data));
    if (!out) return shell::reject(out.error());
    return shell::answer_bytes(*out);
}

}  // namespace brevane::optimize
