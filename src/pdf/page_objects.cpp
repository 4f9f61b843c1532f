/*
 * Runs the operators of a page's content streams through a small graphics-state machine and
 * records a mark for each painted thing, with its box in page space and the operation range that
 * drew it. read_page builds one Interpreter, whose run loop handles paths, text and images and
 * calls itself through draw_xobject for forms. The state that q saves travels in GState; text
 * matrices, the current path and the counters are members shared by all nested streams. An
 * optional Probe collects details of each painting or clipping operation in one chosen stream.
 * finish must come after the run, and to_json turns the result into the answer.
 */
#include "src/pdf/page_objects.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "src/pdf/document.hpp"
#include "src/pdf/fonts.hpp"

namespace brevane::pdf::marks {

using content::Matrix;
using content::Op;
using content::Operand;
using content::Stream;

namespace {

// The page's own content runs at depth 0 and a form one deeper than the stream drawing it; a form
// met at depth 16 is counted and reported to the probe but not run.
constexpr int kMaxFormDepth = 16;
// Stands for "no limit" in page space. An empty Box starts with its corners swapped at this
// distance, so the first added point replaces all four sides.
constexpr double kBig = 1e9;
constexpr std::size_t kMaxOutlinePoints = 4096;
// Forms drawing forms many times over can multiply a small file into endless work.
constexpr std::size_t kMaxOperations = 10'000'000;
// Counted over the whole page, nested draws included, whereas kMaxFormDepth limits only a single
// chain of forms.
constexpr std::size_t kMaxFormDraws = 50'000;

// State operators replayed in front of copied marks, one slot each.
enum Slot : std::uint8_t {
    // The order is the order of replay. Each colour space comes before its colour, because
    // choosing a space resets the colour and would wipe out one set earlier.
    LineWidth, LineCap, LineJoin, Miter, Dash, Intent, Flatness, StrokeSpace, StrokeColor, FillSpace, FillColor,
    CharSpace, WordSpace, HScale, Leading, Font, Render, Rise, kSlotCount
};

// Points at an operation instead of copying its text. It does not own the stream, which lives on
// in keep_ or forms_ for as long as the Interpreter does. A null stream means the slot is unset.
struct SlotRef {
    const Stream* s = nullptr;
    std::uint32_t op = 0;
};

// Everything that q saves and Q brings back, copied as a whole. A form also starts from a copy, so
// nothing it sets reaches the stream that drew it.
struct GState {
    Matrix ctm;
    // Set only by a W path. A form's BBox narrows the clip box and sets has_clip_box but leaves
    // this flag alone.
    bool clipped = false;
    bool has_clip_box = false;
    // The intersection of the bounding boxes of the clips so far, in page space. It can be larger
    // than the real clip when a clip path is not an upright rectangle.
    double clip[4] = {-kBig, -kBig, kBig, kBig};
    double line_width = 1;
    const fonts::Metrics* font = nullptr;
    double size = 0, tc = 0, tw = 0, th = 1, tl = 0, rise = 0;
    std::array<SlotRef, kSlotCount> slots{};
    std::vector<SlotRef> ext;  // gs operators, in order
};

struct Box {
    double x0 = kBig, y0 = kBig, x1 = -kBig, y1 = -kBig;
    void add(double x, double y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    // One added point already makes the box non-empty, with zero width and height.
    bool empty() const { return x0 > x1; }
};

// One stream being run, with the resources its names are looked up in. The map of fonts belongs to
// the frame because the same name can mean another font in a form.
struct Frame {
    const Stream* s;
    std::optional<StreamId> id;
    mutable QPDFObjectHandle resources;
    bool target = false;
    // Fonts by resource name: fonts written straight into the resources have no object
    // number to cache them by.
    mutable std::unordered_map<std::string, const fonts::Metrics*> fonts{};
};

class Interpreter {
public:
    // The probe may be null; it is borrowed and must outlive the run.
    Interpreter(QPDF& q, Probe* probe) : qpdf_(q), probe_(probe) {}

    std::expected<void, std::string> run_page(QPDFObjectHandle page) {
        // getAttribute also finds values inherited from parent page nodes, and false asks it not
        // to copy shared ones, so reading leaves the document unchanged.
        QPDFPageObjectHelper helper(page);
        auto media = helper.getAttribute("/MediaBox", false);
        if (media.isRectangle()) {
            auto r = media.getArrayAsRectangle();
            // The corners of a PDF rectangle may come in either order, so they are sorted here.
            media_[0] = std::min(r.llx, r.urx);
            media_[1] = std::min(r.lly, r.ury);
            media_[2] = std::max(r.llx, r.urx);
            media_[3] = std::max(r.lly, r.ury);
        }
        auto parsed = content::parse(page_content(page));
        if (!parsed) return std::unexpected(parsed.error());
        auto st = std::make_shared<Stream>(std::move(*parsed));
        auto resources = helper.getAttribute("/Resources", false);
        GState g;
        // A probe without a stream id asks about the page's own content; one with an id is
        // attached in draw_xobject when that form is drawn.
        bool target = probe_ && !probe_->stream;
        if (target) attach(st, QPDFObjectHandle::newNull(), resources);
        Frame fr{st.get(), std::nullopt, resources, target, {}};
        // Graphics states hold bare pointers into this stream, so it must stay alive until the run
        // ends.
        keep_.push_back(st);
        return run(fr, g, 0);
    }

