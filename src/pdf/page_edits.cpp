/*
 * Edits what a page paints by rewriting content streams as text. A probe first reads the stream
 * together with the graphics state at its operations. The wanted changes are then checked and
 * gathered as text keyed by the original operation indexes, and the finished content is parsed
 * before it is used. Only then does guarded touch the document, recording how to undo each step.
 * It runs the caller's commit last, and a failure in either puts the document back.
 */
#include "src/pdf/page_edits.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <map>

#include "base/base64.hpp"
#include "src/pdf/document.hpp"

namespace brevane::pdf::marks {

using content::Matrix;
using content::number_text;
using content::matrix_text;

namespace {

// Reads exactly six finite numbers. NaN and infinity have no spelling in a content stream, so they
// are stopped here.
std::expected<Matrix, std::string> matrix_of(const json::Value* v, std::string_view field) {
    if (!v) return std::unexpected(json::fault::missing_field(field));
    if (!v->is_array() || v->as_array().size() != 6)
        return std::unexpected(json::fault::invalid_type(json::fault::describe(*v), "an array of six numbers"));
    double n[6];
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& e = v->as_array()[i];
        if (!e.is_number()) return std::unexpected(json::fault::invalid_type(json::fault::describe(e), "f64"));
        n[i] = e.as_double();
        if (!std::isfinite(n[i])) return std::unexpected(std::string("matrix numbers must be finite"));
    }
    return Matrix{n[0], n[1], n[2], n[3], n[4], n[5]};
}

std::expected<std::size_t, std::string> index_of(const json::Value& v, std::string_view field) {
    const json::Value* f = v.find(field);
    if (!f) return std::unexpected(json::fault::missing_field(field));
    // Only a value held as unsigned passes, which keeps negative numbers and fractions out of the
    // cast below.
    if (f->kind() != json::Value::Kind::Unsigned)
        return std::unexpected(json::fault::invalid_type(json::fault::describe(*f), "usize"));
    return static_cast<std::size_t>(f->as_unsigned());
}

std::expected<double, std::string> number_of(const json::Value& v, std::string_view field) {
    const json::Value* f = v.find(field);
    if (!f) return std::unexpected(json::fault::missing_field(field));
    if (!f->is_number()) return std::unexpected(json::fault::invalid_type(json::fault::describe(*f), "f64"));
    return f->as_double();
}

// Changes to the document, undone in reverse order when the work fails.
class Undo {
public:
    // Has to be called before the change it guards. It keeps the handle of the old value and not a
    // deep copy, so the old object itself must not be altered afterwards, only replaced under its
    // key. A key that was absent is removed again and not left as null.
    void key(QPDFObjectHandle dict, const std::string& k) {
        bool had = dict.hasKey(k);
        auto old = dict.getKey(k);
        steps_.push_back([dict, k, had, old]() mutable {
            if (had) dict.replaceKey(k, old);
            else dict.removeKey(k);
        });
    }
    void stream(QPDFObjectHandle s) {
        // The raw bytes are still encoded, so they are restored together with the filter and its
        // parameters that belong to them.
        auto raw = s.getRawStreamData();
        auto dict = s.getDict();
        auto filter = dict.getKey("/Filter"), parms = dict.getKey("/DecodeParms");
        steps_.push_back([s, raw, filter, parms]() mutable { s.replaceStreamData(raw, filter, parms); });
    }
    void run() {
        // Backwards, because a later step may have recorded a value an earlier one put there. If a
        // key changes from A to B to C, restoring B and then A ends at A.
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
        steps_.clear();
    }
    void drop() { steps_.clear(); }

private:
    std::vector<std::function<void()>> steps_;
};

// Runs the work and then the commit, and undoes the recorded steps if either fails or throws. An
// exception becomes an error value here, so callers see one kind of failure. The undo itself runs
// outside the try block, so an exception from it does escape. An empty commit is skipped.
std::expected<void, std::string> guarded(Undo& undo, const std::function<std::expected<void, std::string>()>& work,
                                         const Commit& commit) {
    std::expected<void, std::string> r;
    try {
        r = work();
        if (r && commit) r = commit();
    } catch (...) {
        r = std::unexpected(describe_current_exception());
    }
    if (!r) {
        undo.run();
        return r;
    }
    undo.drop();
    return {};
}

std::string inline_refusal() { return "Inline images cannot be edited."; }
std::string missing_op(std::size_t i) { return "Operation " + std::to_string(i) + " is not in this content."; }

// A range whose operations can be wrapped in q ... Q: balanced, outside text objects.
bool wrappable(const content::Stream& s, std::size_t a, std::size_t b) {
    int depth = 0;
    for (std::size_t i = a; i <= b; ++i) {
        auto n = s.name(s.ops[i]);
        if (n == "BT" || n == "ET") return false;
        if (n == "q") ++depth;
        if (n == "Q" && --depth < 0) return false;
    }
    return depth == 0;
}

std::string raw_range(const content::Stream& s, std::size_t a, std::size_t b) {
    std::string t;
    for (std::size_t i = a; i <= b; ++i) {
        t.append(s.raw(s.ops[i]));
        // The line break keeps the last token of one operation from running into the first of the
        // next.
        t.push_back('\n');
    }
    return t;
}

// A text showing operation as prefix (what ' and " do first) and a plain Tj or TJ.
void split_show(const content::Stream& s, std::size_t i, std::string& prefix, std::string& show) {
    const auto& op = s.ops[i];
    auto n = s.name(op);
    if (n == "'" || n == "\"") {
        if (n == "\"") {
            prefix = std::string(s.text(*s.operand(op, 0))) + " Tw " + std::string(s.text(*s.operand(op, 1))) + " Tc ";
        }
        prefix += "T*\n";
        const auto* str = s.operand(op, n == "'" ? 0 : 2);
        show = std::string(s.text(*str)) + " Tj\n";
    } else {
        show = std::string(s.raw(op)) + "\n";
    }
}

// Puts the text position back where the original run left it: line matrix first, then
// the advance along the line with an empty positioned show.
std::string text_restore(const OpInfo& oi) {
    // Tm sets the line matrix and the text matrix together, so later line moves start from the
    // right place. The advance then has to be added without touching the line matrix, which an
    // array show does.
    std::string t = matrix_text(oi.tlm) + " Tm\n";
    Matrix inv;
    if (!oi.tlm.invert(inv)) return t;
    double x, y;
    inv.apply(oi.tm_after.e, oi.tm_after.f, x, y);
    double unit = oi.size * oi.hscale;
    // An array number moves the text back by that many thousandths of the font size. For x = 24 at
    // size 12 and unscaled width the number is -24 * 1000 / 12 = -2000, which moves forward by 24.
    // The limits leave out a move too small to matter and a division by zero.
    if (std::fabs(x) > 1e-9 && std::fabs(unit) > 1e-12) t += "[" + number_text(-x * 1000 / unit) + "] TJ\n";
    return t;
}

// The new content as additions to the old, with one slot before, after and in place of each
// operation. Edits keep using the original indexes, since nothing shifts until render. Additions
// at one slot pile up in the order they were made.
struct Plan {
    std::vector<std::string> before, after;
    std::vector<std::optional<std::string>> replace;
    explicit Plan(std::size_t n) : before(n), after(n), replace(n) {}

