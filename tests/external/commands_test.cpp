// The table rows: names, argument keys and answer forms as the page calls them.
#include <condition_variable>
#include <mutex>

#include "tests/support/dispatch.hpp"
#include "base/base64.hpp"
#include "src/shell/commands.hpp"
#include "src/shell/dispatcher.hpp"
#include "tests/external/support.hpp"

namespace brevane::external::testing {
namespace {

// Sends named commands with JSON arguments through the real command table and compares the text of
// the answer, with the search path narrowed to a sandbox that holds no external programs. A
// success comes back as plain JSON and a rejection as an exclamation mark followed by the error as
// JSON, which is why expected errors carry their own quotes. The dispatcher is built from the
// state and the pool, so both are declared before it and outlive it.
class Table : public Sandbox {
protected:
    shell::AppState state;
    shell::Pool pool{4};
    shell::Dispatcher dispatcher{shell::command_table(), state, pool};

    // The answer's JSON, or "!" and the rejection's JSON.
    std::string call(const std::string& name, const std::string& args) {
        auto got = brevane::testing::call_command(dispatcher, name, args);
        if (!got) return "!" + json::write_compact(got.error());
        return got->json;
    }
};

TEST_F(Table, RowsReadTheirKeys) {
    only_fakes_on_path();
    struct Case {
        std::string name, args, expected;
    };
    // Just the eight signature bytes: enough to pass the image check, so the run_ocr row gets as
    // far as starting tesseract and fails there.
    const std::string png = base64::encode(std::string_view("\x89PNG\r\n\x1a\n"));
    // Options for convert_to_pdfa come once as an array and once as an object, and both forms must
    // be read. 9z is refused before Ghostscript is started, while empty data with 1b does reach
    // it.
    const std::vector<Case> cases = {
        {"is_ocr_available", R"({"ignored":1})", "false"},
        {"is_qpdf_available", "{}", "false"},
        {"is_scanner_available", "{}", "false"},
        {"is_ghostscript_available", "{}", "false"},
        {"is_libreoffice_available", "{}", "false"},
        {"check_document_converter", "{}", R"({"available":false,"converter":null})"},
        {"list_ocr_languages", "{}", "[]"},
        {"convert_document_to_pdf", R"({"data":"","filename":"notes"})", R"(!"File has no recognizable extension")"},
        {"convert_pdf_to_document", R"({"data":"","targetExt":"doc"})", R"(!"Unsupported target format: doc")"},
        {"convert_text_to_pdf", R"({"text":"x","isMarkdown":false})",
         R"(!"No document converter available. Please install LibreOffice or OnlyOffice.")"},
        {"run_ocr", R"({"imageBase64":")" + png + R"(","width":1,"height":2,"languages":[]})",
         R"(!"Could not run OCR using tesseract: No such file or directory")"},
        {"convert_to_pdfa", R"({"data":[37,80],"options":["9z"]})",
         R"(!"Invalid PDF/A conformance level: 9z. Use: 1b, 2b, 3b, 1a, 2a, or 3a")"},
        {"convert_to_pdfa", R"({"data":[],"options":{"conformance":"1b"}})",
         R"(!"Failed to run Ghostscript: No such file or directory")"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.expected) << c.name << " " << c.args;

    // Arguments the framework refuses before the body runs name the command and the key.
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
             {"run_ocr", R"({"imageBase64":"","width":-1,"height":2,"languages":[]})"},
             {"convert_to_pdfa", R"({"data":[]})"},
             {"convert_text_to_pdf", R"({"text":"x"})"},
         }) {
        // Only the prefix is compared. An empty image that reached the body would be answered with
        // an unsupported format instead.
        const std::string got = call(name, args);
        EXPECT_TRUE(got.starts_with("!\"invalid args `")) << name << ": " << got;
    }
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace brevane::external::testing
