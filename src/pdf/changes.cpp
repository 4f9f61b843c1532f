#include "src/pdf/changes.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/Buffer.hh>
#include <qpdf/PDFVersion.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "src/pdf/pages.hpp"
#include "src/pdf/redaction.hpp"

namespace brevane::pdf {

namespace {

// Only a document the reader took as it is: one it had to mend, or cannot read without a
// password, is written by the page's own writer, which reads it its own way. Its streams are
// not decoded here (the writer copies them as they are); what cannot be read shows as a
// warning while writing.
std::expected<Document, std::string> load_intact(Bytes data, std::string_view what) {
    auto doc = Document::load(std::move(data), {}, false);
    if (!doc) return std::unexpected(std::string(what) + " needed repair to be read (" + doc.error().detail + ")");
    try {
        QPDF& q = doc->qpdf();
        if (q.isEncrypted()) return std::unexpected(std::string(what) + " is encrypted");
        if (!q.getRoot().getKey("/Pages").isDictionary())
            return std::unexpected(std::string(what) + " has no page tree");
        (void)q.getAllPages();
        if (q.anyWarnings()) return std::unexpected(std::string(what) + " needed repair to be read");
    } catch (...) {
        return std::unexpected(std::string(what) + " needed repair to be read (" + describe_current_exception() + ")");
    }
    return std::move(*doc);
}

bool text_starts_with(QPDFObjectHandle v, std::string_view prefix) {
    return v.isString() && v.getUTF8Value().starts_with(prefix);
}

// The library warns about a key asked of a non-dictionary: every lookup here checks first, so a
// warning always means the document itself.
QPDFObjectHandle keywords_of(QPDF& q) {
    QPDFObjectHandle info = q.getTrailer().getKey("/Info");
    return info.isDictionary() ? info.getKey("/Keywords") : QPDFObjectHandle::newNull();
}

QPDFObjectHandle info_of(QPDF& q) {
    QPDFObjectHandle trailer = q.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (!info.isDictionary()) {
        info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    return info;
}

// The annotations of earlier saves, written again from the marks on every save.
void drop_own_marks(QPDFObjectHandle page) {
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) return;
    for (int i = annots.getArrayNItems() - 1; i >= 0; --i) {
        QPDFObjectHandle a = annots.getArrayItem(i);
        if (a.isDictionary() && text_starts_with(a.getKey("/NM"), kOwnMarkPrefix)) annots.eraseItem(i);
    }
}

bool holds_own_marks(const std::vector<QPDFObjectHandle>& pages) {
    for (QPDFObjectHandle page : pages) {
        QPDFObjectHandle annots = page.isDictionary() ? page.getKey("/Annots") : QPDFObjectHandle::newNull();
        for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
            QPDFObjectHandle a = annots.getArrayItem(i);
            if (a.isDictionary() && text_starts_with(a.getKey("/NM"), kOwnMarkPrefix)) return true;
        }
    }
    return false;
}

// A page's turn as viewers read it: inherited, and none unless a quarter turn.
std::int64_t own_turn(QPDFObjectHandle page) {
    if (!page.isDictionary()) return 0;
    QPDFObjectHandle r = QPDFPageObjectHelper(page).getAttribute("/Rotate", false);
    if (!r.isNumber()) return 0;
    const double d = r.getNumericValue();
    if (!(d > -1e9 && d < 1e9) || d != static_cast<double>(static_cast<long long>(d))) return 0;
    const long long v = static_cast<long long>(d);
    return v % 90 != 0 ? 0 : ((v % 360) + 360) % 360;
}

std::string file_name(QPDFObjectHandle spec) {
    if (!spec.isDictionary()) return {};
    for (const char* key : {"/UF", "/F"}) {
        QPDFObjectHandle v = spec.getKey(key);
        if (v.isString()) return v.getUTF8Value();
    }
    return {};
}

constexpr int kMaxNameTreeDepth = 64;

std::string text_of(QPDFObjectHandle v) { return v.isString() ? v.getUTF8Value() : std::string(); }

bool is_dropped_picture(const std::string& name, const std::set<std::string>& keep) {
    return name.starts_with(kOwnImagePrefix) && !keep.contains(name);
}

// Prunes one node of a name tree, as the page's writer does: pairs named with the prefix go,
// and so do kids left empty. True when the node is left empty; `removed` tells whether a pair went.
bool prune_names(QPDFObjectHandle node, std::set<QPDFObjGen>& seen, int depth, const std::set<std::string>& keep,
                 bool& removed) {
    if (!node.isDictionary() || depth > kMaxNameTreeDepth) return false;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return false;
    QPDFObjectHandle names = node.getKey("/Names");
    if (names.isArray()) {
        for (int i = names.getArrayNItems() - 2; i >= 0; i -= 2) {
            if (is_dropped_picture(text_of(names.getArrayItem(i)), keep)) {
                names.eraseItem(i + 1);
                names.eraseItem(i);
                removed = true;
            }
        }
        if (names.getArrayNItems() == 0) node.removeKey("/Names");
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (kids.isArray()) {
        for (int i = kids.getArrayNItems() - 1; i >= 0; --i)
            if (prune_names(kids.getArrayItem(i), seen, depth + 1, keep, removed)) kids.eraseItem(i);
        if (kids.getArrayNItems() == 0) node.removeKey("/Kids");
    }
    return !node.hasKey("/Names") && !node.hasKey("/Kids");
}

// Pictures of earlier saves go, from the name tree and from the catalog's /AF, but those named
// in `keep`; every other attachment stays. The tree is walked as it is: earlier saves left it
// unsorted. True when a pair went from the tree.
bool drop_own_pictures(QPDF& q, const std::set<std::string>& keep = {}) {
    QPDFObjectHandle root = q.getRoot();
    QPDFObjectHandle af = root.getKey("/AF");
    if (af.isArray()) {
        for (int i = af.getArrayNItems() - 1; i >= 0; --i)
            if (is_dropped_picture(file_name(af.getArrayItem(i)), keep)) af.eraseItem(i);
        if (af.getArrayNItems() == 0) root.removeKey("/AF");
    }
    QPDFObjectHandle names = root.getKey("/Names");
    if (!names.isDictionary()) return false;
    std::set<QPDFObjGen> seen;
    bool removed = false;
    QPDFObjectHandle tree = names.getKey("/EmbeddedFiles");
    if (tree.isDictionary() && prune_names(tree, seen, 0, keep, removed)) names.removeKey("/EmbeddedFiles");
    if (names.getKeys().empty()) root.removeKey("/Names");
    return removed;
}

using NamePairs = std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>>;

// Every pair of a name tree, leaves left to right.
void collect_names(QPDFObjectHandle node, std::set<QPDFObjGen>& seen, int depth, NamePairs& pairs) {
    if (!node.isDictionary() || depth > kMaxNameTreeDepth) return;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return;
    QPDFObjectHandle names = node.getKey("/Names");
    if (names.isArray())
        for (int i = 0; i + 1 < names.getArrayNItems(); i += 2)
            if (names.getArrayItem(i).isString()) pairs.emplace_back(names.getArrayItem(i), names.getArrayItem(i + 1));
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (kids.isArray())
        for (int i = 0; i < kids.getArrayNItems(); ++i) collect_names(kids.getArrayItem(i), seen, depth + 1, pairs);
}

// The tree, with the pictures (name and filespec), as one leaf whose keys are in the
// byte order of their strings, which a lookup by name relies on. A picture's key takes the
// encoding of the tree's own keys, so that their byte order and the order of their text agree:
// readers search by either. The root stays where it is; its kids are left unreferenced.
void rebuild_sorted(QPDFObjectHandle tree, const std::vector<std::pair<std::string, QPDFObjectHandle>>& pictures) {
    NamePairs pairs;
    std::set<QPDFObjGen> seen;
    collect_names(tree, seen, 0, pairs);
    const bool utf16 = !pairs.empty() && std::ranges::all_of(pairs, [](auto p) {
        return p.first.getStringValue().starts_with("\xfe\xff");
    });
    for (const auto& [name, spec] : pictures) {
        pairs.emplace_back(utf16 ? QPDFObjectHandle::newString(QUtil::utf8_to_utf16(name))
                                 : QPDFObjectHandle::newUnicodeString(name),
                           spec);
    }
    std::ranges::stable_sort(pairs, {}, [](auto p) { return p.first.getStringValue(); });
    QPDFObjectHandle list = QPDFObjectHandle::newArray();
    for (const auto& [key, value] : pairs) {
        list.appendItem(key);
        list.appendItem(value);
    }
    tree.removeKey("/Kids");
    tree.removeKey("/Limits");
    tree.replaceKey("/Names", list);
}

// The sheet's pictures, put in the document's name tree in order of their names (the tree is
// written again in order when `dropped` says pictures went from it) and, where the sheet lists
// them, in its /AF.
void take_pictures(QPDF& q, QPDF& sheet, bool dropped) {
    QPDFEmbeddedFileDocumentHelper from(sheet);
    std::vector<std::pair<std::string, QPDFObjectHandle>> taken;
    for (const auto& [name, spec] : from.getEmbeddedFiles()) {
        if (!name.starts_with(kOwnImagePrefix)) continue;
        QPDFObjectHandle h = spec->getObjectHandle();
        if (!h.isIndirect()) h = sheet.makeIndirectObject(h);
        taken.emplace_back(name, q.copyForeignObject(h));
    }
    QPDFObjectHandle root = q.getRoot();
    QPDFObjectHandle names = root.getKey("/Names");
    if (!taken.empty() && !names.isDictionary()) {
        names = QPDFObjectHandle::newDictionary();
        root.replaceKey("/Names", names);
    }
    QPDFObjectHandle tree = names.isDictionary() ? names.getKey("/EmbeddedFiles") : QPDFObjectHandle::newNull();
    if (!taken.empty() && !tree.isDictionary()) {
        tree = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
        names.replaceKey("/EmbeddedFiles", tree);
    }
    if (tree.isDictionary() && (dropped || !taken.empty())) rebuild_sorted(tree, taken);
    QPDFObjectHandle af = sheet.getRoot().getKey("/AF");
    if (!af.isArray()) return;
    QPDFObjectHandle mine = q.getRoot().getKey("/AF");
    for (int i = 0; i < af.getArrayNItems(); ++i) {
        QPDFObjectHandle spec = af.getArrayItem(i);
        if (!spec.isIndirect() || !file_name(spec).starts_with(kOwnImagePrefix)) continue;
        if (!mine.isArray()) {
            mine = QPDFObjectHandle::newArray();
            q.getRoot().replaceKey("/AF", mine);
        }
        // The same filespec the name tree holds: the copier maps it once.
        mine.appendItem(q.copyForeignObject(spec));
    }
}

}  // namespace

void drop_own_pictures_but(QPDF& q, const std::set<std::string>& keep) {
    if (!drop_own_pictures(q, keep)) return;
    QPDFObjectHandle names = q.getRoot().getKey("/Names");
    QPDFObjectHandle tree = names.isDictionary() ? names.getKey("/EmbeddedFiles") : QPDFObjectHandle::newNull();
    if (tree.isDictionary()) rebuild_sorted(tree, {});
}

namespace {

// after: looks at the writer once it has written (how it numbered the objects).
std::expected<Bytes, std::string> written(QPDF& q, std::string_view what, std::optional<PDFVersion> at_least = {},
                                          const std::function<void(QPDFWriter&)>& after = {}) {
    QPDFWriter w(q);
    w.setOutputMemory();
    if (at_least) w.setMinimumPDFVersion(*at_least);
    w.write();
    if (q.anyWarnings()) return std::unexpected(std::string(what) + " has objects that cannot be read");
    if (after) after(w);
    std::shared_ptr<Buffer> buf = w.getBufferSharedPointer();
    const auto* p = buf->getBuffer();
    return Bytes(p, p + buf->getSize());
}

// Whatever points at a page left out is made to point at its stand-in. Walks every object
// reachable from the trailer once.
void point_at_stand_ins(QPDF& q, const std::map<QPDFObjGen, QPDFObjectHandle>& stand_in) {
    if (stand_in.empty()) return;
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> todo{q.getTrailer()};
    auto visit = [&](QPDFObjectHandle v) -> std::optional<QPDFObjectHandle> {
        if (v.isIndirect()) {
            auto it = stand_in.find(v.getObjGen());
            if (it != stand_in.end()) return it->second;
            if (seen.insert(v.getObjGen()).second) todo.push_back(v);
        } else if (v.isArray() || v.isDictionary()) {
            todo.push_back(v);
        }
        return std::nullopt;
    };
    while (!todo.empty()) {
        QPDFObjectHandle o = todo.back();
        todo.pop_back();
        if (o.isStream()) o = o.getDict();
        if (o.isArray()) {
            for (int i = 0; i < o.getArrayNItems(); ++i)
                if (auto r = visit(o.getArrayItem(i))) o.setArrayItem(i, *r);
        } else if (o.isDictionary()) {
            for (const auto& key : o.getKeys())
                if (auto r = visit(o.getKey(key))) o.replaceKey(key, *r);
        }
    }
}

constexpr const char* kKeptInfo[] = {"/Title", "/Author", "/Subject", "/Keywords", "/Creator", "/CreationDate"};

// The document made anew around the pages in `order`, as the page's writer makes it.
std::expected<void, std::string> reorder(QPDF& q, std::vector<QPDFObjectHandle> pages,
                                         const std::vector<std::size_t>& order) {
    if (order.empty()) return std::unexpected(std::string("A saved document keeps at least one page"));
    std::vector<bool> kept(pages.size(), false);
    for (std::size_t i : order) {
        if (i >= pages.size()) return std::unexpected("Page index " + std::to_string(i) + " is out of range");
        if (kept[i]) return std::unexpected("Page index " + std::to_string(i) + " comes twice");
        if (!pages[i].isDictionary()) return std::unexpected("Page index " + std::to_string(i) + " cannot be read");
        kept[i] = true;
    }
    QPDFObjectHandle root = q.getRoot();
    if (root.getKey("/AcroForm").isDictionary())
        return std::unexpected(std::string("Pages moved in a document with a form are written by the page"));
    std::map<QPDFObjGen, QPDFObjectHandle> stand_in;
    std::size_t last = 0;
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (kept[i]) last = i;
    std::size_t next = last;
    for (std::size_t i = pages.size(); i-- > 0;) {
        if (kept[i])
            next = i;
        else if (pages[i].isIndirect())
            stand_in.emplace(pages[i].getObjGen(), pages[next]);
    }
    QPDFObjectHandle tree = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages >>"));
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    for (std::size_t i : order) {
        QPDFObjectHandle page = pages[i];
        push_inherited(page);
        page.replaceKey("/Parent", tree);
        kids.appendItem(page);
    }
    tree.replaceKey("/Kids", kids);
    tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(order.size())));

