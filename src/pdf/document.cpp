#include "src/pdf/document.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <stdexcept>

#include "src/shell/diagnostics.hpp"

namespace brevane::pdf {

// Declared in this order so the reader goes first: it refers into the bytes.
struct Document::Held {
    Bytes bytes;
    std::unique_ptr<QPDF> qpdf;
};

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
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password) return std::unexpected(LoadFailure{true, "invalid password"});
        diagnostics::note("pdf", std::string("load failed: ") + e.what());
        return std::unexpected(LoadFailure{false, describe_current_exception()});
    } catch (...) {
        return std::unexpected(LoadFailure{false, describe_current_exception()});
    }
    return Document(std::move(held));
}

std::expected<Bytes, std::string> Document::save(const std::function<void(QPDFWriter&)>& configure) {
    try {
        QPDFWriter w(qpdf());
        w.setOutputMemory();
        if (configure) configure(w);
        w.write();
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
