#include "src/pdf/document.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include <array>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include "src/shell/diagnostics.hpp"

namespace brevane::pdf {

// Declared in this order so the reader goes first: it refers into the bytes.
struct Document::Held {
    Bytes bytes;
    std::unique_ptr<QPDF> qpdf;
    std::vector<std::string> damage;  // the library's warnings that mean loss, in order
    bool tolerate_damage = false;
};

namespace {

// Warnings of recovery that keeps every byte of the document's meaning.
constexpr std::array<std::string_view, 8> kLosslessRecovery = {
    "file is damaged",
    "Attempting to reconstruct cross-reference table",
    "expected n n obj",
    "expected endstream",
    "attempting to recover stream length",
    "recovered stream length",
    "/Type key should be /Page but is not; overriding",
    "appears more than once in the pages tree; creating a new page object as a copy",
};

bool lossless(std::string_view detail) {
    for (auto pattern : kLosslessRecovery) {
        if (detail.find(pattern) != std::string_view::npos) return true;
    }
    return false;
}

std::string describe(const QPDFExc& e) {
    std::string detail = e.getMessageDetail();
    if (detail.empty()) return e.what();
    const std::string object = e.getObject();
    return object.empty() ? detail : detail + " (" + object + ")";
}

// Depth of the page tree, walked with an explicit stack and a visited set (a tree that holds
// itself ends the walk, it does not loop). True when a node sits deeper than the limit.
bool page_tree_too_deep(QPDF& q) {
    QPDFObjectHandle trailer = q.getTrailer();
    if (!trailer.isDictionary()) return false;
    QPDFObjectHandle root = trailer.getKey("/Root");
    if (!root.isDictionary()) return false;
    std::vector<std::pair<QPDFObjectHandle, std::size_t>> todo{{root.getKey("/Pages"), 1}};
    std::set<QPDFObjGen> seen;
    while (!todo.empty()) {
        auto [node, depth] = std::move(todo.back());
        todo.pop_back();
        if (!node.isDictionary()) continue;
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) continue;
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (!kids.isArray()) continue;
        if (depth > kMaxPageTreeDepth) return true;
        const int n = kids.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle kid = kids.getArrayItem(i);
            if (kid.isIndirect() && seen.count(kid.getObjGen())) continue;
            if (kid.isDictionary() && kid.hasKey("/Kids")) todo.emplace_back(kid, depth + 1);
        }
    }
    return false;
}

}  // namespace

Document::Document(std::unique_ptr<Held> held) : held_(std::move(held)) {}
Document::Document(Document&&) noexcept = default;
// Safe: the old reader and its bytes go together, reader first.
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

QPDF& Document::qpdf() { return *held_->qpdf; }
const Bytes& Document::bytes() const { return held_->bytes; }

std::string describe_current_exception() {
    try {
        throw;
    } catch (const QPDFExc& e) {
        std::string detail = e.getMessageDetail();
        return detail.empty() ? std::string(e.what()) : detail;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::expected<Document, LoadFailure> Document::load(Bytes bytes, std::string_view password, bool attempt_recovery) {
    auto held = std::make_unique<Held>();
    held->bytes = std::move(bytes);
    held->qpdf = std::make_unique<QPDF>();
    QPDF& q = *held->qpdf;
    q.setSuppressWarnings(true);
    q.setAttemptRecovery(attempt_recovery);
    // The reader takes a C string: a password with a NUL in it can match no real one.
    if (password.find('\0') != std::string_view::npos) return std::unexpected(LoadFailure{true, "invalid password"});
    const std::string pw(password);
    try {
        // An empty buffer still needs a valid pointer.
        static const char empty = 0;
        const char* data = held->bytes.empty() ? &empty : reinterpret_cast<const char*>(held->bytes.data());
        q.processMemoryFile("document", data, held->bytes.size(), pw.c_str());
        if (page_tree_too_deep(q)) {
            diagnostics::note("pdf", "load refused: the page tree is deeper than " + std::to_string(kMaxPageTreeDepth));
            return std::unexpected(LoadFailure{false, std::string(kPageTreeTooDeep) + " (more than " +
                                                          std::to_string(kMaxPageTreeDepth) + " levels)"});
        }
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password) return std::unexpected(LoadFailure{true, "invalid password"});
        diagnostics::note("pdf", std::string("load failed: ") + e.what());
        return std::unexpected(LoadFailure{false, describe_current_exception()});
    } catch (...) {
        return std::unexpected(LoadFailure{false, describe_current_exception()});
    }
    return Document(std::move(held));
}

std::optional<std::string> Document::damage() {
    for (const QPDFExc& w : qpdf().getWarnings()) {
        std::string text = describe(w);
        if (!lossless(text)) held_->damage.push_back(std::move(text));
    }
    if (held_->damage.empty()) return std::nullopt;
    return "the document is damaged: " + held_->damage.front();
}

void Document::tolerate_damage() { held_->tolerate_damage = true; }

std::expected<Bytes, std::string> Document::save(const std::function<void(QPDFWriter&)>& configure) {
    try {
        QPDFWriter w(qpdf());
        w.setOutputMemory();
        if (configure) configure(w);
        w.write();
        // Writing reads every object: what it could not read shows only now.
        if (auto d = damage(); d && !held_->tolerate_damage) {
            diagnostics::note("pdf", "save refused: " + *d);
            return std::unexpected(std::move(*d));
        }
        std::shared_ptr<Buffer> buf = w.getBufferSharedPointer();
        const auto* p = buf->getBuffer();
        return Bytes(p, p + buf->getSize());
    } catch (...) {
        std::string detail = describe_current_exception();
        diagnostics::note("pdf", "save failed: " + detail);
        return std::unexpected(std::move(detail));
    }
}

std::string load_failure_text(const LoadFailure& f) { return "Failed to load PDF: " + f.detail; }
std::string save_failure_text(std::string_view detail) { return "Failed to save PDF: " + std::string(detail); }

}  // namespace brevane::pdf