    QPDFObjectHandle old = root.shallowCopy();
    for (const auto& key : root.getKeys()) root.removeKey(key);
    root.replaceKey("/Type", QPDFObjectHandle::newName("/Catalog"));
    root.replaceKey("/Pages", tree);
    if (!old.getKey("/Dests").isNull()) root.replaceKey("/Dests", old.getKey("/Dests"));
    // Named destinations and attached files stay; scripts do not. The pictures among the
    // attachments are replaced below.
    QPDFObjectHandle names = old.getKey("/Names");
    if (names.isDictionary()) {
        QPDFObjectHandle kept = QPDFObjectHandle::newDictionary();
        for (const char* key : {"/Dests", "/EmbeddedFiles"})
            if (!names.getKey(key).isNull()) kept.replaceKey(key, names.getKey(key));
        if (!kept.getKeys().empty()) root.replaceKey("/Names", kept);
    }
    if (!old.getKey("/AF").isNull()) root.replaceKey("/AF", old.getKey("/AF"));
    if (old.getKey("/Lang").isString()) root.replaceKey("/Lang", old.getKey("/Lang"));
    if (!old.getKey("/ViewerPreferences").isNull())
        root.replaceKey("/ViewerPreferences", old.getKey("/ViewerPreferences"));

    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle was = q.getTrailer().getKey("/Info");
    if (was.isDictionary())
        for (const char* key : kKeptInfo)
            if (!was.getKey(key).isNull()) info.replaceKey(key, was.getKey(key));
    q.getTrailer().replaceKey("/Info", q.makeIndirectObject(info));
    q.updateAllPagesCache();
    point_at_stand_ins(q, stand_in);
    return {};
}