    // Call once, after the run. Whether a form is shared is known only when all draws are counted:
    // a form drawn once inside another that is drawn twice counts as 2, and its marks come out as
    // shared.
    void finish() {
        for (auto& m : out_.objects)
            if (m.stream) {
                auto it = draws_.find(key(*m.stream));
                m.shared = it != draws_.end() && it->second > 1;
            }
    }

    PageMarks out_;

private:
    // Object number in the upper 32 bits, generation in the lower, so two ids cannot collide:
    // object 12 generation 0 becomes 12 * 2^32.
    static std::uint64_t key(const StreamId& id) { return (std::uint64_t(id.obj) << 32) | id.gen; }

    void attach(std::shared_ptr<Stream> st, QPDFObjectHandle object, QPDFObjectHandle resources) {
        // Only the first draw attaches. A later draw of the same form gets the same Stream from
        // forms_, so the details already gathered stay valid.
        if (probe_->drawn) return;
        probe_->drawn = true;
        probe_->content = st;
        probe_->stream_object = object;
        probe_->resources = resources;
        // One entry for each operation, under the same index as in the stream, so a caller can
        // look up details by operation number.
        probe_->ops.assign(st->ops.size(), OpInfo{});
    }

    // Answers the entry to fill in, or null when nobody asked about this stream or the operation
    // was already recorded. Call it before the operation changes the clip, since the clip copied
    // here is the one it painted under.
    OpInfo* info(const Frame& fr, std::size_t i, const GState& g) {
        if (!fr.target || probe_->content.get() != fr.s) return nullptr;
        OpInfo& o = probe_->ops[i];
        if (o.seen) return nullptr;  // keep the first time the stream is drawn
        o.seen = true;
        o.has_clip = g.has_clip_box;
        std::copy(g.clip, g.clip + 4, o.clip);
        return &o;
    }

    // Joins the source text of the operators that set the current state, one per line, so that
    // copied marks can be given the same state elsewhere. Slots hold only the last operator of
    // their sort, which keeps the text short however often a value changed.
    std::string state_text(const GState& g) {
        std::string t;
        for (const auto& r : g.ext) {
            t.append(r.s->raw(r.s->ops[r.op]));
            t.push_back('\n');
        }
        for (const auto& r : g.slots)
            if (r.s) {
                t.append(r.s->raw(r.s->ops[r.op]));
                t.push_back('\n');
            }
        return t;
    }

    // Adds a mark in paint order. Past kMaxMarks it answers null but still counts the object, so
    // the total stays right for the streams that were run. The pointer is good only until the next
    // emit, as the vector may move.
    Mark* emit(Kind kind, std::size_t op_start, std::size_t op_end, const Frame& fr, const GState& g) {
        ++out_.painted;
        if (out_.objects.size() >= kMaxMarks) {
            out_.too_many = true;
            return nullptr;
        }
        Mark& m = out_.objects.emplace_back();
        m.kind = kind;
        // Both ends are inclusive: a single operation has the same start and end.
        m.op_start = op_start;
        m.op_end = op_end;
        m.stream = fr.id;
        m.clipped = g.clipped;
        m.ctm = g.ctm;
        return &m;
    }

    static void set_box(Mark& m, const Box& b) {
        m.bbox[0] = b.x0;
        m.bbox[1] = b.y0;
        m.bbox[2] = b.x1;
        m.bbox[3] = b.y1;
    }

    // Images fill the unit square of user space, so the CTM alone gives their place. With 200 0 0
    // 100 50 60 the box is 50, 60, 250, 160. All four corners are needed because the matrix may
    // rotate or skew.
    void unit_square(Mark& m, const GState& g) {
        Box b;
        for (auto [x, y] : {std::pair{0., 0.}, {1., 0.}, {1., 1.}, {0., 1.}}) {
            double px, py;
            g.ctm.apply(x, y, px, py);
            b.add(px, py);
        }
        set_box(m, b);
    }

    const fonts::Metrics* font(const Frame& fr, std::string_view name) {
        std::string key(name);
        auto known = fr.fonts.find(key);
        if (known != fr.fonts.end()) return known->second;
        const fonts::Metrics* m = load_font(fr, name);
        fr.fonts.emplace(std::move(key), m);
        return m;
    }