    std::string render(const content::Stream& s) const {
        std::string out;
        out.reserve(s.data.size() + 256);
        for (std::size_t i = 0; i < s.ops.size(); ++i) {
            out += before[i];
            // An empty replacement removes the operation, whereas no replacement copies it
            // unchanged.
            if (replace[i]) out += *replace[i];
            else {
                out.append(s.raw(s.ops[i]));
                out.push_back('\n');
            }
            out += after[i];
        }
        return out;
    }
};

// Reads the page once and notes what its operations do, for the page's own content or for one form
// XObject on it. want_state is set by copy_marks, which has to set up the drawing state again
// elsewhere.
std::expected<Probe, std::string> probe(QPDF& qpdf, QPDFObjectHandle page, std::optional<StreamId> stream,
                                        bool want_state) {
    Probe p;
    p.stream = stream;
    p.want_state = want_state;
    auto r = read_page(qpdf, page, &p);
    if (!r) return std::unexpected("Could not read page content: " + r.error());
    if (!p.drawn)
        return std::unexpected("The content stream " + std::to_string(stream->obj) + " " + std::to_string(stream->gen) +
                               " is not drawn on this page.");
    return p;
}

// Writes the new content of the probed stream: a new content stream for the page, new
// data (same object) for a form XObject, so the stream ids told to the page still hold.
void write_stream(QPDF& qpdf, QPDFObjectHandle page, Probe& p, std::string data, Undo& undo) {
    if (p.stream_object.isStream()) {
        // The undo record is taken first, while the old data is still in place. The new data is
        // plain text, so the filter is set to null.
        undo.stream(p.stream_object);
        p.stream_object.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    } else {
        undo.key(page, "/Contents");
        page.replaceKey("/Contents", qpdf.newStream(data));
    }
}

// Turns a move m, given in the space ctm leads to, into one that can be written in front of the
// mark. The result followed by ctm equals ctm followed by m. With a ctm that doubles sizes and an
// m that shifts by 10, the result shifts by 5, which the ctm doubles back to 10. When ok is false
// the returned matrix has no meaning.
Matrix conjugate(const Matrix& ctm, const Matrix& m, bool& ok) {
    Matrix inv;
    ok = ctm.invert(inv);
    return ctm.then(m).then(inv);
}

// The resources a change writes into: a copy owned by the page or form, so a dictionary
// shared with other pages (or inherited from the page tree) stays as it was.
QPDFObjectHandle own_resources(QPDFObjectHandle owner_dict, QPDFObjectHandle current, Undo& undo) {
    undo.key(owner_dict, "/Resources");
    auto copy = current.isDictionary() ? current.shallowCopy() : QPDFObjectHandle::newDictionary();
    auto x = copy.getKey("/XObject");
    // The shallow copy still shares its inner dictionaries, so /XObject is copied as well before
    // anyone adds to it. The other inner dictionaries remain shared and must not be written
    // through this copy.
    copy.replaceKey("/XObject", x.isDictionary() ? x.shallowCopy() : QPDFObjectHandle::newDictionary());
    owner_dict.replaceKey("/Resources", copy);
    return copy;
}

std::string flate(const std::string& data) {
    Pl_Buffer out("flate out");
    Pl_Flate f("flate", &out, Pl_Flate::a_deflate);
    f.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // The compressor holds data back until it is finished, and the buffer can be fetched only
    // after that.
    f.finish();
    auto buf = out.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// Absent text gives an empty string and no error, so callers have to look at the optional itself
// to tell absent from empty.
std::expected<std::string, std::string> decode64(const std::optional<std::string>& text, const char* what) {
    if (!text) return std::string();
    auto b = base64::decode_trimmed(*text);
    if (!b) return std::unexpected(std::string("Could not decode the picture's ") + what + ": " + b.error());
    return std::string(b->begin(), b->end());
}

}  // namespace

std::expected<PageEdit, std::string> PageEdit::from_json(const json::Value& v) {
    if (!v.is_object()) return std::unexpected(json::fault::invalid_type(json::fault::describe(v), "internally tagged enum PageEdit"));
    const json::Value* k = v.find("kind");
    if (!k) return std::unexpected(json::fault::missing_field("kind"));
    if (!k->is_string()) return std::unexpected(json::fault::invalid_type(json::fault::describe(*k), "a variant name"));
    PageEdit e;
    const std::string& kind = k->as_string();
    // Read early but reported only inside the branches, so an unknown kind is named as such even
    // when op_end is missing too.
    auto end = index_of(v, "op_end");
    if (kind == "delete") {
        if (!end) return std::unexpected(end.error());
        e.kind = Kind::Delete;
        e.op_end = *end;
        return e;
    }
    if (kind == "transform" || kind == "duplicate") {
        e.kind = kind == "transform" ? Kind::Transform : Kind::Duplicate;
        auto start = index_of(v, "op_start");
        if (!start) return std::unexpected(start.error());
        if (!end) return std::unexpected(end.error());
        auto m = matrix_of(v.find("matrix"), "matrix");
        if (!m) return std::unexpected(m.error());
        e.op_start = *start;
        e.op_end = *end;
        e.matrix = *m;
        const json::Value* c = v.find("ctm");
        // A ctm given as null counts as absent, and edit_stream then uses the one found by the
        // probe.
        if (c && !c->is_null()) {
            auto cm = matrix_of(c, "ctm");
            if (!cm) return std::unexpected(cm.error());
            e.ctm = *cm;
        }
        return e;
    }
    if (kind == "movetext" || kind == "copytext") {
        e.kind = kind == "movetext" ? Kind::MoveText : Kind::CopyText;
        if (!end) return std::unexpected(end.error());
        auto dx = number_of(v, "dx");
        if (!dx) return std::unexpected(dx.error());
        auto dy = number_of(v, "dy");
        if (!dy) return std::unexpected(dy.error());
        e.op_end = *end;
        e.dx = *dx;
        e.dy = *dy;
        return e;
    }
    return std::unexpected(
        json::fault::unknown_variant(kind, {"delete", "transform", "duplicate", "movetext", "copytext"}));
}

std::expected<PageEdits, std::string> PageEdits::from_json(const json::Value& v) {
    if (!v.is_array()) return std::unexpected(json::fault::invalid_type(json::fault::describe(v), "a sequence"));
    PageEdits out;
    for (const auto& e : v.as_array()) {
        auto edit = PageEdit::from_json(e);
        // The first edit that cannot be read refuses the whole list, so a part of it is not
        // applied.
        if (!edit) return std::unexpected(edit.error());
        out.edits.push_back(*edit);
    }
    return out;
}

std::expected<NewImage, std::string> NewImage::from_json(const json::Value& v) {
    if (!v.is_object()) return std::unexpected(json::fault::invalid_type(json::fault::describe(v), "struct NewImageWire"));
    NewImage img;
    // These three are required and must fit 32 bits. The texts below may be absent or null, and
    // whether they fit together is checked by replace_image.
    for (auto [field, out] : {std::pair{"width", &img.width}, {"height", &img.height}, {"components", &img.components}}) {
        const json::Value* f = v.find(field);
        if (!f) return std::unexpected(json::fault::missing_field(field));
        if (f->kind() != json::Value::Kind::Unsigned || f->as_unsigned() > 0xffffffffu)
            return std::unexpected(json::fault::invalid_type(json::fault::describe(*f), "u32"));
        *out = static_cast<std::uint32_t>(f->as_unsigned());
    }
    for (auto [field, out] : {std::pair{"samples", &img.samples}, {"alpha", &img.alpha}, {"dct", &img.dct}}) {
        const json::Value* f = v.find(field);
        if (!f || f->is_null()) continue;
        if (!f->is_string()) return std::unexpected(json::fault::invalid_type(json::fault::describe(*f), "a string"));
        *out = f->as_string();
    }
    return img;
}

// Plans the whole list before touching the document, so the refusals on the way need no undo. An
// edit is addressed by op_end, the operation that paints, and what the probe found there decides
// which edits are possible.
std::expected<void, std::string> edit_stream(QPDF& qpdf, QPDFObjectHandle page, std::optional<StreamId> stream,
                                             const std::vector<PageEdit>& edits, const Commit& commit) {
    auto p = probe(qpdf, page, stream, false);
    if (!p) return std::unexpected(p.error());
    const content::Stream& s = *p->content;
    Plan plan(s.ops.size());
    auto set_replace = [&](std::size_t i, std::string t) -> std::expected<void, std::string> {
        // An operation can be replaced once. A second replacement would silently drop the first,
        // so a delete and a text move on the same operation are refused.
        if (plan.replace[i]) return std::unexpected("Two edits change operation " + std::to_string(i) + ".");
        plan.replace[i] = std::move(t);
        return {};
    };
    for (const auto& e : edits) {
        if (e.op_end >= s.ops.size()) return std::unexpected(missing_op(e.op_end));
        const OpInfo& oi = p->ops[e.op_end];
        if (oi.kind == Kind::InlineImage) return std::unexpected(inline_refusal());
        switch (e.kind) {
            case PageEdit::Kind::Delete: {
                std::expected<void, std::string> r;
                if (oi.kind == Kind::Path) r = set_replace(e.op_end, "n\n");  // the path still clips when it did
                else if (oi.kind == Kind::Image || oi.kind == Kind::Shading || oi.kind == Kind::Form)
                    r = set_replace(e.op_end, "");
                else if (oi.kind == Kind::Text) {
                    std::string prefix, show;
                    split_show(s, e.op_end, prefix, show);
                    // The prefix stays because its word and character spacing outlast the show.
                    // The restored position keeps the text that follows from sliding into the gap.
                    r = set_replace(e.op_end, prefix + text_restore(oi));
                } else {
                    return std::unexpected("Operation " + std::to_string(e.op_end) + " paints nothing.");
                }
                if (!r) return r;
                break;
            }
            case PageEdit::Kind::Transform:
            case PageEdit::Kind::Duplicate: {
                if (e.op_start > e.op_end)
                    return std::unexpected("The range " + std::to_string(e.op_start) + " to " + std::to_string(e.op_end) +
                                           " runs backwards.");
                if (oi.kind == Kind::Text)
                    return std::unexpected(std::string("Text is moved with movetext and copytext."));
                if (oi.kind != Kind::Path && oi.kind != Kind::Image)
                    return std::unexpected(std::string("Only paths and pictures can be moved or repeated."));
                // The last operation was checked above, so this looks for inline images in the
                // rest of the range.
                for (std::size_t i = e.op_start; i < e.op_end; ++i)
                    if (s.name(s.ops[i]) == "BI") return std::unexpected(inline_refusal());
                if (!wrappable(s, e.op_start, e.op_end))
                    return std::unexpected("Operations " + std::to_string(e.op_start) + " to " + std::to_string(e.op_end) +
                                           " are not one mark.");
                bool ok = false;
                // The ctm sent with the edit wins over the one the probe recorded at the painting
                // operation.
                Matrix x = conjugate(e.ctm.value_or(oi.ctm), e.matrix, ok);
                if (!ok) return std::unexpected(std::string("The mark's transformation cannot be inverted."));
                std::string wrap = "q " + matrix_text(x) + " cm\n";
                if (e.kind == PageEdit::Kind::Transform) {
                    // The closing Q also ends a clip set inside the range. For the operations re,
                    // W, f the text after the mark is therefore Q, re, W, n: the path is built
                    // again where it was, clips what follows, and paints nothing. A range of one
                    // operation has no path to repeat.
                    plan.before[e.op_start] += wrap;
                    plan.after[e.op_end] += "Q\n";
                    // Its clipping applies to what follows, so it is set again in place.
                    if (oi.kind == Kind::Path && oi.path_clip && e.op_end > e.op_start)
                        plan.after[e.op_end] += raw_range(s, e.op_start, e.op_end - 1) + "n\n";
                } else {
                    // The original stays as it is and the copy is painted right after it, inside
                    // its own q and Q so that its state does not leak into what follows.
                    plan.after[e.op_end] += wrap + raw_range(s, e.op_start, e.op_end) + "Q\n";
                }
                break;
            }
            case PageEdit::Kind::MoveText:
            case PageEdit::Kind::CopyText: {
                if (oi.kind != Kind::Text)
                    return std::unexpected(std::string("Only text is moved with movetext and copytext."));
                std::string prefix, show;
                split_show(s, e.op_end, prefix, show);
                // The shift is applied before the text matrix, so dx and dy are in text space.
                // With a text matrix that doubles sizes and starts at (100, 700), a dx of 5 starts
                // the text at 110.
                Matrix moved = Matrix{1, 0, 0, 1, e.dx, e.dy}.then(oi.tm);
                std::string placed = matrix_text(moved) + " Tm\n" + show + text_restore(oi);
                if (e.kind == PageEdit::Kind::MoveText) {
                    auto r = set_replace(e.op_end, prefix + placed);
                    if (!r) return r;
                } else {
                    // No prefix here: the original show still runs first and has already set the
                    // spacing. A move replaces that show, so it must carry the prefix itself.
                    plan.after[e.op_end] += placed;
                }
                break;
            }
        }
    }
    std::string data = plan.render(s);
    // Parsing the result first keeps content that cannot be read back out of the document.
    if (auto check = content::parse(data); !check)
        return std::unexpected("Could not read page content: " + check.error());
    Undo undo;
    return guarded(undo, [&]() -> std::expected<void, std::string> {
        write_stream(qpdf, page, *p, std::move(data), undo);
        return {};
    }, commit);
}

// Puts a new image object under the name the content already uses, so the content changes only
// when the picture has to be fitted. The tests up to the undo record change nothing and can refuse
// freely.
std::expected<void, std::string> replace_image(QPDF& qpdf, QPDFObjectHandle page, std::optional<StreamId> stream,
                                               const std::string& name, std::size_t op_start, std::size_t op_end,
                                               const std::array<double, 4>& bbox, const std::array<double, 6>& ctm,
                                               bool keep_aspect, const NewImage& image, const Commit& commit) {
    auto p = probe(qpdf, page, stream, false);
    if (!p) return std::unexpected(p.error());
    QPDFObjectHandle old;
    // Looked up in the resources of the probed stream, and the entry must be an image, since a
    // form XObject can stand under such a name as well.
    if (p->resources.isDictionary()) {
        auto x = p->resources.getKey("/XObject");
        if (x.isDictionary()) old = x.getKey("/" + name);
    }
    bool is_image = old.isStream() && old.getDict().getKey("/Subtype").isName() &&
                    old.getDict().getKey("/Subtype").getName() == "/Image";
    if (!is_image) return std::unexpected("There is no picture called " + name + " on this page.");
    if (image.width == 0 || image.height == 0) return std::unexpected(std::string("The new picture has no pixels."));
    if (image.components != 1 && image.components != 3)
        return std::unexpected("The new picture has " + std::to_string(image.components) +
                               " colour components; 1 or 3 are possible.");
    auto samples = decode64(image.samples, "samples");
    if (!samples) return std::unexpected(samples.error());
    auto alpha = decode64(image.alpha, "transparency");
    if (!alpha) return std::unexpected(alpha.error());
    auto dct = decode64(image.dct, "JPEG data");
    if (!dct) return std::unexpected(dct.error());
    // Counted in 64 bits, because 70000 by 70000 pixels is 4.9 billion and would wrap around in
    // 32.
    std::uint64_t pixels = std::uint64_t(image.width) * image.height;
    // JPEG data takes precedence over samples, whose length is then not checked. Without JPEG data
    // there must be one byte for each component of each pixel.
    if (!image.dct && samples->size() != pixels * image.components)
        return std::unexpected(std::string("The new picture's samples do not match its size."));
    if (image.dct && dct->empty()) return std::unexpected(std::string("The new picture's JPEG data is empty."));
    if (image.alpha && alpha->size() != pixels)
        return std::unexpected(std::string("The new picture's transparency does not match its size."));

    // Drawn where the old one was; keeping the aspect centres it inside that place.
    std::string data;
    const content::Stream& s = *p->content;
    bool wrap = false;
    Matrix fit;
    // When the range does not end in a Do, or cannot be wrapped, the picture fills the old place
    // without keeping its aspect.
    if (keep_aspect && op_start <= op_end && op_end < s.ops.size() && s.name(s.ops[op_end]) == "Do" &&
        wrappable(s, op_start, op_end)) {
        // A picture is painted into the unit square, so the lengths of the matrix's two axes are
        // its drawn width and height, also when rotated. If either is not positive, the box is
        // measured instead.
        double w = std::hypot(ctm[0], ctm[1]), h = std::hypot(ctm[2], ctm[3]);
        if (!(w > 0 && h > 0)) {
            w = bbox[2] - bbox[0];
            h = bbox[3] - bbox[1];
        }
        if (w > 0 && h > 0) {
            // For a square picture of 100 by 100 in a place of 200 by 100, scale is min(2, 1) = 1,
            // sx is 0.5 and sy is 1. The shift (1 - 0.5) / 2 = 0.25 centres it in the unit square.
            double scale = std::min(w / image.width, h / image.height);
            double sx = image.width * scale / w, sy = image.height * scale / h;
            // A difference of up to a thousandth is left alone, which spares rewriting the
            // content.
            if (std::fabs(sx - 1) > 1e-3 || std::fabs(sy - 1) > 1e-3) {
                fit = Matrix{sx, 0, 0, sy, (1 - sx) / 2, (1 - sy) / 2};
                wrap = true;
            }
        }
    }
    if (wrap) {
        Plan plan(s.ops.size());
        plan.before[op_start] = "q " + matrix_text(fit) + " cm\n";
        plan.after[op_end] = "Q\n";
        data = plan.render(s);
    }
    Undo undo;
    return guarded(undo, [&]() -> std::expected<void, std::string> {
        auto make = [&](const std::string& bytes, const char* space, bool jpeg) {
            auto dict = QPDFObjectHandle::newDictionary();
            dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
            dict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
            dict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
            dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
            dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            auto st = qpdf.newStream();
            st.replaceDict(dict);
            // JPEG data is stored as it came, since its filter decodes it. Samples and
            // transparency are compressed here.
            st.replaceStreamData(jpeg ? bytes : flate(bytes),
                                 QPDFObjectHandle::newName(jpeg ? "/DCTDecode" : "/FlateDecode"),
                                 QPDFObjectHandle::newNull());
            return st;
        };
        const char* space = image.components == 1 ? "/DeviceGray" : "/DeviceRGB";
        auto img = image.dct ? make(*dct, space, true) : make(*samples, space, false);
        // The transparency is a second image with one grey byte per pixel, whatever the colours of
        // the picture are.
        if (image.alpha) img.getDict().replaceKey("/SMask", make(*alpha, "/DeviceGray", false));
        // A form XObject's entry is changed in the form's own dictionary, and otherwise in the
        // page's.
        QPDFObjectHandle owner = p->stream_object.isStream() ? p->stream_object.getDict() : page;
        auto res = own_resources(owner, p->resources, undo);
        res.getKey("/XObject").replaceKey("/" + name, img);
        if (wrap) write_stream(qpdf, page, *p, std::move(data), undo);
        return {};
    }, commit);
}

// Rebuilds the chosen marks as one form XObject in the source page's coordinates, then paints that
// form on the destination page under the offset matrix. Each mark brings its own clip, matrix and
// state, so it does not depend on what ran before it on the source page.
std::expected<void, std::string> copy_marks(QPDF& qpdf, QPDFObjectHandle source, std::optional<StreamId> stream,
                                            const std::vector<std::array<std::size_t, 2>>& ranges,
                                            QPDFObjectHandle destination, const std::array<double, 6>& offset,
                                            const Commit& commit) {
    auto p = probe(qpdf, source, stream, true);
    if (!p) return std::unexpected(p.error());
    const content::Stream& s = *p->content;
    std::string data;
    for (auto [a, b] : ranges) {
        if (b >= s.ops.size()) return std::unexpected(missing_op(b));
        if (a > b)
            return std::unexpected("The range " + std::to_string(a) + " to " + std::to_string(b) + " runs backwards.");
        const OpInfo& oi = p->ops[b];
        // The clipping the mark was drawn under, as its box.
        std::string clip;
        // The box is kept as two corners, while re wants a corner and a size: corners (10, 20) and
        // (110, 70) give 10 20 100 50 re. It is written ahead of the ctm, so its numbers are not
        // transformed by it.
        if (oi.has_clip && oi.clip[0] <= oi.clip[2] && oi.clip[1] <= oi.clip[3])
            clip = number_text(oi.clip[0]) + " " + number_text(oi.clip[1]) + " " + number_text(oi.clip[2] - oi.clip[0]) +
                   " " + number_text(oi.clip[3] - oi.clip[1]) + " re W n\n";
        if (oi.kind == Kind::Text) {
            std::string prefix, show;
            split_show(s, b, prefix, show);
            // Only the last operation of a text range is used, in a text object of its own. The
            // prefix is left out because Tm places the text outright.
            data += "q " + clip + matrix_text(oi.ctm) + " cm\nBT\n" + oi.state + matrix_text(oi.tm) + " Tm\n" + show + "ET\nQ\n";
            continue;
        }
        if (oi.kind != Kind::Path && oi.kind != Kind::Image && oi.kind != Kind::InlineImage && oi.kind != Kind::Shading)
            return std::unexpected("Operation " + std::to_string(b) + " paints nothing.");
        if (!wrappable(s, a, b))
            return std::unexpected("Operations " + std::to_string(a) + " to " + std::to_string(b) + " are not one mark.");
        data += "q " + clip + matrix_text(oi.ctm) + " cm\n" + oi.state + raw_range(s, a, b) + "Q\n";
    }
    if (auto check = content::parse(data); !check) return std::unexpected("Could not read page content: " + check.error());
    Undo undo;
    return guarded(undo, [&]() -> std::expected<void, std::string> {
        auto dict = QPDFObjectHandle::newDictionary();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        QPDFPageObjectHelper src(source);
        auto box = src.getMediaBox(false);
        // The form is clipped to the source page's media box, or to 612 by 792 when that is not a
        // rectangle.
        dict.replaceKey("/BBox", box.isRectangle() ? box.shallowCopy()
                                                   : QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, 612, 792)));
        // The copied operations still use the source's names for fonts and pictures, so the form
        // carries the resources they were drawn with.
        dict.replaceKey("/Resources",
                        p->resources.isDictionary() ? p->resources.shallowCopy() : QPDFObjectHandle::newDictionary());
        auto form = qpdf.newStream();
        form.replaceDict(dict);
        form.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());