// The document the last sheet was made from: a save reads it once, not twice.
struct HeldDocument {
    std::mutex mutex;
    std::string key;
    std::optional<Document> doc;
};

HeldDocument& held() {
    static HeldDocument h;
    return h;
}

std::expected<Bytes, std::string> write_on(Document& doc, std::optional<Bytes> sheet_bytes, const ChangePlan& plan);

}  // namespace

std::expected<Bytes, std::string> sheet_of_pages(Bytes data, const std::vector<std::size_t>& indexes,
                                                 const std::string& keep, bool pages_unread) {
    if (indexes.size() > kMaxSheetPages) return std::unexpected(std::string("Too many pages asked for"));
    if (keep.size() > kMaxHeldKey) return std::unexpected(std::string("The key to hold the document under is too long"));
    auto doc = load_intact(std::move(data), "The document");
    if (!doc) return std::unexpected(doc.error());
    try {
        QPDF& q = doc->qpdf();
        const std::vector<QPDFObjectHandle> pages = q.getAllPages();
        for (std::size_t i : indexes)
            if (i >= pages.size()) return std::unexpected("Page index " + std::to_string(i) + " is out of range");
        if (pages_unread && holds_own_marks(pages)) return std::unexpected(std::string(kOwnMarksUnread));
        QPDF out;
        out.emptyPDF();
        QPDFPageDocumentHelper tree(out);
        for (std::size_t i : indexes) {
            QPDFObjectHandle page = pages[i];
            if (!page.isDictionary()) return std::unexpected("Page index " + std::to_string(i) + " cannot be read");
            push_inherited(page);
            tree.addPage(QPDFPageObjectHelper(out.copyForeignObject(page)), false);
        }
        QPDFObjectHandle keywords = keywords_of(q);
        QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
        if (keywords.isString()) info.replaceKey("/Keywords", keywords.shallowCopy());
        out.getTrailer().replaceKey("/Info", out.makeIndirectObject(info));
        // Copying read the pages' objects: what could not be read shows in the document's warnings.
        if (q.anyWarnings()) return std::unexpected(std::string("The document has objects that cannot be read"));
        auto sheet = written(out, "The sheet of marks");
        if (sheet && !keep.empty()) {
            std::lock_guard lock(held().mutex);
            held().key = keep;
            held().doc = std::move(*doc);
        }
        return sheet;
    } catch (...) {
        return std::unexpected(save_failure_text(describe_current_exception()));
    }
}

