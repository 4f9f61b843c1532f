#include "src/pdf/redaction.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "base/text.hpp"
#include "src/pdf/changes.hpp"

namespace brevane::pdf {

namespace {

using Handle = QPDFObjectHandle;

// Bookmark and name-tree walks stop here whatever the file says.
constexpr std::size_t kMaxNodes = 100000;

struct JpegShape {
    long long width = 0, height = 0;
    int components = 0;
};

// The frame header of a JPEG image: its size and number of colour components.
std::optional<JpegShape> jpeg_shape(const Bytes& b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) return std::nullopt;
        const std::uint8_t marker = b[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        const std::size_t length = (std::size_t{b[i + 2]} << 8) | b[i + 3];
        if (length < 2 || i + 2 + length > b.size()) return std::nullopt;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 8) return std::nullopt;
            JpegShape s;
            s.height = (b[i + 5] << 8) | b[i + 6];
            s.width = (b[i + 7] << 8) | b[i + 8];
            s.components = b[i + 9];
            if (s.width <= 0 || s.height <= 0 || (s.components != 1 && s.components != 3)) return std::nullopt;
            return s;
        }
        i += 2 + length;
    }
    return std::nullopt;
}

bool is_widget(Handle h) {
    return h.isDictionary() && h.getKey("/Subtype").isName() && h.getKey("/Subtype").getName() == "/Widget";
}

