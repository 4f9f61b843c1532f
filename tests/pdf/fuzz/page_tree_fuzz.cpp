// The PDF commands' loaders on documents whose page tree and object graph come from the input:
// nodes that list each other, themselves, the same page many times or nothing readable, chains
// of page nodes around the depth limit, counts of any size, content streams that end inside an
// array, dictionary or inline image or whose /Length names themselves, and damage to the
// written bytes (cut off, bytes changed, no startxref, a wrong /Size, every offset wrong).
// An input whose first byte is 0xFF is fed to the loaders as it is instead.
#include <cstdint>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "src/optimize/compress.hpp"
#include "src/optimize/security.hpp"
#include "src/pdf/encryption.hpp"
#include "src/pdf/forms.hpp"
#include "src/pdf/mark_session.hpp"
#include "src/pdf/pages.hpp"
#include "src/pdf/repair.hpp"

namespace {

using brevane::pdf::Bytes;

class Input {
public:
    Input(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    std::uint8_t byte() { return at_ < n_ ? d_[at_++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
    bool done() const { return at_ >= n_; }

private:
    const std::uint8_t* d_;
    std::size_t n_, at_ = 0;
};

std::string ref(int n) { return std::to_string(n) + " 0 R"; }

std::string count_value(Input& in) {
    switch (in.byte() % 6) {
        case 0: return "1";
        case 1: return "-1";
        case 2: return "100000000000000000000";
        case 3: return "9223372036854775807";
        case 4: return "2.5";
        default: return std::to_string(in.word());
    }
}

// Objects 1 (catalogue) and 2 (the root page node) and then one per input record.
std::vector<std::string> build_objects(Input& in) {
    const int records = 1 + in.byte() % 48;
    const int total = 2 + records;
    auto any = [&] { return 1 + in.byte() % total; };
    std::vector<std::string> objects(static_cast<std::size_t>(total));
    std::string kids;
    for (int k = 0, n = 1 + in.byte() % 6; k < n; ++k) kids += ref(3 + in.byte() % records) + " ";
    objects[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines " + ref(any()) + " /AcroForm " + ref(any()) +
                 " /Names " + ref(any()) + " /OpenAction " + ref(any()) + " >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + count_value(in) + " >>";
    for (int i = 3; i <= total && !in.done(); ++i) {
        std::string& o = objects[static_cast<std::size_t>(i - 1)];
        switch (in.byte() % 8) {
            case 0:
            case 1: {
                std::string list;
                for (int k = 0, n = in.byte() % 5; k < n; ++k) list += ref(any()) + " ";
                o = "<< /Type /Pages /Parent " + ref(any()) + " /Kids [" + list + "] /Count " + count_value(in) +
                    " /Rotate " + std::to_string(static_cast<int>(in.word()) - 32768) + " >>";
                break;
            }
            case 2:
            case 3:
                o = "<< /Type /Page /Parent " + ref(any()) + " /MediaBox [0 0 " + std::to_string(in.byte()) +
                    " 100] /Resources " + ref(any()) + " /Annots [" + ref(any()) + "] /Contents " + ref(any()) +
                    " >>";
                break;
            case 4: {
                // Content that ends inside an array, a dictionary or an inline image, and
                // lengths that are wrong or name the stream itself (read again from the bytes).
                static const char* const tails[] = {"", " [1 2 (x", " << /A [1", " BI /W 1 /H 1 /BPC 8 /CS /G ID \x7f",
                                                    " [ (a) 1 Tj ] TJ", " 1 0 0 RG"};
                std::string data = "q 1 0 0 1 0 0 cm /X" + std::to_string(in.byte() % 4) + " Do Q BT /F1 9 Tf (a) Tj ET";
                data += tails[in.byte() % 6];
                std::string length = std::to_string(data.size());
                switch (in.byte() % 4) {
                    case 0: length = ref(i); break;
                    case 1: length = std::to_string(in.word() % 200); break;
                    case 2: length = ref(any()); break;
                    default: break;
                }
                const char* filter = in.byte() % 4 == 0 ? " /Filter /FlateDecode" : "";
                o = "<< /Length " + length + filter + " >>\nstream\n" + data + "\nendstream";
                break;
            }
            case 5:
                o = "<< /First " + ref(any()) + " /Next " + ref(any()) + " /Fields [" + ref(any()) + "] /XFA " +
                    ref(any()) + " /S /JavaScript /JS (x) /Subtype /Widget /AP << /N " + ref(any()) + " >> >>";
                break;
            case 6: {
                // A chain of page nodes, one below the other, ending at a page record.
                const int depth = in.word() % 600;
                std::string chain = ref(any());
                for (int d = 0; d < depth; ++d) chain = "<< /Type /Pages /Kids [" + chain + "] /Count 1 >>";
                o = chain;
                break;
            }
            default:
                o = "[" + ref(any()) + " " + ref(any()) + " null ( >>";  // unreadable on purpose
                break;
        }
        if (o.empty()) o = "null";
    }
    for (auto& o : objects) {
        if (o.empty()) o = "null";
    }
    return objects;
}

Bytes written(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        std::string n = std::to_string(off);
        out += std::string(10 - n.size(), '0') + n + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return Bytes(out.begin(), out.end());
}

void damage(Bytes& pdf, Input& in) {
    switch (in.byte() % 7) {
        case 0: break;
        case 1: pdf.resize(pdf.size() * in.byte() / 256); break;  // cut off
        case 2:
            for (int k = 0, n = 1 + in.byte() % 8; k < n && !pdf.empty(); ++k) pdf[in.word() % pdf.size()] = in.byte();
            break;
        case 4: {
            // No startxref: the reader rebuilds the table.
            std::string s(pdf.begin(), pdf.end());
            if (auto at = s.rfind("startxref"); at != std::string::npos) s.erase(at, s.find("%%EOF", at) - at);
            pdf.assign(s.begin(), s.end());
            break;
        }
        case 5: {
            // A trailer /Size that is too small or too large.
            std::string s(pdf.begin(), pdf.end());
            if (auto at = s.rfind("/Size "); at != std::string::npos)
                s.replace(at, s.find(' ', at + 6) - at, "/Size " + std::to_string(in.word() % 100));
            pdf.assign(s.begin(), s.end());
            break;
        }
        default: {
            // Every cross-reference offset wrong: the reader rebuilds the table.
            std::string s(pdf.begin(), pdf.end());
            for (std::size_t p = s.find(" 00000 n"); p != std::string::npos; p = s.find(" 00000 n", p + 1))
                s.replace(p - 10, 10, "0000000007");
            pdf.assign(s.begin(), s.end());
        }
    }
}

void run_commands(const Bytes& pdf) {
    using namespace brevane;
    (void)pdf::pdf_info(pdf);
    (void)pdf::rotate_page(pdf, 1, 90);
    (void)pdf::delete_page(pdf, 1);
    (void)pdf::extract_pages(pdf, {1, 2});
    (void)pdf::repair(pdf);
    (void)pdf::encryption_status(pdf);
    (void)pdf::decrypt(pdf, "");
    (void)pdf::encrypt(pdf, "u", "o", {true, true, true});
    (void)pdf::inspect_forms(pdf);
    (void)optimize::scan_security(pdf);
    (void)optimize::sanitize(pdf);
    // No external program: the packing falls back to the library.
    optimize::CompressionOptions options;
    options.preset = "lossless";
    options.flatten_forms = options.flatten_comments = options.merge_duplicates = true;
    options.remove_scripts = options.remove_attachments = options.remove_thumbnails = true;
    options.object_streams = true;
    (void)optimize::compress(pdf, options, {"/nonexistent/gs", "/nonexistent/qpdf"});
    // The dispatcher turns what escapes a command into "Task failed: ...".
    try {
        pdf::MarkSession session;
        auto opened = pdf::open_mark_session_command(session, base64::encode(pdf));
        if (opened && opened->json.size() > 2) {
            const std::string id = opened->json.substr(1, opened->json.size() - 2);
            (void)pdf::read_page_marks_command(session, id, 0);
        }
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] == 0xFF) {
        run_commands(Bytes(data + 1, data + size));
        return 0;
    }
    Input in(data, size);
    Bytes pdf = written(build_objects(in));
    damage(pdf, in);
    run_commands(pdf);
    return 0;
}