    // Fonts that are indirect objects are cached by object number for the whole run, so forms
    // sharing one read it once. A name that leads to no dictionary gets Helvetica metrics, so the
    // text still has a box.
    const fonts::Metrics* load_font(const Frame& fr, std::string_view name) {
        QPDFObjectHandle dict;
        if (fr.resources.isDictionary()) {
            auto fonts = fr.resources.getKey("/Font");
            if (fonts.isDictionary()) dict = fonts.getKey("/" + std::string(name));
        }
        if (!dict.isDictionary()) {
            if (!fallback_) fallback_ = std::make_unique<fonts::Metrics>(fonts::helvetica());
            return fallback_.get();
        }
        auto og = dict.getObjGen();
        // Zero marks a font without an object number; indirect objects are numbered from 1, so no
        // real key is 0.
        std::uint64_t k = og.isIndirect() ? (std::uint64_t(og.getObj()) << 32 | std::uint32_t(og.getGen())) : 0;
        if (k) {
            auto it = fonts_.find(k);
            if (it != fonts_.end()) return it->second.get();
        }
        auto m = std::make_unique<fonts::Metrics>(fonts::read(dict));
        auto* p = m.get();
        // The metrics sit behind unique_ptr in both containers, so the returned address stays
        // valid when the containers grow.
        if (k) fonts_.emplace(k, std::move(m));
        else direct_fonts_.push_back(std::move(m));
        return p;
    }

    // Moves the text matrix past the string and answers the bounding box in page space.
    void show(const Stream& s, const Operand& str, GState& g, Box& box) {
        std::string bytes = content::string_bytes(s, str);
        // No font has been selected yet, so the widths come from the same Helvetica metrics that
        // load_font falls back on.
        const fonts::Metrics* f = g.font ? g.font : (fallback_ ? fallback_.get() : nullptr);
        if (!f) {
            fallback_ = std::make_unique<fonts::Metrics>(fonts::helvetica());
            f = fallback_.get();
        }
        double x = 0;
        std::size_t step = f->two_byte ? 2 : 1;
        // Two-byte fonts take the high byte first. A last odd byte is dropped: three bytes give
        // one code.
        for (std::size_t i = 0; i + step <= bytes.size(); i += step) {
            std::uint32_t code = static_cast<unsigned char>(bytes[i]);
            if (step == 2) code = code << 8 | static_cast<unsigned char>(bytes[i + 1]);
            double w = f->width(code) * f->scale;
            // Word spacing applies only to the one-byte code 32. With a width of 0.5, size 12,
            // character spacing 0.2 and word spacing 1, a space advances (6 + 0.2 + 1) * 1 = 7.2
            // units.
            x += (w * g.size + g.tc + (step == 1 && code == 32 ? g.tw : 0)) * g.th;
        }
        text_box(g, f, x, box);
        // The advance is in text space, so it goes before the text matrix. The box was taken
        // first, while tm_ still stood at the start of the string.
        tm_ = Matrix{1, 0, 0, 1, x, 0}.then(tm_);
    }

    // Uses the font's ascent and descent, not glyph shapes, so all strings in one font and size on
    // a line have equal heights. The corners are mapped one by one to cover rotated text.
    void text_box(const GState& g, const fonts::Metrics* f, double x, Box& box) {
        Matrix trm = tm_.then(g.ctm);
        double y0 = f->descent * g.size + g.rise, y1 = f->ascent * g.size + g.rise;
        for (auto [px, py] : {std::pair{0., y0}, {x, y0}, {x, y1}, {0., y1}}) {
            double ox, oy;
            trm.apply(px, py, ox, oy);
            box.add(ox, oy);
        }
    }

    void text_run(const Frame& fr, std::size_t i, GState& g, const Operand* str, bool array) {
        const Stream& s = *fr.s;
        const Op& op = s.ops[i];
        Matrix before = tm_;
        Box box;
        if (array) {
            const Operand* a = s.operand(op, 0);
            if (!a || a->type != Operand::Type::Array) return;
            // Operands lie flat in one vector with an array's contents right behind it, and
            // children counts everything nested below. Stepping by 1 + children skips a nested
            // array as a whole.
            std::size_t at = static_cast<std::size_t>(a - s.operands.data()) + 1;
            std::size_t end = at + a->children;
            while (at < end) {
                const Operand& e = s.operands[at];
                if (e.type == Operand::Type::Number) {
                    // Adjustments are thousandths of the font size and are subtracted: -250 at
                    // size 12 moves 3 units forward, as a gap between words often does.
                    double x = -e.number / 1000 * g.size * g.th;
                    tm_ = Matrix{1, 0, 0, 1, x, 0}.then(tm_);
                } else if (e.type == Operand::Type::String || e.type == Operand::Type::HexString) {
                    show(s, e, g, box);
                }
                at += 1 + e.children;
            }
        } else {
            if (!str || (str->type != Operand::Type::String && str->type != Operand::Type::HexString)) return;
            show(s, *str, g, box);
        }
        // Details are recorded even if no mark follows, and after the string was shown, so that
        // both the matrix before it and the one after it are known.
        if (OpInfo* oi = info(fr, i, g)) {
            oi->kind = Kind::Text;
            oi->ctm = g.ctm;
            oi->tm = before;
            oi->tm_after = tm_;
            oi->tlm = tlm_;
            oi->size = g.size;
            oi->hscale = g.th;
            if (probe_->want_state) oi->state = state_text(g);
        }
        // A TJ array holding only numbers moves the text matrix but shows nothing, so it gets no
        // mark.
        if (box.empty()) return;
        if (Mark* m = emit(Kind::Text, i, i, fr, g)) {
            set_box(*m, box);
            m->text_matrix = before;
        }
    }

