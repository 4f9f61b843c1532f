// Text recognition with tesseract: the run, its TSV output and the records answered.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "src/shell/command.hpp"

namespace brevane::external {

struct OcrWord {
    std::string text;
    float confidence = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct OcrLine {
    std::string text;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<OcrWord> words;
};

struct OcrParagraph {
    std::string text;
    float confidence = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<OcrLine> lines;
};

struct OcrResult {
    std::string text;
    float confidence = 0;
    std::vector<OcrParagraph> paragraphs;
    std::uint32_t image_width = 0, image_height = 0;
};

// tesseract's whole TSV output to records; rows it cannot use are skipped.
OcrResult parse_tsv(std::string_view tsv, std::uint32_t width, std::uint32_t height);

json::Value to_json(const OcrResult& r);

// A 32-bit float as the JSON number with the shortest digits that read back to it.
json::Value float_value(float f);

// Language codes as tesseract installs them: letters, digits and "_", with an optional
// "script/" folder in front.
bool is_language_code(std::string_view code);

// The image kinds tesseract's image library reads, told by their first bytes.
bool looks_like_image(std::string_view bytes);

// The whole recognition of one image given in Base64.
std::expected<OcrResult, std::string> run_ocr(shell::Base64Bytes image, std::uint32_t width,
                                              std::uint32_t height, const std::vector<std::string>& languages);

// The languages the tesseract in use can recognise; empty on any failure.
std::vector<std::string> list_ocr_languages();

}  // namespace brevane::external
