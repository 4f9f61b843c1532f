/*
 * Keeps one document open between commands and runs page reads and edits on it. A command names
 * its session, and SessionAccess checks that name under the lock before handing over the document.
 * An edit passes a commit step into the marks functions, which saves the whole document, and the
 * saved bytes become the answer. Failures returned as values leave the session usable, while an
 * exception that escapes marks it unusable until another document is opened.
 */
#include "src/pdf/mark_session.hpp"

#include <qpdf/QPDF.hh>

#include "base/base64.hpp"
#include "base/uuid.hpp"
#include "src/pdf/page_objects.hpp"

namespace brevane::pdf {

struct SessionAccess {
    // Runs fn with the lock held. A failure that escapes fn leaves the session unusable
    // until a new document is opened.
    template <class F>
    static shell::Outcome with_open(MarkSession& s, const std::string& session, F&& fn) {
        // The lock lasts for the whole of fn, so commands run one after another. The mutex is not
        // recursive: fn must not call back into SessionAccess, or it would block on itself.
        std::lock_guard lock(s.mutex_);
        // This test comes first, so a failed session answers that it is unusable whatever id the
        // caller brings.
        if (s.poisoned_) return shell::reject(kSessionUnusable);
        if (!s.doc_ || s.id_ != session) return shell::reject(kSessionClosed);
        try {
            return fn(*s.doc_);
        } catch (...) {
            s.poisoned_ = true;
            throw;
        }
    }

    // Decoding, loading and checking happen before the lock is taken, so a slow load does not hold
    // up other commands and a refused one leaves the held document as it was.
    static shell::Outcome open(MarkSession& s, shell::Base64Bytes data, std::optional<std::string> id) {
        auto bytes = std::move(data).take(base64::decode_trimmed);
        if (!bytes) return shell::reject("Failed to decode data: " + bytes.error());
        auto doc = Document::load(std::move(*bytes));
        if (!doc) return shell::reject(load_failure_text(doc.error()));
        // A page tree the library cannot list (a loop, damage) is refused here, not at the first
        // read of a page, which would leave the session unusable.
        try {
            (void)doc->qpdf().getAllPages();
        } catch (...) {
            return shell::reject(load_failure_text({false, describe_current_exception()}));
        }
        if (auto d = doc->loss()) return shell::reject(load_failure_text({false, *d}));
        std::lock_guard lock(s.mutex_);
        // A fresh document replaces whatever was held, a failed one included.
        s.poisoned_ = false;
        bool restoring = id.has_value();
        // A restored document keeps the id its caller already uses and answers null. A newly
        // opened one gets a fresh id and returns it, after which commands with the previous id are
        // told their session is closed.
        s.id_ = id ? *id : uuid::v4();
        s.doc_.emplace(std::move(*doc));
        if (restoring) return shell::answer_null();
        return shell::answer(json::Value(s.id_));
    }

    static shell::Outcome close(MarkSession& s, const std::string& session) {
        std::lock_guard lock(s.mutex_);
        // An id that does not match is ignored and also answers null, so closing twice, or closing
        // a session that was replaced, does no harm. The failure mark is left alone and goes only
        // with the next open.
        if (s.doc_ && s.id_ == session) {
            s.doc_.reset();
            s.id_.clear();
        }
        return shell::answer_null();
    }