    void paint_path(const Frame& fr, std::size_t i, GState& g, bool fill, bool stroke) {
        // W only announces a clip. It takes effect after the next path-painting operator, so this
        // path is itself still painted under the old clip.
        bool clip = pending_clip_;
        pending_clip_ = false;
        Box box;
        for (auto& sp : path_)
            for (auto [x, y] : sp) box.add(x, y);
        if (OpInfo* oi = info(fr, i, g)) {
            oi->kind = (fill || stroke) ? Kind::Path : Kind::ClipOnly;
            oi->path_clip = clip;
            oi->path_start = path_start_;
            oi->ctm = g.ctm;
            if (probe_->want_state) oi->state = state_text(g);
        }
        if (fill || stroke) {
            if (Mark* m = emit(Kind::Path, path_start_, i, fr, g)) {
                if (stroke && !box.empty()) {
                    // A stroke reaches half its width beyond the path. The root of the determinant
                    // is the mean scale of the CTM: width 3 under a scale of 2 gives 1.5 * 2 = 3.
                    // For uneven scales this is an average.
                    double half = g.line_width / 2 * std::sqrt(std::fabs(g.ctm.det()));
                    box.x0 -= half;
                    box.y0 -= half;
                    box.x1 += half;
                    box.y1 += half;
                }
                if (!box.empty()) set_box(*m, box);
                m->filled = fill;
                std::size_t points = 0;
                for (const auto& sp : path_) points += sp.size();
                // A huge outline says no more than its box and would swamp the answer.
                if (points <= kMaxOutlinePoints) m->outline = std::move(path_);
            }
        }
        if (clip && !box.empty()) {
            g.clipped = true;
            g.has_clip_box = true;
            // Clips only ever narrow: 0, 0, 100, 100 met by 50, 50, 200, 200 leaves 50, 50, 100,
            // 100.
            g.clip[0] = std::max(g.clip[0], box.x0);
            g.clip[1] = std::max(g.clip[1], box.y0);
            g.clip[2] = std::min(g.clip[2], box.x1);
            g.clip[3] = std::min(g.clip[3], box.y1);
        }
        // The points may have been moved into the mark above, so the path is emptied here in any
        // case before the next one begins.
        path_.clear();
        in_path_ = false;
    }

    // Points are stored in page space at once, because a later cm must not move what is already in
    // the path. The current point in cx_ and cy_ stays in user space for the operators that build
    // on it.
    void path_point(const GState& g, double x, double y) {
        double px, py;
        g.ctm.apply(x, y, px, py);
        if (path_.empty()) path_.emplace_back();
        path_.back().emplace_back(px, py);
    }

    // Remembers the first operation of a path, so the mark covers its construction too: m, l and S
    // at 4, 5 and 6 give the range 4 to 6.
    void begin_path_op(std::size_t i) {
        if (!in_path_) {
            in_path_ = true;
            path_start_ = i;
        }
    }

    // Replaces the curve by 8 straight pieces. The last sample has t = 1 and hits the end point
    // exactly. From height 0 to 0 with both control points at 8, the middle sample is 3/8 * 8 +
    // 3/8 * 8 = 6, so boxes follow the curve and not its control points.
    void curve(const GState& g, double x1, double y1, double x2, double y2, double x3, double y3) {
        double x0 = cx_, y0 = cy_;
        constexpr int n = 8;
        for (int k = 1; k <= n; ++k) {
            double t = double(k) / n, u = 1 - t;
            double x = u * u * u * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3;
            double y = u * u * u * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3;
            path_point(g, x, y);
        }
        cx_ = x3;
        cy_ = y3;
    }

