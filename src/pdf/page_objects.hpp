// What a page paints: the content interpreter that follows the page's content and the
// form XObjects it draws, with the graphics and text state, and answers one mark per
// painted object.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "base/json.hpp"
#include "src/pdf/content.hpp"

class QPDF;

namespace brevane::pdf::marks {

inline constexpr std::size_t kMaxMarks = 15000;

struct StreamId {
    std::uint32_t obj = 0, gen = 0;
    bool operator==(const StreamId&) const = default;
};

enum class Kind : std::uint8_t { None, Path, Image, InlineImage, Shading, Text, Form, ClipOnly };

struct Mark {
    Kind kind = Kind::Path;
    double bbox[4] = {0, 0, 0, 0};
    std::size_t op_start = 0, op_end = 0;
    std::optional<StreamId> stream;
    bool shared = false, filled = false, clipped = false;
    std::optional<content::Matrix> text_matrix;
    std::string xobject;
    content::Matrix ctm;
    std::vector<std::vector<std::pair<double, double>>> outline;
};

struct PageMarks {
    std::vector<Mark> objects;
    std::size_t painted = 0;
    bool too_many = false;
};

// What an edit needs to know about each operation of one stream (the page's content or
// one form XObject), taken from the first time the page draws it.
struct OpInfo {
    Kind kind = Kind::None;
    bool seen = false;
    bool path_clip = false;       // the path also clips what follows
    std::size_t path_start = 0;   // first operation of the path a paint operation ends
    content::Matrix ctm;
    content::Matrix tm, tm_after, tlm;  // text showing operations
    double size = 0, hscale = 1;
    std::string state;            // graphics and text state text (when asked for)
    std::string xobject;
    bool has_clip = false;        // the box of the clipping in force (page space)
    double clip[4] = {0, 0, 0, 0};
};

struct Probe {
    std::optional<StreamId> stream;  // nullopt: the page's own content
    bool want_state = false;
    // Filled by the interpreter:
    bool drawn = false;
    std::shared_ptr<content::Stream> content;
    QPDFObjectHandle stream_object;   // a form XObject's stream (null for the page)
    QPDFObjectHandle resources;       // the resources its names refer to
    std::vector<OpInfo> ops;
};

// Interprets the page. Fails only when a content stream cannot be split into operations
// (the description names where); unknown operators, unbalanced q/Q and missing resources
// are passed over as viewers do.
std::expected<PageMarks, std::string> read_page(QPDF& qpdf, QPDFObjectHandle page, Probe* probe = nullptr);

// The page's content streams joined as one, as viewers read them.
std::string page_content(QPDFObjectHandle page);

json::Value to_json(const PageMarks& marks);

}  // namespace brevane::pdf::marks
