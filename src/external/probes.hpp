// Whether the programs behind the external features answer. None of these fails.
#pragma once

#include <optional>
#include <string>

#include "base/json.hpp"

namespace brevane::external {

bool is_ocr_available();
bool is_qpdf_available();
bool is_scanner_available();
bool is_ghostscript_available();
bool is_libreoffice_available();

struct ConverterStatus {
    bool available = false;
    std::optional<std::string> converter;
};
ConverterStatus check_document_converter();
json::Value to_json(const ConverterStatus& s);

}  // namespace brevane::external
