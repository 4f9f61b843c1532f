// Changes to what a page paints, made on the held document: edits of operation ranges,
// a new picture for an image XObject, and marks copied to another page. Each either
// changes the document completely or leaves it exactly as it was.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "src/pdf/content.hpp"
#include "src/pdf/page_objects.hpp"

class QPDF;

namespace brevane::pdf::marks {

struct PageEdit {
    enum class Kind { Delete, Transform, Duplicate, MoveText, CopyText };
    Kind kind = Kind::Delete;
    std::size_t op_start = 0, op_end = 0;
    content::Matrix matrix;
    std::optional<content::Matrix> ctm;
    double dx = 0, dy = 0;

    static std::expected<PageEdit, std::string> from_json(const json::Value& v);
};

// The edit list as the command receives it.
struct PageEdits {
    std::vector<PageEdit> edits;
    static std::expected<PageEdits, std::string> from_json(const json::Value& v);
};

struct NewImage {
    std::uint32_t width = 0, height = 0, components = 0;
    std::optional<std::string> samples, alpha, dct;  // Base64 texts
    static std::expected<NewImage, std::string> from_json(const json::Value& v);
};

// The document keeps the change only when the function answers success; `commit` is
// called last (it saves) and a failure there undoes the change as well.
using Commit = std::function<std::expected<void, std::string>()>;

std::expected<void, std::string> edit_stream(QPDF& qpdf, QPDFObjectHandle page, std::optional<StreamId> stream,
                                             const std::vector<PageEdit>& edits, const Commit& commit);

std::expected<void, std::string> replace_image(QPDF& qpdf, QPDFObjectHandle page, std::optional<StreamId> stream,
                                               const std::string& name, std::size_t op_start, std::size_t op_end,
                                               const std::array<double, 4>& bbox, const std::array<double, 6>& ctm,
                                               bool keep_aspect, const NewImage& image, const Commit& commit);

std::expected<void, std::string> copy_marks(QPDF& qpdf, QPDFObjectHandle source, std::optional<StreamId> stream,
                                            const std::vector<std::array<std::size_t, 2>>& ranges,
                                            QPDFObjectHandle destination, const std::array<double, 6>& offset,
                                            const Commit& commit);

}  // namespace brevane::pdf::marks
