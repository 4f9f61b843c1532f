// Saves that pass a document's pages through as they are: the page builds only its own marks
// and stored model, on a small sheet holding copies of the marked pages, and the writer
// carries them over. What such a save may not do (a damaged or encrypted document, a plan
// that does not fit the document) is refused in words, and the page writes the whole
// document itself instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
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

// The pictures of earlier saves go from the attachments (the name tree and the catalog's /AF),
// but those named in `keep`; every other attachment stays. A tree that lost a pair is written
// again as one leaf in sorted order.
void drop_own_pictures_but(QPDF& q, const std::set<std::string>& keep);

inline constexpr std::size_t kMaxHeldKey = 64;
inline constexpr std::string_view kNotHeld = "The document is no longer held";
inline constexpr std::string_view kStoredModelPrefix = "Brevane_Annotations:";
inline constexpr std::string_view kModelUnread = "The stored model of marks is written by the page";
// Asked with the pages unread: the marks of earlier saves on the pages are read with them.
inline constexpr std::string_view kOwnMarksUnread = "The document holds marks of earlier saves that are not read yet";

// A new document holding copies of the pages at these zero-based indexes, in this order, and
// the document's Info Keywords; nothing else of the catalog comes along. With a key, the
// document read stays held under it for the one write that follows (one document is held at a
// time; a later sheet replaces it). With pages_unread (the caller has read only some of the
// pages), a document holding marks of earlier saves is refused with kOwnMarksUnread.
std::expected<Bytes, std::string> sheet_of_pages(Bytes data, const std::vector<std::size_t>& indexes,
                                                 const std::string& keep = {}, bool pages_unread = false);

struct ChangePlan {
    std::vector<std::size_t> order;       // the document's page indexes in saved order, each once
    std::vector<std::int64_t> rotations;  // one per saved page, a multiple of 90
    std::vector<std::size_t> marked;      // sheet page k holds the new marks of saved page marked[k]
    bool drop_outline = false;            // the person removed every bookmark
    // Only the first page was read: the rotations count from its turn, so each page keeps its
    // own turn plus the difference, and a document holding marks of earlier saves is refused
    // with kOwnMarksUnread.
    bool pages_unread = false;
};

// The document with its own earlier marks and pictures taken out, every page turned as the
// plan says, the annotations of each sheet page added to its page, and the sheet's Info
// Keywords and "brevane_img_" attachments put in; an AcroForm loses its XFA.
// Pages in another order than the document's, or fewer of them, make a new document as the
// page's writer makes one: its catalog keeps only the page tree, the named destinations, the
// language and the viewer preferences, its Info only the title, author, subject, keywords,
// creator and creation date, and whatever pointed at a page left out points at the next page
// kept (or the last one). A document with a form is refused then: its writer prunes the form.
// Without a sheet (no marked pages), Keywords keep only the document's own keywords, as a sheet
// without marks has them; a stored model that cannot be read here is refused with kModelUnread.
// With `spent`, the document read is moved there once written, for the caller to let go of when
// it suits (tearing a long one down takes a while); else it goes before this returns.
std::expected<Bytes, std::string> write_with_sheet(Bytes data, std::optional<Bytes> sheet, const ChangePlan& plan,
                                                   std::optional<Document>* spent = nullptr);
// The same on the document held under this key, which it takes; kNotHeld when none is.
std::expected<Bytes, std::string> write_held_with_sheet(const std::string& key, std::optional<Bytes> sheet,
                                                        const ChangePlan& plan, std::optional<Document>* spent = nullptr);

inline constexpr std::size_t kMaxMergedDocuments = 1000;

// The pages of the documents one after another in a new document, as the page's writer merges
// them: each page with its annotations (links between its document's pages still lead there),
// nothing of the documents' catalogs, an empty form, and Info naming this program as creator
// and producer with `now` (a PDF date) as creation and modification date. A document with a
// form or bookmarks is refused: the page's writer merges those. told: given, it gets what the
// merged file holds for the viewer (read_written), taken from the pages as they are written.
struct WrittenDocument;
std::expected<Bytes, std::string> merge_documents(std::vector<Bytes> documents, const std::string& now,
                                                  WrittenDocument* told = nullptr);

}  // namespace brevane::pdf
