// One PDF document read from memory: the bytes and the object library's reader that
// refers into them, kept together so the bytes always outlive the reader.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QPDF;
class QPDFWriter;

namespace brevane::pdf {

using Bytes = std::vector<std::uint8_t>;

// The library walks a page tree recursively, one stack frame chain per level: deeper trees
// are refused before anything walks them. Real documents stay below ten levels.
inline constexpr std::size_t kMaxPageTreeDepth = 256;
inline constexpr std::string_view kPageTreeTooDeep = "the page tree is nested too deeply";

// Marks an embedded file whose bytes stay encrypted (its document encrypted only the
// attachments and their password was not given).
inline constexpr std::string_view kEncryptedAttachmentKey = "/Brevane_EncryptedAttachment";

struct LoadFailure {
    bool wrong_password = false;  // the document is encrypted and the password opens neither role
    std::string detail;           // the reader's description, without secrets
};

class Document {
public:
    // Reads the bytes with recovery of damaged cross-reference tables. Warnings are kept, not
    // printed; loss() says whether anything is missing. A document that encrypts only its
    // attachments opens without a password; its attachments keep their encrypted bytes, under
    // a /Crypt filter that names them as such. A page tree nested deeper than kMaxPageTreeDepth fails.
    static std::expected<Document, LoadFailure> load(Bytes bytes, std::string_view password = {},
                                                     bool attempt_recovery = true);

    QPDF& qpdf();
    const Bytes& bytes() const;

    // The whole document written to memory; configure sets encryption and the like, written
    // looks at the writer once it has written (how it numbered the objects).
    // The error is the writer's description, or the loss() text when the document as read
    // misses a page or a stream (unless tolerate_damage was called).
    std::expected<Bytes, std::string> save(const std::function<void(QPDFWriter&)>& configure = {},
                                           const std::function<void(QPDFWriter&)>& written = {});

    // "the document is damaged: " + what a person would miss after reading it: a page the
    // page tree names that could not be read, a page whose content could not be read or
    // decoded, a stream whose data is gone. Judged from the objects, not from the library's
    // warnings: recovery that keeps every page and stream (a rebuilt cross-reference table, a
    // wrong /Size, a corrected stream length) is no loss. Nothing when nothing is missing.
    // The first answer is kept: later edits (pages deleted on purpose) do not change it.
    std::optional<std::string> loss();
    // For repair, whose work is exactly that damage.
    void tolerate_damage();
    // The library's warnings so far, for the diagnostics log.
    std::vector<std::string> warnings();

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

private:
    struct Held;
    explicit Document(std::unique_ptr<Held> held);
    // A document whose encryption covers only its embedded files, opened without the password.
    static std::optional<Document> open_attachments_locked(Bytes bytes, bool attempt_recovery);
    std::unique_ptr<Held> held_;
};

// The description of a caught exception: the reader's message without the name it gave
// the input, or what() for anything else.
std::string describe_current_exception();

// "Failed to load PDF: " + detail.
std::string load_failure_text(const LoadFailure& f);
std::string save_failure_text(std::string_view detail);

}  // namespace brevane::pdf
