// The active-content scan (what in a document can run, send or launch something) and the
// sanitiser that takes it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

class QPDF;

namespace brevane::optimize {

using Bytes = std::vector<std::uint8_t>;

// One kind of active content, as the scan reports it. The table of kinds is the one place
// their severities are decided.
struct ThreatKind {
    std::string_view code;
    std::string_view threat_type;
    std::string_view severity;  // "high", "medium" or "low"
    std::string_view description;
};
const std::vector<ThreatKind>& threat_kinds();

struct SecurityThreat {
    std::string code;
    std::string threat_type;
    std::string severity;
    std::string description;
    std::string location;
    std::size_t count = 0;
};

struct SecurityScanResult {
    bool is_safe = true;
    std::string risk_level = "none";
    std::vector<SecurityThreat> threats;
    std::string summary;
};

json::Value to_json(const SecurityScanResult& r);

// The scan of a loaded document; reads only.
SecurityScanResult scan_document(QPDF& q);
std::expected<SecurityScanResult, std::string> scan_security(Bytes data);

// Scripts the document holds, counted as the scan counts them (document, field, formatting,
// automatic, other and XFA scripts).
std::size_t count_scripts(const SecurityScanResult& r);

// Takes out scripts and launch actions everywhere, keeping every other action: answers how
// many were removed. The document's open action and its XFA layer are handled by sanitize.
std::size_t remove_scripts(QPDF& q);

// The whole sanitiser on a loaded document, then on bytes.
void sanitize_document(QPDF& q);
std::expected<Bytes, std::string> sanitize(Bytes data);

// The names of the attachments that are the program's own image annotations: named by the
// stored annotation model in the Info Keywords. Empty without the marker.
std::vector<std::string> own_image_attachment_names(QPDF& q);
// Whether attachment bytes begin as PNG or JPEG.
bool is_png_or_jpeg(std::string_view bytes);

}  // namespace brevane::optimize
