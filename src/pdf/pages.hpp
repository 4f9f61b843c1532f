// Whole-document page operations: counting, deleting, rotating and keeping pages.
// Errors are the texts the page shows unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "src/pdf/document.hpp"

class QPDFObjectHandle;

namespace brevane::pdf {

struct PdfInfo {
    std::size_t page_count = 0;
};

std::expected<PdfInfo, std::string> pdf_info(Bytes data);
// One-based; a number that names no page deletes nothing, the document is still rewritten.
std::expected<Bytes, std::string> delete_page(Bytes data, std::size_t page_number);
// The page's effective rotation (its own or inherited) plus degrees, reduced modulo 360
// with the sign of the sum.
std::expected<Bytes, std::string> rotate_page(Bytes data, std::size_t page_number, std::int32_t degrees);
// Keeps exactly the pages named (one-based; order, duplicates and strays do not matter).
std::expected<Bytes, std::string> extract_pages(Bytes data, const std::vector<std::size_t>& page_numbers);

// What a page inherits from the nodes above it, put on the page itself.
void push_inherited(QPDFObjectHandle page);

// The rotation arithmetic on its own.
std::int64_t combined_rotation(std::int64_t current, std::int32_t degrees);

// Pushes inherited attributes down to the pages and makes the pages the direct kids of the
// root node, keeping those for which keep(index) is true. Repairs a wrong /Count on the way;
// kids that are no dictionary go.
void rebuild_page_tree(Document& doc, const std::vector<bool>& keep);

}  // namespace brevane::pdf