std::expected<Bytes, std::string> write_with_sheet(Bytes data, std::optional<Bytes> sheet, const ChangePlan& plan,
                                                   std::optional<Document>* spent) {
    auto doc = load_intact(std::move(data), "The document");
    if (!doc) return std::unexpected(doc.error());
    auto written = write_on(*doc, std::move(sheet), plan);
    if (spent != nullptr) *spent = std::move(*doc);
    return written;
}

std::expected<Bytes, std::string> write_held_with_sheet(const std::string& key, std::optional<Bytes> sheet,
                                                        const ChangePlan& plan, std::optional<Document>* spent) {
    std::optional<Document> doc;
    {
        std::lock_guard lock(held().mutex);
        if (key.empty() || held().key != key || !held().doc) return std::unexpected(std::string(kNotHeld));
        doc = std::move(held().doc);
        held().doc.reset();
        held().key.clear();
    }
    auto written = write_on(*doc, std::move(sheet), plan);
    if (spent != nullptr) *spent = std::move(doc);
    return written;
}

namespace {

// The document's own keywords beside the stored model its Info Keywords may hold, as the
// page reads them; a model this reader cannot take is left to the page.
std::expected<std::string, std::string> own_keywords(QPDFObjectHandle keywords) {
    if (!keywords.isString()) return std::string();
    std::string text = keywords.getUTF8Value();
    if (!text.starts_with(kStoredModelPrefix)) return text;
    auto model = json::parse(std::string_view(text).substr(kStoredModelPrefix.size()),
                             json::ParseOptions{json::Duplicates::LastWins});
    if (!model) return std::unexpected(std::string(kModelUnread));
    const json::Value* own = model->is_object() ? model->find("keywords") : nullptr;
    return own != nullptr && own->is_string() ? own->as_string() : std::string();
}

std::expected<Bytes, std::string> write_on(Document& doc, std::optional<Bytes> sheet_bytes, const ChangePlan& plan) {
    std::optional<Document> sheet;
    if (sheet_bytes) {
        auto loaded = load_intact(std::move(*sheet_bytes), "The sheet of marks");
        if (!loaded) return std::unexpected(loaded.error());
        sheet = std::move(*loaded);
    }
    try {
        QPDF& q = doc.qpdf();
        std::vector<QPDFObjectHandle> pages = q.getAllPages();
        const std::vector<QPDFObjectHandle> sheet_pages =
            sheet ? sheet->qpdf().getAllPages() : std::vector<QPDFObjectHandle>{};
        // Without a sheet the document keeps only its own keywords, as a sheet without marks writes them.
        std::string own;
        if (!sheet) {
            auto kept = own_keywords(keywords_of(q));
            if (!kept) return std::unexpected(kept.error());
            own = std::move(*kept);
        }
        if (plan.rotations.size() != plan.order.size())
            return std::unexpected("The plan turns " + std::to_string(plan.rotations.size()) + " pages of " +
                                   std::to_string(plan.order.size()));
        for (std::int64_t r : plan.rotations)
            if (r % 90 != 0) return std::unexpected("A page turn of " + std::to_string(r) + " degrees is no quarter turn");
        if (plan.marked.size() != sheet_pages.size())
            return std::unexpected("The plan names " + std::to_string(plan.marked.size()) + " marked pages for a sheet of " +
                                   std::to_string(sheet_pages.size()));
        std::set<std::size_t> seen;
        for (std::size_t i : plan.marked) {
            if (i >= plan.order.size()) return std::unexpected("Page index " + std::to_string(i) + " is out of range");
            if (!seen.insert(i).second) return std::unexpected("Page index " + std::to_string(i) + " is marked twice");
        }
        if (sheet && sheet->qpdf().getObjectCount() > kMaxSheetObjects)
            return std::unexpected(std::string("The sheet of marks is too large"));
        std::size_t annotations = 0;
        for (QPDFObjectHandle p : sheet_pages) {
            QPDFObjectHandle a = p.getKey("/Annots");
            if (a.isArray()) annotations += static_cast<std::size_t>(a.getArrayNItems());
        }
        if (annotations > kMaxSheetAnnotations) return std::unexpected(std::string("The sheet holds too many marks"));
        if (plan.pages_unread && holds_own_marks(pages)) return std::unexpected(std::string(kOwnMarksUnread));
        // Read before the pages move: a page's own turn may come from the tree above it.
        std::vector<std::int64_t> turns(plan.rotations.begin(), plan.rotations.end());
        if (plan.pages_unread && !pages.empty()) {
            const std::int64_t first = own_turn(pages[0]);
            for (std::size_t i = 0; i < plan.order.size(); ++i)
                if (plan.order[i] < pages.size()) turns[i] += own_turn(pages[plan.order[i]]) - first;
        }
        bool in_place = plan.order.size() == pages.size();
        for (std::size_t i = 0; in_place && i < plan.order.size(); ++i) in_place = plan.order[i] == i;
        if (!in_place) {
            if (auto moved = reorder(q, pages, plan.order); !moved) return std::unexpected(moved.error());
            pages = q.getAllPages();
            if (pages.size() != plan.order.size()) return std::unexpected(std::string("The pages could not be put in order"));
        }

        for (std::size_t i = 0; i < pages.size(); ++i) {
            QPDFObjectHandle page = pages[i];
            if (!page.isDictionary()) continue;
            drop_own_marks(page);
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(((turns[i] % 360) + 360) % 360));
        }
        for (std::size_t k = 0; k < sheet_pages.size(); ++k) {
            QPDFObjectHandle sheet_page = sheet_pages[k];
            QPDFObjectHandle from = sheet_page.getKey("/Annots");
            if (!from.isArray() || from.getArrayNItems() == 0) continue;
            QPDFObjectHandle page = pages[plan.marked[k]];
            if (!page.isDictionary()) return std::unexpected(std::string("A marked page cannot be read"));
            QPDFObjectHandle to = page.getKey("/Annots");
            if (!to.isArray()) {
                to = QPDFObjectHandle::newArray();
                page.replaceKey("/Annots", to);
            }
            for (int j = 0; j < from.getArrayNItems(); ++j) {
                QPDFObjectHandle a = from.getArrayItem(j);
                if (!a.isDictionary()) continue;
                if (!a.isIndirect()) a = sheet->qpdf().makeIndirectObject(a);
                // The sheet's page is not copied (its reference comes over as null); the mark
                // belongs to the document's.
                const bool points = a.hasKey("/P");
                QPDFObjectHandle copy = q.copyForeignObject(a);
                if (points) copy.replaceKey("/P", page);
                to.appendItem(copy);
            }
        }
        QPDFObjectHandle info = info_of(q);
        if (sheet) {
            QPDFObjectHandle keywords = keywords_of(sheet->qpdf());
            if (keywords.isString())
                info.replaceKey("/Keywords", keywords.shallowCopy());
            else
                info.removeKey("/Keywords");
            take_pictures(q, sheet->qpdf(), drop_own_pictures(q));
        } else {
            info.replaceKey("/Keywords", QPDFObjectHandle::newString(own.empty() ? own : QUtil::utf8_to_utf16(own)));
            drop_own_pictures_but(q, {});
        }
        QPDFObjectHandle form = q.getRoot().getKey("/AcroForm");
        if (form.isDictionary()) form.removeKey("/XFA");
        if (plan.drop_outline) q.getRoot().removeKey("/Outlines");
        return written(q, "The document");
    } catch (...) {
        return std::unexpected(save_failure_text(describe_current_exception()));
    }
}

}  // namespace