    void draw_xobject(const Frame& fr, std::size_t i, GState& g, int depth) {
        const Stream& s = *fr.s;
        const Operand* nm = s.operand(s.ops[i], 0);
        if (!nm || nm->type != Operand::Type::Name || !fr.resources.isDictionary()) return;
        std::string name(s.text(*nm));
        auto xobjects = fr.resources.getKey("/XObject");
        if (!xobjects.isDictionary()) return;
        auto x = xobjects.getKey("/" + name);
        if (!x.isStream()) return;
        auto dict = x.getDict();
        auto subtype = dict.getKey("/Subtype");
        if (subtype.isName() && subtype.getName() == "/Image") {
            if (OpInfo* oi = info(fr, i, g)) {
                oi->kind = Kind::Image;
                oi->ctm = g.ctm;
                oi->xobject = name;
                if (probe_->want_state) oi->state = state_text(g);
            }
            if (Mark* m = emit(Kind::Image, i, i, fr, g)) {
                unit_square(*m, g);
                m->xobject = name;
            }
            return;
        }
        if (!(subtype.isName() && subtype.getName() == "/Form")) return;
        if (OpInfo* oi = info(fr, i, g)) {
            oi->kind = Kind::Form;
            oi->ctm = g.ctm;
            oi->xobject = name;
        }
        auto og = x.getObjGen();
        StreamId id{static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint32_t>(og.getGen())};
        // Counted before the checks below, so draws that are then refused or fail also count
        // towards shared.
        ++draws_[key(id)];
        if (++form_draws_ > kMaxFormDraws) {
            out_.too_many = true;
            executed_ = kMaxOperations + 1;  // stops every stream still running
            return;
        }
        // active_ lists the forms now running, outermost first. A form that draws itself, directly
        // or through another, would never end without this check.
        if (executed_ > kMaxOperations || depth >= kMaxFormDepth || std::find(active_.begin(), active_.end(), key(id)) != active_.end()) return;
        std::shared_ptr<Stream> st;
        auto cached = forms_.find(key(id));
        if (cached != forms_.end()) {
            st = cached->second;
        } else {
            std::string data;
            try {
                auto buf = x.getStreamData(qpdf_dl_generalized);
                data.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
            } catch (...) {
                return;  // a form whose data cannot be decoded paints nothing
            }
            auto parsed = content::parse(std::move(data));
            if (!parsed) {
                // Unlike data that cannot be decoded, content that does not parse makes the whole
                // read fail: run reports error_ once its loop has ended.
                error_ = "form XObject " + std::to_string(id.obj) + " " + std::to_string(id.gen) + ": " + parsed.error();
                return;
            }
            st = std::make_shared<Stream>(std::move(*parsed));
            forms_.emplace(key(id), st);
        }
        GState inner = g;
        auto mat = dict.getKey("/Matrix");
        if (mat.isMatrix()) {
            auto m = mat.getArrayAsMatrix();
            // The form's matrix applies first and the caller's CTM after it; the other order would
            // place the form wrongly whenever the caller scales or rotates.
            inner.ctm = Matrix{m.a, m.b, m.c, m.d, m.e, m.f}.then(g.ctm);
        }
        auto bb = dict.getKey("/BBox");
        if (bb.isRectangle()) {
            auto r = bb.getArrayAsRectangle();
            Box b;
            for (auto [px, py] : {std::pair{r.llx, r.lly}, {r.urx, r.lly}, {r.urx, r.ury}, {r.llx, r.ury}}) {
                double ox, oy;
                inner.ctm.apply(px, py, ox, oy);
                b.add(ox, oy);
            }
            inner.has_clip_box = true;
            inner.clip[0] = std::max(inner.clip[0], b.x0);
            inner.clip[1] = std::max(inner.clip[1], b.y0);
            inner.clip[2] = std::min(inner.clip[2], b.x1);
            inner.clip[3] = std::min(inner.clip[3], b.y1);
        }
        auto res = dict.getKey("/Resources");
        if (!res.isDictionary()) res = fr.resources;  // older files rely on the page's
        bool target = probe_ && probe_->stream && *probe_->stream == id;
        if (target) attach(st, x, res);
        Frame inner_fr{st.get(), id, res, target, {}};
        // Text matrices and path are members, not part of GState, so a form's own BT or path would
        // overwrite the caller's. They are put back after the run.
        Matrix saved_tm = tm_, saved_tlm = tlm_;
        bool saved_path = in_path_;
        auto saved_points = std::move(path_);
        path_.clear();
        in_path_ = false;
        active_.push_back(key(id));
        auto r = run(inner_fr, inner, depth + 1);
        active_.pop_back();
        tm_ = saved_tm;
        tlm_ = saved_tlm;
        path_ = std::move(saved_points);
        in_path_ = saved_path;
        if (!r && error_.empty()) error_ = r.error();
    }