std::optional<Extent> rect_of(Handle dict) {
    Handle rect = dict.getKey("/Rect");
    if (!rect.isArray() || rect.getArrayNItems() < 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        Handle n = rect.getArrayItem(i);
        if (!n.isNumber()) return std::nullopt;
        v[i] = n.getNumericValue();
    }
    return Extent{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// Strictly overlapping: a widget that only touches a box keeps its field.
bool meets(const Extent& a, const Extent& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

void remove_from_annots(std::vector<Handle>& pages, const std::set<QPDFObjGen>& gone) {
    for (Handle& page : pages) {
        Handle annots = page.getKey("/Annots");
        if (!annots.isArray()) continue;
        for (int i = annots.getArrayNItems() - 1; i >= 0; --i) {
            Handle e = annots.getArrayItem(i);
            if (e.isIndirect() && gone.contains(e.getObjGen())) annots.eraseItem(i);
        }
    }
}

// Every field one of whose widgets reaches under a box of its page goes whole, with its
// widgets on every page: its value is what was covered. A widget whose place cannot be read
// counts as under the box.
void drop_redacted_fields(QPDF& q, std::vector<Handle>& pages, const std::map<std::size_t, std::vector<Extent>>& boxes) {
    Handle form = q.getRoot().getKey("/AcroForm");
    if (!form.isDictionary()) return;
    std::map<QPDFObjGen, std::size_t> page_of;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        Handle annots = pages[i].getKey("/Annots");
        if (!annots.isArray()) continue;
        for (int k = 0; k < annots.getArrayNItems(); ++k) {
            Handle e = annots.getArrayItem(k);
            if (e.isIndirect()) page_of.emplace(e.getObjGen(), i);
        }
    }
    auto under = [&](Handle widget) {
        auto at = page_of.find(widget.getObjGen());
        if (at == page_of.end()) return false;
        auto b = boxes.find(at->second);
        if (b == boxes.end() || b->second.empty()) return false;
        auto r = rect_of(widget);
        if (!r) return true;
        for (const Extent& e : b->second)
            if (meets(*r, e)) return true;
        return false;
    };
    auto widgets_of = [&](Handle field) {
        std::vector<Handle> out;
        std::set<QPDFObjGen> seen;
        std::vector<Handle> todo{field};
        while (!todo.empty() && seen.size() < kMaxNodes) {
            Handle h = todo.back();
            todo.pop_back();
            if (!h.isIndirect() || !seen.insert(h.getObjGen()).second || !h.isDictionary()) continue;
            if (is_widget(h)) out.push_back(h);
            Handle kids = h.getKey("/Kids");
            if (kids.isArray())
                for (int i = kids.getArrayNItems() - 1; i >= 0; --i) todo.push_back(kids.getArrayItem(i));
        }
        return out;
    };
    // A terminal field (its kids are widgets only, or it is its own widget) is judged whole.
    auto terminal = [](Handle field) {
        Handle kids = field.getKey("/Kids");
        if (!kids.isArray()) return true;
        for (int i = 0; i < kids.getArrayNItems(); ++i) {
            Handle k = kids.getArrayItem(i);
            if (!is_widget(k) || k.hasKey("/T")) return false;
        }
        return true;
    };
    std::set<QPDFObjGen> gone;
    std::set<QPDFObjGen> seen;
    std::vector<Handle> lists{form.getKey("/Fields")};
    while (!lists.empty() && seen.size() < kMaxNodes) {
        Handle list = lists.back();
        lists.pop_back();
        if (!list.isArray()) continue;
        for (int i = list.getArrayNItems() - 1; i >= 0; --i) {
            Handle field = list.getArrayItem(i);
            if (!field.isIndirect() || !field.isDictionary() || !seen.insert(field.getObjGen()).second) continue;
            if (!terminal(field)) {
                lists.push_back(field.getKey("/Kids"));
                continue;
            }
            const auto ws = widgets_of(field);
            bool hit = false;
            for (const Handle& w : ws) hit = hit || under(w);
            if (!hit) continue;
            list.eraseItem(i);
            for (const Handle& w : ws) gone.insert(w.getObjGen());
        }
    }
    if (gone.empty()) return;
    remove_from_annots(pages, gone);
    // What is no longer reachable from Fields leaves the calculation order.
    Handle order = form.getKey("/CO");
    if (!order.isArray()) return;
    std::set<QPDFObjGen> reach;
    std::vector<Handle> todo;
    Handle fields = form.getKey("/Fields");
    if (fields.isArray())
        for (int i = 0; i < fields.getArrayNItems(); ++i) todo.push_back(fields.getArrayItem(i));
    while (!todo.empty() && reach.size() < kMaxNodes) {
        Handle h = todo.back();
        todo.pop_back();
        if (!h.isIndirect() || !reach.insert(h.getObjGen()).second) continue;
        Handle kids = h.isDictionary() ? h.getKey("/Kids") : Handle::newNull();
        if (kids.isArray())
            for (int i = 0; i < kids.getArrayNItems(); ++i) todo.push_back(kids.getArrayItem(i));
    }
    for (int i = order.getArrayNItems() - 1; i >= 0; --i) {
        Handle e = order.getArrayItem(i);
        if (!e.isIndirect() || !reach.contains(e.getObjGen())) order.eraseItem(i);
    }
}

// The page object itself becomes the picture, so whatever points at it (a link on another
// page, a bookmark, a widget's page) reaches the picture and not the old content. The
// picture fills the page's visible box in its own user space, so positions on it stay where
// they were. Its annotations other than the form's widgets are emptied where they stand.
void become_picture(QPDF& q, Handle page, const RedactedPage& plan, const JpegShape& shape) {
    Handle annots = page.getKey("/Annots");
    Handle widgets = Handle::newArray();
    if (annots.isArray()) {
        for (int i = 0; i < annots.getArrayNItems(); ++i) {
            Handle a = annots.getArrayItem(i);
            if (!a.isIndirect()) continue;
            if (is_widget(a)) widgets.appendItem(a);
            else q.replaceObject(a.getObjGen(), Handle::newDictionary());
        }
    }
    static const std::set<std::string> kKeep = {"/Type", "/Parent", "/Rotate", "/UserUnit"};
    for (const std::string& key : page.getKeys())
        if (!kKeep.contains(key)) page.removeKey(key);
    if (widgets.getArrayNItems() > 0) page.replaceKey("/Annots", widgets);
    const auto [x0, y0, x1, y1] = plan.view;
    Handle box = Handle::newArray(std::vector<Handle>{Handle::newReal(x0, 6, true), Handle::newReal(y0, 6, true),
                                                      Handle::newReal(x1, 6, true), Handle::newReal(y1, 6, true)});
    page.replaceKey("/MediaBox", box);
    // On the page itself, so no box of the page tree above it crops the picture.
    page.replaceKey("/CropBox", box.shallowCopy());

    Handle image = q.newStream(std::string(plan.jpeg.begin(), plan.jpeg.end()));
    Handle d = image.getDict();
    d.replaceKey("/Type", Handle::newName("/XObject"));
    d.replaceKey("/Subtype", Handle::newName("/Image"));
    d.replaceKey("/Width", Handle::newInteger(shape.width));
    d.replaceKey("/Height", Handle::newInteger(shape.height));
    d.replaceKey("/ColorSpace", Handle::newName(shape.components == 1 ? "/DeviceGray" : "/DeviceRGB"));
    d.replaceKey("/BitsPerComponent", Handle::newInteger(8));
    d.replaceKey("/Filter", Handle::newName("/DCTDecode"));
    Handle xobjects = Handle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    Handle resources = Handle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    const std::string draw = "q " + QUtil::double_to_string(x1 - x0, 6, true) + " 0 0 " +
                             QUtil::double_to_string(y1 - y0, 6, true) + " " + QUtil::double_to_string(x0, 6, true) +
                             " " + QUtil::double_to_string(y0, 6, true) + " cm /Im0 Do Q";
    page.replaceKey("/Contents", q.newStream(draw));
}

// Lowercase with runs of white space as one space, trimmed.
std::string normalised(std::string_view s) {
    std::string lower = text::to_lower(s);
    std::string out;
    bool space = false;
    for (char c : lower) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// Characters of a UTF-8 text.
std::size_t characters(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// True when a bookmark title repeats text that was redacted (or is part of it).
bool title_redacted(const std::string& title, const std::vector<std::string>& covered) {
    if (title.empty()) return false;
    for (const std::string& c : covered) {
        // A single covered letter says nothing about a title.
        if (characters(c) >= 2 && (title.find(c) != std::string::npos || c.find(title) != std::string::npos)) return true;
    }
    return false;
}

struct Bookmark {
    Handle item;
    std::vector<Bookmark> children;
};

// The bookmarks of one level, those repeating covered text replaced by their own children.
std::vector<Bookmark> kept_level(Handle first, const std::vector<std::string>& covered, std::set<QPDFObjGen>& seen,
                                 bool& dropped) {
    std::vector<Bookmark> out;
    for (Handle item = first; item.isIndirect() && item.isDictionary() && seen.size() < kMaxNodes &&
                              seen.insert(item.getObjGen()).second;
         item = item.getKey("/Next")) {
        auto children = kept_level(item.getKey("/First"), covered, seen, dropped);
        Handle title = item.getKey("/Title");
        if (title_redacted(title.isString() ? normalised(title.getUTF8Value()) : std::string(), covered)) {
            dropped = true;
            for (auto& c : children) out.push_back(std::move(c));
        } else {
            out.push_back({item, std::move(children)});
        }
    }
    return out;
}

// Links a level under its parent again; answers the number of bookmarks in it, all levels.
long long link_level(Handle parent, std::vector<Bookmark>& level) {
    long long count = 0;
    for (std::size_t i = 0; i < level.size(); ++i) {
        Handle item = level[i].item;
        item.replaceKey("/Parent", parent);
        if (i > 0) item.replaceKey("/Prev", level[i - 1].item);
        else item.removeKey("/Prev");
        if (i + 1 < level.size()) item.replaceKey("/Next", level[i + 1].item);
        else item.removeKey("/Next");
        const long long below = link_level(item, level[i].children);
        if (level[i].children.empty()) {
            item.removeKey("/First");
            item.removeKey("/Last");
            item.removeKey("/Count");
        } else {
            item.replaceKey("/First", level[i].children.front().item);
            item.replaceKey("/Last", level[i].children.back().item);
            // Shown open, as a rewritten outline is.
            item.replaceKey("/Count", Handle::newInteger(below));
        }
        count += 1 + below;
    }
    return count;
}

// Bookmarks whose title repeats redacted text go; their children take their place. The
// others keep their own destinations and actions.
void drop_redacted_bookmarks(QPDF& q, const std::vector<std::string>& covered) {
    if (covered.empty()) return;
    Handle root = q.getRoot().getKey("/Outlines");
    if (!root.isDictionary()) return;
    std::vector<std::string> wanted;
    for (const std::string& c : covered) wanted.push_back(normalised(c));
    std::set<QPDFObjGen> seen;
    bool dropped = false;
    auto tree = kept_level(root.getKey("/First"), wanted, seen, dropped);
    if (!dropped) return;
    if (tree.empty()) {
        q.getRoot().removeKey("/Outlines");
        return;
    }
    const long long all = link_level(root, tree);
    root.replaceKey("/First", tree.front().item);
    root.replaceKey("/Last", tree.back().item);
    root.replaceKey("/Count", Handle::newInteger(all));
}

std::optional<std::string> text_of(Handle h) {
    if (!h.isString()) return std::nullopt;
    return h.getUTF8Value();
}

void set_keywords(QPDF& q, const std::string& keywords) {
    Handle trailer = q.getTrailer();
    Handle info = trailer.getKey("/Info");
    if (keywords.empty()) {
        if (info.isDictionary()) info.removeKey("/Keywords");
        return;
    }
    if (!info.isDictionary()) {
        info = q.makeIndirectObject(Handle::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    // A text string in UTF-16BE with its byte-order mark, as every save writes the stored model.
    info.replaceKey("/Keywords", Handle::newString(QUtil::utf8_to_utf16(keywords)));
}

std::expected<std::vector<Extent>, std::string> extents(const json::Value* v) {
    std::vector<Extent> out;
    if (!v || v->is_null()) return out;
    if (!v->is_array()) return std::unexpected("boxes: expected an array");
    for (const json::Value& b : v->as_array()) {
        if (!b.is_array() || b.as_array().size() != 4) return std::unexpected("boxes: expected four numbers each");
        double n[4];
        for (int i = 0; i < 4; ++i) {
            if (!b.as_array()[i].is_number()) return std::unexpected("boxes: expected four numbers each");
            n[i] = b.as_array()[i].as_double();
        }
        out.push_back({n[0], n[1], n[2], n[3]});
    }
    return out;
}

std::expected<std::vector<std::string>, std::string> texts(const json::Value* v, std::string_view key) {
    std::vector<std::string> out;
    if (!v || v->is_null()) return out;
    if (!v->is_array()) return std::unexpected(std::string(key) + ": expected a list of texts");
    for (const json::Value& s : v->as_array()) {
        if (!s.is_string()) return std::unexpected(std::string(key) + ": expected a list of texts");
        out.push_back(s.as_string());
    }
    return out;
}

}  // namespace

std::expected<RedactionPlan, std::string> RedactionPlan::from_json(const json::Value& v, std::vector<Bytes> pictures) {
    if (!v.is_object()) return std::unexpected("the redaction plan is not a record");
    RedactionPlan plan;
    const json::Value* count = v.find("pageCount");
    if (!count || !count->is_integer() || count->kind() == json::Value::Kind::Signed)
        return std::unexpected("pageCount: expected a number of pages");
    plan.page_count = count->as_unsigned();
    const json::Value* pages = v.find("pages");
    if (!pages || !pages->is_array()) return std::unexpected("pages: expected a list");
    if (pages->as_array().size() != pictures.size())
        return std::unexpected("the plan names " + std::to_string(pages->as_array().size()) + " pages but holds " +
                               std::to_string(pictures.size()) + " pictures");
    std::size_t k = 0;
    for (const json::Value& p : pages->as_array()) {
        RedactedPage page;
        const json::Value* index = p.is_object() ? p.find("index") : nullptr;
        if (!index || !index->is_integer() || index->kind() == json::Value::Kind::Signed)
            return std::unexpected("pages: index: expected a page index");
        page.index = index->as_unsigned();
        const json::Value* view = p.find("view");
        if (!view || !view->is_array() || view->as_array().size() != 4)
            return std::unexpected("pages: view: expected four numbers");
        for (int i = 0; i < 4; ++i) {
            if (!view->as_array()[i].is_number()) return std::unexpected("pages: view: expected four numbers");
            page.view[i] = view->as_array()[i].as_double();
        }
        auto boxes = extents(p.find("boxes"));
        if (!boxes) return std::unexpected("pages: " + boxes.error());
        page.boxes = std::move(*boxes);
        page.jpeg = std::move(pictures[k++]);
        plan.pages.push_back(std::move(page));
    }
    auto covered = texts(v.find("covered"), "covered");
    if (!covered) return std::unexpected(covered.error());
    plan.covered = std::move(*covered);
    if (const json::Value* kw = v.find("keywords"); kw && !kw->is_null()) {
        if (!kw->is_string()) return std::unexpected("keywords: expected a text");
        plan.keywords = kw->as_string();
    }
    auto keep = texts(v.find("keepImages"), "keepImages");
    if (!keep) return std::unexpected(keep.error());
    plan.keep_images = std::move(*keep);
    return plan;
}

namespace {

std::optional<PageShape> shape_of(Handle page);
WrittenDocument written_in(const std::vector<Handle>& pages, const std::function<QPDFObjGen(QPDFObjGen)>& numbered);

// told: given, it gets what the written file holds for the viewer, as read_written would read it.
std::expected<Bytes, std::string> burn(Bytes data, const RedactionPlan& plan, WrittenDocument* told) {
    auto doc = Document::load(std::move(data));
    if (!doc) return std::unexpected(load_failure_text(doc.error()));
    // The page hands over the document as it saves it, never encrypted; the writer would
    // keep an encryption it may not carry over soundly.
    if (doc->qpdf().isEncrypted()) return std::unexpected(std::string(kEncryptedRefused));
    try {
        QPDF& q = doc->qpdf();
        std::vector<Handle> pages = q.getAllPages();
        if (pages.size() != plan.page_count)
            return std::unexpected("The document has " + std::to_string(pages.size()) + " pages here but " +
                                   std::to_string(plan.page_count) + " where it was read for redaction.");
        std::map<std::size_t, std::vector<Extent>> boxes;
        std::vector<JpegShape> shapes;
        for (const RedactedPage& p : plan.pages) {
            if (p.index >= pages.size() || boxes.contains(p.index))
                return std::unexpected("Page " + std::to_string(p.index + 1) + " is not in this document.");
            auto shape = jpeg_shape(p.jpeg);
            if (!shape) return std::unexpected("The picture of page " + std::to_string(p.index + 1) + " is not a JPEG image.");
            shapes.push_back(*shape);
            boxes[p.index] = p.boxes;
        }
        if (plan.pages.empty()) {
            if (told) {
                auto read = read_written(doc->bytes());
                if (!read) return std::unexpected(read.error());
                *told = std::move(*read);
            }
            return Bytes(doc->bytes());
        }
        drop_redacted_fields(q, pages, boxes);
        for (std::size_t i = 0; i < plan.pages.size(); ++i)
            become_picture(q, pages[plan.pages[i].index], plan.pages[i], shapes[i]);
        drop_redacted_bookmarks(q, plan.covered);
        // The tag structure's alternate texts may repeat what was covered.
        q.getRoot().removeKey("/StructTreeRoot");
        q.getRoot().removeKey("/MarkInfo");
        set_keywords(q, plan.keywords);
        drop_own_pictures_but(q, std::set<std::string>(plan.keep_images.begin(), plan.keep_images.end()));
    } catch (...) {
        return std::unexpected(load_failure_text({false, describe_current_exception()}));
    }
    // The writer writes what the document still references: the old content of the
    // redacted pages, their emptied annotations' old bodies and dropped fields stay out.
    // What the viewer will read again is read off the document as written, under the
    // numbers the writer gave its objects, rather than from the file parsed once more.
    std::optional<std::string> unread;
    auto out = doc->save({}, [&](QPDFWriter& w) {
        if (!told) return;
        try {
            *told = written_in(doc->qpdf().getAllPages(), [&](QPDFObjGen og) { return w.getRenumberedObjGen(og); });
        } catch (...) {
            unread = load_failure_text({false, describe_current_exception()});
        }
    });
    if (!out) return std::unexpected(save_failure_text(out.error()));
    if (unread) return std::unexpected(*unread);
    return out;
}

}  // namespace

std::expected<Bytes, std::string> burn_redactions(Bytes data, const RedactionPlan& plan) {
    return burn(std::move(data), plan, nullptr);
}

std::expected<std::pair<Bytes, WrittenDocument>, std::string> burn_redactions_written(Bytes data,
                                                                                      const RedactionPlan& plan) {
    WrittenDocument told;
    auto out = burn(std::move(data), plan, &told);
    if (!out) return std::unexpected(out.error());
    return std::pair{std::move(*out), std::move(told)};
}

namespace {

// Up the page tree as the viewer looks for an inherited key; the nearest holder wins.
Handle inherited(Handle page, const char* key) {
    Handle node = page;
    for (int depth = 0; depth < 100 && node.isDictionary(); ++depth, node = node.getKey("/Parent")) {
        if (node.hasKey(key) && !node.getKey(key).isNull()) return node.getKey(key);
    }
    return Handle::newNull();
}

// A box of four numbers, normalised; nothing when it is not one, or empty.
enum class Box { Good, Missing, Odd };
Box read_box(Handle page, const char* key, std::array<double, 4>& out) {
    Handle v = inherited(page, key);
    if (v.isNull()) return Box::Missing;
    if (!v.isArray() || v.getArrayNItems() != 4) return Box::Odd;
    for (int i = 0; i < 4; ++i) {
        if (!v.getArrayItem(i).isNumber()) return Box::Odd;
        out[i] = v.getArrayItem(i).getNumericValue();
    }
    if (out[0] > out[2]) std::swap(out[0], out[2]);
    if (out[1] > out[3]) std::swap(out[1], out[3]);
    return out[2] - out[0] > 0 && out[3] - out[1] > 0 ? Box::Good : Box::Odd;
}

// The page's size and turn as the viewer computes them; nothing where it would take a
// path of its own (a box that is not four numbers, or empty).
std::optional<PageShape> shape_of(Handle page) {
    std::array<double, 4> media{0, 0, 612, 792}, crop{};
    const Box m = read_box(page, "/MediaBox", media);
    if (m == Box::Odd) return std::nullopt;
    if (m == Box::Missing) media = {0, 0, 612, 792};
    const Box c = read_box(page, "/CropBox", crop);
    if (c == Box::Odd) return std::nullopt;
    std::array<double, 4> view = media;
    if (c == Box::Good && crop != media) {
        const double x0 = std::max(crop[0], media[0]), x1 = std::min(crop[2], media[2]);
        const double y0 = std::max(crop[1], media[1]), y1 = std::min(crop[3], media[3]);
        if (x0 <= x1 && y0 <= y1 && x1 - x0 > 0 && y1 - y0 > 0) view = {x0, y0, x1, y1};
    }
    Handle unit = page.getKey("/UserUnit");
    const double scale = unit.isNumber() && unit.getNumericValue() > 0 ? unit.getNumericValue() : 1.0;
    Handle turn = inherited(page, "/Rotate");
    double r = turn.isNumber() ? turn.getNumericValue() : 0;
    if (std::fmod(r, 90) != 0) r = 0;
    else if (r >= 360) r = std::fmod(r, 360);
    else if (r < 0) r = std::fmod(std::fmod(r, 360) + 360, 360);
    const int rotation = static_cast<int>(r);
    const double w = (view[2] - view[0]) * scale, h = (view[3] - view[1]) * scale;
    if (rotation == 90 || rotation == 270) return PageShape{h, w, rotation};
    return PageShape{w, h, rotation};
}

}  // namespace

namespace {

// The pages' shapes and the editor's marks on them; numbered names an object as it is in the file.
WrittenDocument written_in(const std::vector<Handle>& pages, const std::function<QPDFObjGen(QPDFObjGen)>& numbered) {
    static constexpr std::string_view kPrefix = "brevane-";
    WrittenDocument out;
    bool shapes = true;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        Handle page = pages[i];
        if (shapes) {
            auto shape = shape_of(page);
            if (shape) out.pages.push_back(*shape);
            else shapes = false;
        }
        Handle annots = page.getKey("/Annots");
        if (!annots.isArray()) continue;
        std::vector<std::string> ids;
        for (int k = 0; k < annots.getArrayNItems(); ++k) {
            Handle a = annots.getArrayItem(k);
            if (!a.isIndirect() || !a.isDictionary()) continue;
            auto nm = text_of(a.getKey("/NM"));
            if (!nm || !nm->starts_with(kPrefix) || nm->size() == kPrefix.size()) continue;
            const QPDFObjGen og = numbered(a.getObjGen());
            ids.push_back(std::to_string(og.getObj()) + "R" + (og.getGen() ? std::to_string(og.getGen()) : ""));
        }
        if (!ids.empty()) out.marks.emplace_back(i, std::move(ids));
    }
    if (!shapes) out.pages.clear();
    return out;
}

}  // namespace

WrittenDocument written_pages(const std::vector<Handle>& pages, const std::function<QPDFObjGen(QPDFObjGen)>& numbered) {
    return written_in(pages, numbered);
}

std::expected<WrittenDocument, std::string> read_written(Bytes data) {
    auto doc = Document::load(std::move(data));
    if (!doc) return std::unexpected(load_failure_text(doc.error()));
    try {
        return written_in(doc->qpdf().getAllPages(), [](QPDFObjGen og) { return og; });
    } catch (...) {
        return std::unexpected(load_failure_text({false, describe_current_exception()}));
    }
}

}  // namespace brevane::pdf
