// What kind of form a document carries: AcroForm fields, an XFA form laid over them
// (hybrid) or an XFA form with no page layout of its own (dynamic).
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "src/pdf/document.hpp"

namespace brevane::pdf {

struct FormLayout {
    bool has_xfa = false;
    bool is_dynamic = false;
    std::size_t acroform_field_count = 0;
    bool computes_values = false;
};

std::expected<FormLayout, std::string> inspect_forms(Bytes data);

}  // namespace brevane::pdf