    // Runs one stream from start to end, changing g as it goes. The q stack is local, so a surplus
    // Q in a form cannot pop the caller's state and an unclosed q ends with its stream.
    std::expected<void, std::string> run(const Frame& fr, GState& g, int depth) {
        const Stream& s = *fr.s;
        std::vector<GState> stack;
        double n[6];
        auto slot = [&](Slot k, std::size_t i) { g.slots[k] = SlotRef{&s, static_cast<std::uint32_t>(i)}; };
        for (std::size_t i = 0; i < s.ops.size(); ++i) {
            // The counter covers all streams together. Going over it ends the loop without an
            // error: the marks found so far are kept and too_many tells that they are not
            // complete.
            if (++executed_ > kMaxOperations) {
                out_.too_many = true;
                break;
            }
            const Op& op = s.ops[i];
            std::string_view name = s.name(op);
            if (name.empty()) continue;
            // The frequent path operators are told apart by first letter. Each case ends in
            // continue, so an operator starting with one of these letters must be handled here;
            // added to the chain below it would never be reached.
            switch (name[0]) {
                case 'm':
                    if (name == "m" && s.numbers(op, 2, n)) {
                        begin_path_op(i);
                        path_.emplace_back();
                        path_point(g, n[0], n[1]);
                        cx_ = sx_ = n[0];
                        cy_ = sy_ = n[1];
                    }
                    continue;
                case 'l':
                    if (name == "l" && s.numbers(op, 2, n)) {
                        begin_path_op(i);
                        path_point(g, n[0], n[1]);
                        cx_ = n[0];
                        cy_ = n[1];
                    }
                    continue;
                case 'c':
                    if (name == "c" && s.numbers(op, 6, n)) {
                        begin_path_op(i);
                        curve(g, n[0], n[1], n[2], n[3], n[4], n[5]);
                    } else if (name == "cm" && s.numbers(op, 6, n)) {
                        // The new matrix acts before the old CTM, so successive cm operators nest.
                        g.ctm = Matrix{n[0], n[1], n[2], n[3], n[4], n[5]}.then(g.ctm);
                    } else if (name == "cs") {
                        slot(FillSpace, i);
                        // An older colour belongs to the old space. Replayed after cs, a former rg
                        // would switch back to RGB.
                        g.slots[FillColor] = {};
                    }
                    continue;
                case 'v':
                    if (name == "v" && s.numbers(op, 4, n)) {
                        begin_path_op(i);
                        // The current point serves as the first control point; y instead uses the
                        // end point as the second.
                        curve(g, cx_, cy_, n[0], n[1], n[2], n[3]);
                    }
                    continue;
                case 'y':
                    if (name == "y" && s.numbers(op, 4, n)) {
                        begin_path_op(i);
                        curve(g, n[0], n[1], n[2], n[3], n[2], n[3]);
                    }
                    continue;
                case 'h':
                    if (name == "h" && !path_.empty() && !path_.back().empty()) {
                        // Closing repeats the first point, and the current point returns to the
                        // start of the subpath.
                        path_.back().push_back(path_.back().front());
                        cx_ = sx_;
                        cy_ = sy_;
                    }
                    continue;
                case 'r':
                    if (name == "re" && s.numbers(op, 4, n)) {
                        begin_path_op(i);
                        path_.emplace_back();
                        path_point(g, n[0], n[1]);
                        path_point(g, n[0] + n[2], n[1]);
                        path_point(g, n[0] + n[2], n[1] + n[3]);
                        path_point(g, n[0], n[1] + n[3]);
                        path_point(g, n[0], n[1]);
                        cx_ = sx_ = n[0];
                        cy_ = sy_ = n[1];
                    } else if (name == "rg") {
                        slot(FillColor, i);
                        // rg brings its own colour space, so an earlier cs no longer matters.
                        g.slots[FillSpace] = {};
                    } else if (name == "ri") {
                        slot(Intent, i);
                    }
                    continue;
                default:
                    break;
            }
            if (name == "S" || name == "s") {
                if (name == "s" && !path_.empty() && !path_.back().empty()) path_.back().push_back(path_.back().front());
                paint_path(fr, i, g, false, true);
            } else if (name == "f" || name == "F" || name == "f*") {
                paint_path(fr, i, g, true, false);
            } else if (name == "B" || name == "B*" || name == "b" || name == "b*") {
                paint_path(fr, i, g, true, true);
            } else if (name == "n") {
                paint_path(fr, i, g, false, false);
            } else if (name == "W" || name == "W*") {
                pending_clip_ = true;
            } else if (name == "q") {
                stack.push_back(g);
            } else if (name == "Q") {
                if (!stack.empty()) {  // a stray Q restores nothing
                    g = std::move(stack.back());
                    stack.pop_back();
                }
            } else if (name == "BT") {
                tm_ = tlm_ = Matrix{};
            } else if (name == "ET") {
            } else if (name == "Tf") {
                const Operand* f = s.operand(op, 0);
                const Operand* sz = s.operand(op, 1);
                if (f && sz && f->type == Operand::Type::Name && sz->type == Operand::Type::Number) {
                    // The pointer stays in the graphics state, so a form that shows text without
                    // its own Tf uses the caller's font.
                    g.font = font(fr, s.text(*f));
                    g.size = sz->number;
                    slot(Font, i);
                }
            } else if (name == "Td" && s.numbers(op, 2, n)) {
                // Moves from the start of the line, not from the end of the shown text: 0 -14 Td
                // goes to the line's start, 14 units down.
                tlm_ = Matrix{1, 0, 0, 1, n[0], n[1]}.then(tlm_);
                tm_ = tlm_;
            } else if (name == "TD" && s.numbers(op, 2, n)) {
                // 0 -14 TD also sets the leading to 14, which T* and the quote operators then step
                // down by.
                g.tl = -n[1];
                tlm_ = Matrix{1, 0, 0, 1, n[0], n[1]}.then(tlm_);
                tm_ = tlm_;
            } else if (name == "Tm" && s.numbers(op, 6, n)) {
                tm_ = tlm_ = Matrix{n[0], n[1], n[2], n[3], n[4], n[5]};
            } else if (name == "T*") {
                tlm_ = Matrix{1, 0, 0, 1, 0, -g.tl}.then(tlm_);
                tm_ = tlm_;
            } else if (name == "Tj") {
                text_run(fr, i, g, s.operand(op, 0), false);
            } else if (name == "TJ") {
                text_run(fr, i, g, nullptr, true);
            } else if (name == "'") {
                tlm_ = Matrix{1, 0, 0, 1, 0, -g.tl}.then(tlm_);
                tm_ = tlm_;
                text_run(fr, i, g, s.operand(op, 0), false);
            } else if (name == "\"") {
                const Operand* aw = s.operand(op, 0);
                const Operand* ac = s.operand(op, 1);
                if (aw && aw->type == Operand::Type::Number) g.tw = aw->number;
                if (ac && ac->type == Operand::Type::Number) g.tc = ac->number;
                tlm_ = Matrix{1, 0, 0, 1, 0, -g.tl}.then(tlm_);
                tm_ = tlm_;
                text_run(fr, i, g, s.operand(op, 2), false);
            } else if (name == "Tc" && s.numbers(op, 1, n)) {
                g.tc = n[0];
                slot(CharSpace, i);
            } else if (name == "Tw" && s.numbers(op, 1, n)) {
                g.tw = n[0];
                slot(WordSpace, i);
            } else if (name == "Tz" && s.numbers(op, 1, n)) {
                // Given in percent: 80 becomes 0.8.
                g.th = n[0] / 100;
                slot(HScale, i);
            } else if (name == "TL" && s.numbers(op, 1, n)) {
                g.tl = n[0];
                slot(Leading, i);
            } else if (name == "Tr") {
                slot(Render, i);
            } else if (name == "Ts" && s.numbers(op, 1, n)) {
                g.rise = n[0];
                slot(Rise, i);
            } else if (name == "w" && s.numbers(op, 1, n)) {
                g.line_width = n[0];
                slot(LineWidth, i);
            } else if (name == "J") {
                slot(LineCap, i);
            } else if (name == "j") {
                slot(LineJoin, i);
            } else if (name == "M") {
                slot(Miter, i);
            } else if (name == "d") {
                slot(Dash, i);
            } else if (name == "i") {
                slot(Flatness, i);
            } else if (name == "gs") {
                if (g.ext.size() < 32) g.ext.push_back(SlotRef{&s, static_cast<std::uint32_t>(i)});
            } else if (name == "CS") {
                slot(StrokeSpace, i);
                g.slots[StrokeColor] = {};
            } else if (name == "SC" || name == "SCN") {
                slot(StrokeColor, i);
            } else if (name == "sc" || name == "scn") {
                slot(FillColor, i);
            } else if (name == "G" || name == "RG" || name == "K") {
                slot(StrokeColor, i);
                g.slots[StrokeSpace] = {};
            } else if (name == "g" || name == "k") {
                slot(FillColor, i);
                g.slots[FillSpace] = {};
            } else if (name == "Do") {
                draw_xobject(fr, i, g, depth);
            } else if (name == "BI") {
                if (OpInfo* oi = info(fr, i, g)) {
                    oi->kind = Kind::InlineImage;
                    oi->ctm = g.ctm;
                }
                if (Mark* m = emit(Kind::InlineImage, i, i, fr, g)) unit_square(*m, g);
            } else if (name == "sh") {
                if (OpInfo* oi = info(fr, i, g)) {
                    oi->kind = Kind::Shading;
                    oi->ctm = g.ctm;
                }
                if (Mark* m = emit(Kind::Shading, i, i, fr, g)) {
                    // sh paints the whole current clip, so its box is the clip box, or the page's
                    // media box when nothing clips.
                    if (g.has_clip_box) {
                        std::copy(g.clip, g.clip + 4, m->bbox);
                    } else {
                        std::copy(media_, media_ + 4, m->bbox);
                    }
                }
            }
            // Anything else (marked content, type 3 glyph metrics, compatibility
            // sections, unknown operators) paints nothing.
        }
        if (!error_.empty()) return std::unexpected(error_);
        return {};
    }

