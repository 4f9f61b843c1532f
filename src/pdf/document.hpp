// One PDF document read from memory: the bytes and the object library's reader that
// refers into them, kept together so the bytes always outlive the reader.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QPDF;
class QPDFWriter;

namespace brevane::pdf {

using Bytes = std::vector<std::uint8_t>;

struct LoadFailure {
    bool wrong_password = false;  // the document is encrypted and the password opens neither role
    std::string detail;           // the reader's description, without secrets
};

class Document {
public:
    // Reads the bytes with recovery of damaged cross-reference tables; warnings stay quiet.
    static std::expected<Document, LoadFailure> load(Bytes bytes, std::string_view password = {},
                                                     bool attempt_recovery = true);

    QPDF& qpdf();
    const Bytes& bytes() const;

    // The whole document written to memory; configure sets encryption and the like.
    // The error is the writer's description.
    std::expected<Bytes, std::string> save(const std::function<void(QPDFWriter&)>& configure = {});

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

private:
    struct Held;
    explicit Document(std::unique_ptr<Held> held);
    std::unique_ptr<Held> held_;
};

// The description of a caught exception: the reader's message without the name it gave
// the input, or what() for anything else.
std::string describe_current_exception();

// "Failed to load PDF: " + detail.
std::string load_failure_text(const LoadFailure& f);
std::string save_failure_text(std::string_view detail);

}  // namespace brevane::pdf
