/*
 * Finds out which helper programs can be used, by running each with "--version" or by asking the
 * lookup code for an office converter.
 */
#include "src/external/probes.hpp"

#include "base/process.hpp"
#include "src/external/lookup.hpp"

namespace brevane::external {

namespace {

// A program that can't be run and one that exits with a failure status both count as absent.
bool answers(std::vector<std::string> argv) {
    auto r = process::run(argv, probe_options());
    return r && r->success();
}

}  // namespace

bool is_ocr_available() { return answers({tesseract_binary(), "--version"}); }

bool is_qpdf_available() { return answers({resolve_bundled_binary("qpdf"), "--version"}); }

bool is_ghostscript_available() { return answers({resolve_bundled_binary("gs"), "--version"}); }

// The scan command may need leading arguments of its own, so "--version" goes after them.
bool is_scanner_available() {
    ProcessSpec spec = scanimage_command();
    std::vector<std::string> argv = {spec.program};
    argv.insert(argv.end(), spec.leading_args.begin(), spec.leading_args.end());
    argv.emplace_back("--version");
    return answers(std::move(argv));
}

bool is_libreoffice_available() { return check_libreoffice() || check_onlyoffice(); }

// LibreOffice is preferred; OnlyOffice is looked for just when it isn't found.
ConverterStatus check_document_converter() {
    auto converter = check_libreoffice();
    if (!converter) converter = check_onlyoffice();
    return {converter.has_value(), converter};
}

json::Value to_json(const ConverterStatus& s) {
    return json::object({{"available", s.available},
                         {"converter", s.converter ? json::Value(*s.converter) : json::Value()}});
}

}  // namespace brevane::external
