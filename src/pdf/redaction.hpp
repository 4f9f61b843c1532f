// Burning redactions in. The page does the looking (which pages, the picture of each with
// the covered areas black, the text under the boxes); this does the object work: each
// redacted page object becomes its picture, the form fields, bookmarks, tag structure and
// stored images that went with the covered content go, and every other object passes
// through as it is. The old content of a redacted page is referenced nowhere afterwards, so
// the writer leaves it out of the file.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "src/pdf/document.hpp"

class QPDFObjectHandle;
class QPDFObjGen;

namespace brevane::pdf {

// A box in its page's user space.
struct Extent {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct RedactedPage {
    std::size_t index = 0;         // zero-based, in the document's page order
    std::array<double, 4> view{};  // the visible box the picture fills
    std::vector<Extent> boxes;     // the painted boxes: form fields reaching under one go
    Bytes jpeg;                    // the page's picture, covered areas black
};

struct RedactionPlan {
    std::size_t page_count = 0;            // as the page counted them: the pages are numbered alike
    std::vector<RedactedPage> pages;
    std::vector<std::string> covered;      // the text under the boxes: bookmarks repeating it go
    std::string keywords;                  // the document's Keywords afterwards; empty removes them
    std::vector<std::string> keep_images;  // stored-model pictures the kept marks still name

    // The page's plan as JSON ({pageCount, pages: [{index, view, boxes}], covered, keywords, keepImages});
    // the pictures come apart, one per page in the same order.
    static std::expected<RedactionPlan, std::string> from_json(const json::Value& v, std::vector<Bytes> pictures);
};

inline constexpr const char* kEncryptedRefused = "An encrypted document is redacted in its decrypted form.";

// Fails with the load and save texts of the page commands, or when the plan names a page the
// document does not have or a picture that is not a JPEG image, or counts the pages otherwise
// (a page tree read two ways could put the picture on the wrong page), or is encrypted.
std::expected<Bytes, std::string> burn_redactions(Bytes data, const RedactionPlan& plan);

// What a written document holds for the page that shows it next. marks: the annotations the
// editor wrote (/NM "brevane-" and an id) by zero-based page index, each as the viewer names
// an annotation object ("12R", or "12R3" for generation 3); pages without any are left out.
// pages: each page's width, height and turn as the viewer reads them at scale 1 (its visible
// box, its user unit, its rotation); empty when a page's boxes are not plain numbers, which
// the viewer reads its own way.
struct PageShape {
    double width = 0, height = 0;
    int rotation = 0;
    bool operator==(const PageShape&) const = default;
};
struct WrittenDocument {
    std::vector<std::pair<std::size_t, std::vector<std::string>>> marks;
    std::vector<PageShape> pages;
};
std::expected<WrittenDocument, std::string> read_written(Bytes data);
// The same, read off pages about to be written in this order; numbered gives an object's
// number as the writer wrote it.
WrittenDocument written_pages(const std::vector<QPDFObjectHandle>& pages,
                              const std::function<QPDFObjGen(QPDFObjGen)>& numbered);

// burn_redactions, with what read_written would read from its result, taken from the document
// as it is written instead of from the result parsed again.
std::expected<std::pair<Bytes, WrittenDocument>, std::string> burn_redactions_written(Bytes data,
                                                                                      const RedactionPlan& plan);

}  // namespace brevane::pdf
