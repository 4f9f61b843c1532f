/*
 * Decodes Base64 input where a command takes it, hands the bytes to compress, scan_security or
 * sanitize, and turns the result, or the error text of whichever step failed, into a
 * shell::Outcome.
 */
#include "src/optimize/commands.hpp"

#include "base/base64.hpp"
#include "src/optimize/security.hpp"

namespace brevane::optimize {

namespace {

std::expected<Bytes, std::string> decode(shell::Base64Bytes data) {
    auto bytes = std::move(data).take(base64::decode);
    if (!bytes) return std::unexpected("Failed to decode data: " + bytes.error());
    return bytes;
}

}  // namespace

shell::Outcome compress_pdf_command(shell::Base64Bytes data, const CompressionOptions& options) {
    auto bytes = decode(std::move(data));
    if (!bytes) return shell::reject(bytes.error());
    auto result = compress(std::move(*bytes), options);
    if (!result) return shell::reject(result.error());
    // The writer has to exist before the JSON text is built: to_json_text() puts the PDF bytes
    // into it, and finish() then joins text and parts into one answer, consuming the writer.
    shell::PartsWriter parts;
    std::string text = to_json_text(*result, parts);
    return std::move(parts).finish(std::move(text));
}

shell::Outcome scan_pdf_security_command(shell::Base64Bytes data) {
    auto bytes = decode(std::move(data));
    if (!bytes) return shell::reject(bytes.error());
    auto result = scan_security(std::move(*bytes));
    if (!result) return shell::reject(result.error());
    return shell::answer(to_json(*result));
}

shell::Outcome sanitize_pdf_command(std::vector<std::uint8_t> data) {
    auto out = sanitize(std::move(data));
    if (!out) return shell::reject(out.error());
    return shell::answer_bytes(std::move(*out));
}

}  // namespace brevane::optimize