        QPDFPageObjectHelper dest(destination);
        // The lookup includes resources inherited from the page tree. Without them, giving the
        // page a dictionary of its own would hide the names its content relies on.
        auto res = own_resources(destination, dest.getAttribute("/Resources", false), undo);
        auto xobjects = res.getKey("/XObject");
        std::string name;
        // Takes the first free number, so a second copy onto the page gets its own name and the
        // first stays visible.
        for (int n = 1;; ++n) {
            name = "/BrvCopy" + std::to_string(n);
            if (!xobjects.hasKey(name)) break;
        }
        xobjects.replaceKey(name, form);
        // Recorded once, ahead of both additions, so a single step brings back the page's content.
        undo.key(destination, "/Contents");
        Matrix off{offset[0], offset[1], offset[2], offset[3], offset[4], offset[5]};
        // The page's own content is closed in q ... Q so what it leaves set does not
        // move the copy.
        dest.addPageContents(qpdf.newStream("q\n"), true);
        // Appended after the page's content, so the copy is painted on top. The leading line break
        // keeps Q apart from the last token before it.
        dest.addPageContents(qpdf.newStream("\nQ\nq " + matrix_text(off) + " cm " + name + " Do Q\n"), false);
        return {};
    }, commit);
}

}  // namespace brevane::pdf::marks