namespace {

// One file to merge, read and made ready to be copied: its pages with what they inherit on
// them, their annotations set aside (copied after every page, so a link to a later page finds
// its copy).
struct MergeSource {
    Document doc;
    std::vector<QPDFObjectHandle> pages;
    std::vector<QPDFObjectHandle> annots;
};

std::expected<MergeSource, std::string> merge_source(Bytes data, const std::string& what) {
    auto doc = load_intact(std::move(data), what);
    if (!doc) return std::unexpected(doc.error());
    try {
        QPDF& q = doc->qpdf();
        QPDFObjectHandle root = q.getRoot();
        if (root.getKey("/AcroForm").isDictionary()) return std::unexpected(what + " has a form, which the page merges");
        QPDFObjectHandle outlines = root.getKey("/Outlines");
        if (outlines.isDictionary() && !outlines.getKey("/First").isNull())
            return std::unexpected(what + " has bookmarks, which the page merges");
        std::vector<QPDFObjectHandle> pages = q.getAllPages();
        std::vector<QPDFObjectHandle> annots(pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            QPDFObjectHandle page = pages[i];
            if (!page.isDictionary()) return std::unexpected(what + " has a page that cannot be read");
            push_inherited(page);
            QPDFObjectHandle list = page.getKey("/Annots");
            for (int j = 0; list.isArray() && j < list.getArrayNItems(); ++j) {
                QPDFObjectHandle a = list.getArrayItem(j);
                if (a.isDictionary() && a.getKey("/Subtype").isName() && a.getKey("/Subtype").getName() == "/Widget")
                    return std::unexpected(what + " has form fields, which the page merges");
            }
            if (list.isArray()) annots[i] = list.isIndirect() ? list : q.makeIndirectObject(list);
            page.removeKey("/Annots");
            page.removeKey("/Parent");
        }
        if (q.anyWarnings()) return std::unexpected(what + " has objects that cannot be read");
        return MergeSource{std::move(*doc), std::move(pages), std::move(annots)};
    } catch (...) {
        return std::unexpected(save_failure_text(describe_current_exception()));
    }
}

// A file read on a thread of its own while the one before it is copied (each document is
// touched by one thread at a time); read when it is due when no thread is to be had.
class ReadAhead {
public:
    ReadAhead(Bytes data, std::string what) : data_(std::move(data)), what_(std::move(what)) {
        try {
            thread_ = std::thread([this] { read(); });
        } catch (const std::system_error&) {
            // read in take()
        }
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() {
        if (thread_.joinable()) thread_.join();
    }

    std::expected<MergeSource, std::string> take() {
        if (thread_.joinable())
            thread_.join();
        else if (!result_)
            read();
        return std::move(*result_);
    }

private:
    void read() {
        try {
            result_ = merge_source(std::move(data_), what_);
        } catch (...) {
            result_ = std::unexpected(save_failure_text(describe_current_exception()));
        }
    }

    Bytes data_;
    std::string what_;
    std::optional<std::expected<MergeSource, std::string>> result_;
    std::thread thread_;
};

// The merged pages under nodes of at most this many kids each, rather than all under one: a
// reader looking up page n skips whole branches by their /Count instead of reading every
// page before it (a viewer opening a document looks up its last page).
constexpr std::size_t kPageTreeFanout = 32;

void page_tree(QPDF& out, const std::vector<QPDFObjectHandle>& pages) {
    std::vector<QPDFObjectHandle> level = pages;
    std::vector<long long> counts(level.size(), 1);
    auto hang = [](QPDFObjectHandle node, std::vector<QPDFObjectHandle>& kids, std::size_t from, std::size_t to) {
        QPDFObjectHandle list = QPDFObjectHandle::newArray();
        for (std::size_t i = from; i < to; ++i) {
            list.appendItem(kids[i]);
            kids[i].replaceKey("/Parent", node);
        }
        node.replaceKey("/Kids", list);
    };
    while (level.size() > kPageTreeFanout) {
        std::vector<QPDFObjectHandle> up;
        std::vector<long long> up_counts;
        for (std::size_t i = 0; i < level.size(); i += kPageTreeFanout) {
            const std::size_t end = std::min(level.size(), i + kPageTreeFanout);
            QPDFObjectHandle node = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
            node.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
            hang(node, level, i, end);
            long long count = 0;
            for (std::size_t k = i; k < end; ++k) count += counts[k];
            node.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
            up.push_back(node);
            up_counts.push_back(count);
        }
        level = std::move(up);
        counts = std::move(up_counts);
    }
    QPDFObjectHandle root = out.getRoot().getKey("/Pages");
    hang(root, level, 0, level.size());
    long long count = 0;
    for (long long c : counts) count += c;
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
}

// The merge proper, into `out`; the files read stay in `sources` until `out` is written, as
// their streams are read then.
std::expected<Bytes, std::string> merge_into(QPDF& out, std::vector<Document>& sources, std::vector<Bytes>& documents,
                                             const std::string& now, WrittenDocument* told) {
    out.emptyPDF();
    // The merged file says the newest version any of the files says.
    PDFVersion version(1, 3);
    std::vector<QPDFObjectHandle> merged_pages;
    const auto what = [](std::size_t n) { return "File " + std::to_string(n + 1); };
    auto next = std::make_unique<ReadAhead>(std::move(documents[0]), what(0));
    for (std::size_t n = 0; n < documents.size(); ++n) {
        auto source = next->take();
        next = n + 1 < documents.size() ? std::make_unique<ReadAhead>(std::move(documents[n + 1]), what(n + 1)) : nullptr;
        if (!source) return std::unexpected(source.error());
        sources.push_back(std::move(source->doc));
        QPDF& q = sources.back().qpdf();
        version.updateIfGreater(q.getVersionAsPDFVersion());
        std::vector<QPDFObjectHandle> copies;
        copies.reserve(source->pages.size());
        for (QPDFObjectHandle page : source->pages) copies.push_back(out.copyForeignObject(page));
        for (std::size_t i = 0; i < copies.size(); ++i) {
            if (source->annots[i].isInitialized() && source->annots[i].isArray())
                copies[i].replaceKey("/Annots", out.copyForeignObject(source->annots[i]));
        }
        merged_pages.insert(merged_pages.end(), copies.begin(), copies.end());
        if (q.anyWarnings()) return std::unexpected(what(n) + " has objects that cannot be read");
    }
    page_tree(out, merged_pages);
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString("Brevane"));
    info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString("Brevane"));
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(now));
    info.replaceKey("/ModDate", QPDFObjectHandle::newString(now));
    out.getTrailer().replaceKey("/Info", out.makeIndirectObject(info));
    out.getRoot().replaceKey("/AcroForm", out.makeIndirectObject(QPDFObjectHandle::parse("<< /Fields [] >>")));
    // What the viewer would read again of the merged file is read off its pages as written.
    auto merged = written(out, "The merged document", version, [&](QPDFWriter& w) {
        if (told) *told = written_pages(merged_pages, [&](QPDFObjGen og) { return w.getRenumberedObjGen(og); });
    });
    for (auto& s : sources)
        if (s.qpdf().anyWarnings()) return std::unexpected(std::string("A file to merge has objects that cannot be read"));
    return merged;
}

