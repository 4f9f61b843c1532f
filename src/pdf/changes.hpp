// Saves that pass a document's pages through as they are: the page builds only its own marks
// and stored model, on a small sheet holding copies of the marked pages, and the writer
// carries them over. What such a save may not do (a damaged or encrypted document, a plan
// that does not fit the document) is refused in words, and the page writes the whole
// document itself instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "src/pdf/document.hpp"

namespace brevane::pdf {

// Bounds on what one save may ask for.
inline constexpr std::size_t kMaxSheetPages = 100000;
inline constexpr std::size_t kMaxSheetAnnotations = 200000;
inline constexpr std::size_t kMaxSheetObjects = 2000000;

// The marks of the document's own earlier saves, replaced on every save.
inline constexpr std::string_view kOwnMarkPrefix = "brevane-";
inline constexpr std::string_view kOwnImagePrefix = "brevane_img_";

inline constexpr std::size_t kMaxHeldKey = 64;
inline constexpr std::string_view kNotHeld = "The document is no longer held";

// A new document holding copies of the pages at these zero-based indexes, in this order, and
// the document's Info Keywords; nothing else of the catalog comes along. With a key, the
// document read stays held under it for the one write that follows (one document is held at a
// time; a later sheet replaces it).
std::expected<Bytes, std::string> sheet_of_pages(Bytes data, const std::vector<std::size_t>& indexes,
                                                 const std::string& keep = {});

struct ChangePlan {
    std::vector<std::int64_t> rotations;  // one per page of the document, a multiple of 90
    std::vector<std::size_t> marked;      // sheet page k holds the new marks of document page marked[k]
};

// The document with its own earlier marks and pictures taken out, every page turned as the
// plan says, the annotations of each sheet page added to its page, and the sheet's Info
// Keywords and "brevane_img_" attachments put in; an AcroForm loses its XFA.
std::expected<Bytes, std::string> write_with_sheet(Bytes data, Bytes sheet, const ChangePlan& plan);
// The same on the document held under this key, which it takes; kNotHeld when none is.
std::expected<Bytes, std::string> write_held_with_sheet(const std::string& key, Bytes sheet, const ChangePlan& plan);

}  // namespace brevane::pdf