    QPDF& qpdf_;
    Probe* probe_;
    double media_[4] = {0, 0, 612, 792};
    Matrix tm_, tlm_;
    std::vector<std::vector<std::pair<double, double>>> path_;
    bool in_path_ = false, pending_clip_ = false;
    std::size_t path_start_ = 0;
    double cx_ = 0, cy_ = 0, sx_ = 0, sy_ = 0;
    std::unordered_map<std::uint64_t, std::unique_ptr<fonts::Metrics>> fonts_;
    std::vector<std::unique_ptr<fonts::Metrics>> direct_fonts_;
    std::unique_ptr<fonts::Metrics> fallback_;
    std::unordered_map<std::uint64_t, std::shared_ptr<Stream>> forms_;
    std::unordered_map<std::uint64_t, int> draws_;
    std::vector<std::uint64_t> active_;
    std::size_t executed_ = 0, form_draws_ = 0;
    std::vector<std::shared_ptr<Stream>> keep_;
    std::string error_;
};

json::Value numbers(std::initializer_list<double> v) {
    json::Array a;
    a.reserve(v.size());
    // JSON has no infinity or NaN, so such values become 0.
    for (double d : v) a.emplace_back(std::isfinite(d) ? d : 0.0);
    return a;
}

json::Value matrix_json(const Matrix& m) { return numbers({m.a, m.b, m.c, m.d, m.e, m.f}); }

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::Path: return "path";
        case Kind::Image:
        // Inline images share the name with image XObjects; in the JSON they differ by a null
        // xobject.
        case Kind::InlineImage: return "image";
        case Kind::Shading: return "shading";
        case Kind::Text: return "text";
        default: return "path";
    }
}

}  // namespace