// What merges read and made, freed on a thread of its own once the merged bytes are out:
// freeing every object of every file takes about a third as long as the merge itself. The
// thread frees what it was given before the program ends.
class LaterFree {
public:
    static LaterFree& instance() {
        static LaterFree one;
        return one;
    }

    LaterFree() {
        // The reader makes some of what freeing uses on the first document it frees. Made
        // here, before this object, it is still there while this object's thread finishes at
        // exit; made first on that thread, it went before it and the freeing crashed.
        QPDF warm;
        warm.emptyPDF();
    }
    LaterFree(const LaterFree&) = delete;
    LaterFree& operator=(const LaterFree&) = delete;

    // Without a thread to be had, they are freed here.
    void take(std::unique_ptr<QPDF> out, std::vector<Document> sources) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                return;
            }
        }
        queue_.push_back({std::move(out), std::move(sources)});
        wake_.notify_one();
    }

    ~LaterFree() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Held {
        std::unique_ptr<QPDF> out;
        std::vector<Document> sources;
    };

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Held held = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            // The copies first, then what they were copied from.
            held.out.reset();
            held.sources.clear();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Held> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

std::expected<Bytes, std::string> merge_documents(std::vector<Bytes> documents, const std::string& now,
                                                  WrittenDocument* told) {
    if (documents.empty()) return std::unexpected(std::string("No files to merge"));
    if (documents.size() > kMaxMergedDocuments) return std::unexpected(std::string("Too many files to merge"));
    const bool date = now.size() >= 10 && now.size() <= 32 && now.starts_with("D:") &&
                      std::all_of(now.begin() + 2, now.end(), [](char c) {
                          return (c >= '0' && c <= '9') || c == 'Z' || c == '+' || c == '-' || c == '\'';
                      });
    if (!date) return std::unexpected(std::string("The merge date is not a PDF date"));
    auto out = std::make_unique<QPDF>();
    std::vector<Document> sources;
    sources.reserve(documents.size());
    std::expected<Bytes, std::string> merged;
    try {
        merged = merge_into(*out, sources, documents, now, told);
    } catch (...) {
        merged = std::unexpected(save_failure_text(describe_current_exception()));
    }
    LaterFree::instance().take(std::move(out), std::move(sources));
    return merged;
}

}  // namespace brevane::pdf