    static void poison(MarkSession& s) {
        std::lock_guard lock(s.mutex_);
        s.poisoned_ = true;
    }
};

namespace {

// Indexes count from 0 and messages from 1: in a document of 3 pages, index 3 is refused as "Page
// 4".
std::expected<QPDFObjectHandle, std::string> page_at(Document& doc, std::size_t index) {
    const auto& pages = doc.qpdf().getAllPages();
    if (index >= pages.size()) return std::unexpected("Page " + std::to_string(index + 1) + " is not in this document.");
    return pages[index];
}

// The pair is object number and generation, so [12, 0] means object 12, generation 0. Without it
// the page's own content is meant.
std::optional<marks::StreamId> stream_of(const StreamIdArg& a) {
    if (!a) return std::nullopt;
    return marks::StreamId{(*a)[0], (*a)[1]};
}

// Saves after a change; a failed save undoes the change.
struct Saver {
    Document& doc;
    Bytes out;
    // The returned function holds a pointer to this Saver, which therefore has to outlive the edit
    // and stay where it is. After a successful call, out holds the complete saved document.
    marks::Commit commit() {
        return [this]() -> std::expected<void, std::string> {
            auto saved = doc.save();
            if (!saved) return std::unexpected("Failed to save document: " + saved.error());
            out = std::move(*saved);
            return {};
        };
    }
};

// Takes the Saver by reference, because its bytes exist only once the edit passed as the first
// argument has run. They are moved out, so this can be called once per Saver.
shell::Outcome finish(std::expected<void, std::string> r, Saver& saver) {
    if (!r) return shell::reject(r.error());
    return shell::Answer::raw(std::move(saver.out));
}

}  // namespace

void poison_for_test(MarkSession& s) { SessionAccess::poison(s); }

shell::Outcome open_mark_session_command(MarkSession& s, shell::Base64Bytes data) {
    return SessionAccess::open(s, std::move(data), std::nullopt);
}

shell::Outcome close_mark_session_command(MarkSession& s, const std::string& session) {
    return SessionAccess::close(s, session);
}

shell::Outcome restore_mark_session_command(MarkSession& s, const std::string& session, shell::Base64Bytes data) {
    // The held document stays until the given bytes have loaded.
    return SessionAccess::open(s, std::move(data), session);
}

shell::Outcome read_page_marks_command(MarkSession& s, const std::string& session, std::size_t page_index) {
    return SessionAccess::with_open(s, session, [&](Document& doc) -> shell::Outcome {
        auto page = page_at(doc, page_index);
        if (!page) return shell::reject(page.error());
        auto marks = marks::read_page(doc.qpdf(), *page);
        if (!marks) return shell::reject("Could not read page content: " + marks.error());
        return shell::answer(marks::to_json(*marks));
    });
}

shell::Outcome edit_page_marks_command(MarkSession& s, const std::string& session, std::size_t page_index,
                                       const std::vector<marks::PageEdit>& edits, StreamIdArg stream_id) {
    return SessionAccess::with_open(s, session, [&](Document& doc) -> shell::Outcome {
        auto page = page_at(doc, page_index);
        if (!page) return shell::reject(page.error());
        Saver saver{doc, {}};
        // A refused edit comes back as a value after its changes were undone, so it does not mark
        // the session unusable.
        return finish(marks::edit_stream(doc.qpdf(), *page, stream_of(stream_id), edits, saver.commit()), saver);
    });
}

shell::Outcome replace_page_image_command(MarkSession& s, const std::string& session, std::size_t page_index,
                                          StreamIdArg stream_id, const std::string& name, std::size_t op_start,
                                          std::size_t op_end, const std::array<double, 4>& bbox,
                                          const std::array<double, 6>& ctm, bool keep_aspect,
                                          const marks::NewImage& image) {
    return SessionAccess::with_open(s, session, [&](Document& doc) -> shell::Outcome {
        auto page = page_at(doc, page_index);
        if (!page) return shell::reject(page.error());
        Saver saver{doc, {}};
        return finish(marks::replace_image(doc.qpdf(), *page, stream_of(stream_id), name, op_start, op_end, bbox, ctm,
                                           keep_aspect, image, saver.commit()),
                      saver);
    });
}

shell::Outcome copy_marks_to_page_command(MarkSession& s, const std::string& session, std::size_t source_page_index,
                                          StreamIdArg stream_id, const std::vector<std::array<std::size_t, 2>>& marks,
                                          std::size_t destination_page_index, const std::array<double, 6>& offset) {
    return SessionAccess::with_open(s, session, [&](Document& doc) -> shell::Outcome {
        auto source = page_at(doc, source_page_index);
        if (!source) return shell::reject(source.error());
        auto destination = page_at(doc, destination_page_index);
        if (!destination) return shell::reject(destination.error());
        // Both pages are resolved before these checks, so an index outside the document is
        // reported ahead of an empty selection or a copy onto the same page.
        if (marks.empty()) return shell::reject("Nothing was selected to copy.");
        if (source_page_index == destination_page_index)
            return shell::reject("That is the page the selection is already on.");
        Saver saver{doc, {}};
        return finish(marks::copy_marks(doc.qpdf(), *source, stream_of(stream_id), marks, *destination, offset,
                                        saver.commit()),
                      saver);
    });
}

}  // namespace brevane::pdf