// Joins the page's content streams into one, as operators and saved states may run across their
// borders. A page without contents gives an empty text. Data that cannot be decoded throws;
// read_page catches that, other callers must do so themselves.
std::string page_content(QPDFObjectHandle page) {
    std::string out;
    auto contents = page.getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (contents.isStream()) streams.push_back(contents);
    else if (contents.isArray())
        for (auto& c : contents.aitems())
            if (c.isStream()) streams.push_back(c);
    for (auto& s : streams) {
        auto buf = s.getStreamData(qpdf_dl_generalized);
        out.append(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
        out.push_back('\n');  // streams break between tokens
    }
    return out;
}

// Fills the probe as a side effect, also when it then answers an error, so use its contents only
// after success. A result cut short by a limit still counts as success and has too_many set.
std::expected<PageMarks, std::string> read_page(QPDF& qpdf, QPDFObjectHandle page, Probe* probe) {
    Interpreter in(qpdf, probe);
    try {
        auto r = in.run_page(page);
        if (!r) return std::unexpected(r.error());
    } catch (...) {
        return std::unexpected(describe_current_exception());
    }
    in.finish();
    return std::move(in.out_);
}

// Objects keep their paint order, so later ones lie on top.
json::Value to_json(const PageMarks& pm) {
    json::Array objects;
    objects.reserve(pm.objects.size());
    for (const auto& m : pm.objects) {
        json::Array outline;
        outline.reserve(m.outline.size());
        for (const auto& sp : m.outline) {
            json::Array pts;
            pts.reserve(sp.size());
            for (auto [x, y] : sp) pts.push_back(numbers({x, y}));
            outline.emplace_back(std::move(pts));
        }
        json::Value stream = nullptr;
        // Null stands for the page's own content; a form is given as its object and generation
        // number.
        if (m.stream) stream = json::Array{json::Value(m.stream->obj), json::Value(m.stream->gen)};
        objects.emplace_back(json::Object{
            {"kind", kind_name(m.kind)},
            {"bbox", numbers({m.bbox[0], m.bbox[1], m.bbox[2], m.bbox[3]})},
            {"op_start", static_cast<unsigned long long>(m.op_start)},
            {"op_end", static_cast<unsigned long long>(m.op_end)},
            {"stream_id", std::move(stream)},
            {"in_form", m.stream.has_value()},
            {"protected", false},
            {"shared", m.shared},
            {"filled", m.filled},
            {"clipped", m.clipped},
            {"text_matrix", m.text_matrix ? matrix_json(*m.text_matrix) : json::Value(nullptr)},
            {"xobject", m.xobject.empty() ? json::Value(nullptr) : json::Value(m.xobject)},
            {"ctm", matrix_json(m.ctm)},
            {"outline", std::move(outline)},
        });
    }
    return json::Object{
        {"objects", std::move(objects)},
        {"stats", json::Object{{"painted_objects", static_cast<unsigned long long>(pm.painted)},
                               {"too_many_marks", pm.too_many}}},
    };
}

}  // namespace brevane::pdf::marks
