#include "src/pdf/changes.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFWriter.hh>

#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "src/pdf/pages.hpp"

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

// Prunes one node of a name tree, as the page's writer does: pairs named with the prefix go,
// and so do kids left empty. True when the node is left empty.
bool prune_names(QPDFObjectHandle node, std::set<QPDFObjGen>& seen, int depth) {
    if (!node.isDictionary() || depth > kMaxNameTreeDepth) return false;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return false;
    QPDFObjectHandle names = node.getKey("/Names");
    if (names.isArray()) {
        for (int i = names.getArrayNItems() - 2; i >= 0; i -= 2) {
            if (text_of(names.getArrayItem(i)).starts_with(kOwnImagePrefix)) {
                names.eraseItem(i + 1);
                names.eraseItem(i);
            }
        }
        if (names.getArrayNItems() == 0)
            node.removeKey("/Names");
        else
            node.removeKey("/Limits");
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (kids.isArray()) {
        for (int i = kids.getArrayNItems() - 1; i >= 0; --i)
            if (prune_names(kids.getArrayItem(i), seen, depth + 1)) kids.eraseItem(i);
        if (kids.getArrayNItems() == 0) node.removeKey("/Kids");
    }
    return !node.hasKey("/Names") && !node.hasKey("/Kids");
}

// Pictures of earlier saves go, from the name tree and from the catalog's /AF; every other
// attachment stays. The tree is walked as it is: the page's writer leaves it unsorted.
void drop_own_pictures(QPDF& q) {
    QPDFObjectHandle root = q.getRoot();
    QPDFObjectHandle af = root.getKey("/AF");
    if (af.isArray()) {
        for (int i = af.getArrayNItems() - 1; i >= 0; --i)
            if (file_name(af.getArrayItem(i)).starts_with(kOwnImagePrefix)) af.eraseItem(i);
        if (af.getArrayNItems() == 0) root.removeKey("/AF");
    }
    QPDFObjectHandle names = root.getKey("/Names");
    if (!names.isDictionary()) return;
    std::set<QPDFObjGen> seen;
    QPDFObjectHandle tree = names.getKey("/EmbeddedFiles");
    if (tree.isDictionary() && prune_names(tree, seen, 0)) names.removeKey("/EmbeddedFiles");
    if (names.getKeys().empty()) root.removeKey("/Names");
}

// The sheet's pictures, added to the document's name tree as the page's writer adds them (at
// the end of the root's list) and, where the sheet lists them, to its /AF.
void take_pictures(QPDF& q, QPDF& sheet) {
    QPDFEmbeddedFileDocumentHelper from(sheet);
    std::vector<std::pair<std::string, QPDFObjectHandle>> taken;
    for (const auto& [name, spec] : from.getEmbeddedFiles()) {
        if (!name.starts_with(kOwnImagePrefix)) continue;
        QPDFObjectHandle h = spec->getObjectHandle();
        if (!h.isIndirect()) h = sheet.makeIndirectObject(h);
        taken.emplace_back(name, q.copyForeignObject(h));
    }
    if (!taken.empty()) {
        QPDFObjectHandle root = q.getRoot();
        QPDFObjectHandle names = root.getKey("/Names");
        if (!names.isDictionary()) {
            names = QPDFObjectHandle::newDictionary();
            root.replaceKey("/Names", names);
        }
        QPDFObjectHandle tree = names.getKey("/EmbeddedFiles");
        if (!tree.isDictionary()) {
            tree = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
            names.replaceKey("/EmbeddedFiles", tree);
        }
        if (tree.hasKey("/Kids")) {
            QPDFEmbeddedFileDocumentHelper to(q);
            for (const auto& [name, spec] : taken) to.replaceEmbeddedFile(name, QPDFFileSpecObjectHelper(spec));
        } else {
            QPDFObjectHandle list = tree.getKey("/Names");
            if (!list.isArray()) {
                list = QPDFObjectHandle::newArray();
                tree.replaceKey("/Names", list);
            }
            for (const auto& [name, spec] : taken) {
                list.appendItem(QPDFObjectHandle::newUnicodeString(name));
                list.appendItem(spec);
            }
            tree.removeKey("/Limits");
        }
    }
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
        // The same file specification the name tree holds: the copier maps it once.
        mine.appendItem(q.copyForeignObject(spec));
    }
}

std::expected<Bytes, std::string> written(QPDF& q, std::string_view what) {
    QPDFWriter w(q);
    w.setOutputMemory();
    w.write();
    if (q.anyWarnings()) return std::unexpected(std::string(what) + " has objects that cannot be read");
    std::shared_ptr<Buffer> buf = w.getBufferSharedPointer();
    const auto* p = buf->getBuffer();
    return Bytes(p, p + buf->getSize());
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

std::expected<Bytes, std::string> write_on(Document& doc, Bytes sheet_bytes, const ChangePlan& plan);

}  // namespace

std::expected<Bytes, std::string> sheet_of_pages(Bytes data, const std::vector<std::size_t>& indexes,
                                                 const std::string& keep) {
    if (indexes.size() > kMaxSheetPages) return std::unexpected(std::string("Too many pages asked for"));
    if (keep.size() > kMaxHeldKey) return std::unexpected(std::string("The key to hold the document under is too long"));
    auto doc = load_intact(std::move(data), "The document");
    if (!doc) return std::unexpected(doc.error());
    try {
        QPDF& q = doc->qpdf();
        const std::vector<QPDFObjectHandle> pages = q.getAllPages();
        for (std::size_t i : indexes)
            if (i >= pages.size()) return std::unexpected("Page index " + std::to_string(i) + " is out of range");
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

std::expected<Bytes, std::string> write_with_sheet(Bytes data, Bytes sheet, const ChangePlan& plan) {
    auto doc = load_intact(std::move(data), "The document");
    if (!doc) return std::unexpected(doc.error());
    return write_on(*doc, std::move(sheet), plan);
}

std::expected<Bytes, std::string> write_held_with_sheet(const std::string& key, Bytes sheet, const ChangePlan& plan) {
    std::optional<Document> doc;
    {
        std::lock_guard lock(held().mutex);
        if (key.empty() || held().key != key || !held().doc) return std::unexpected(std::string(kNotHeld));
        doc = std::move(held().doc);
        held().doc.reset();
        held().key.clear();
    }
    return write_on(*doc, std::move(sheet), plan);
}

namespace {

std::expected<Bytes, std::string> write_on(Document& doc, Bytes sheet_bytes, const ChangePlan& plan) {
    auto sheet = load_intact(std::move(sheet_bytes), "The sheet of marks");
    if (!sheet) return std::unexpected(sheet.error());
    try {
        QPDF& q = doc.qpdf();
        QPDF& s = sheet->qpdf();
        const std::vector<QPDFObjectHandle> pages = q.getAllPages();
        const std::vector<QPDFObjectHandle> sheet_pages = s.getAllPages();
        if (plan.rotations.size() != pages.size())
            return std::unexpected("The plan turns " + std::to_string(plan.rotations.size()) + " pages of " +
                                   std::to_string(pages.size()));
        for (std::int64_t r : plan.rotations)
            if (r % 90 != 0) return std::unexpected("A page turn of " + std::to_string(r) + " degrees is no quarter turn");
        if (plan.marked.size() != sheet_pages.size())
            return std::unexpected("The plan names " + std::to_string(plan.marked.size()) + " marked pages for a sheet of " +
                                   std::to_string(sheet_pages.size()));
        std::set<std::size_t> seen;
        for (std::size_t i : plan.marked) {
            if (i >= pages.size()) return std::unexpected("Page index " + std::to_string(i) + " is out of range");
            if (!seen.insert(i).second) return std::unexpected("Page index " + std::to_string(i) + " is marked twice");
        }
        if (s.getObjectCount() > kMaxSheetObjects) return std::unexpected(std::string("The sheet of marks is too large"));
        std::size_t annotations = 0;
        for (QPDFObjectHandle p : sheet_pages) {
            QPDFObjectHandle a = p.getKey("/Annots");
            if (a.isArray()) annotations += static_cast<std::size_t>(a.getArrayNItems());
        }
        if (annotations > kMaxSheetAnnotations) return std::unexpected(std::string("The sheet holds too many marks"));

        for (std::size_t i = 0; i < pages.size(); ++i) {
            QPDFObjectHandle page = pages[i];
            if (!page.isDictionary()) continue;
            drop_own_marks(page);
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(((plan.rotations[i] % 360) + 360) % 360));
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
                if (!a.isIndirect()) a = s.makeIndirectObject(a);
                // The sheet's page is not copied (its reference comes over as null); the mark
                // belongs to the document's.
                const bool points = a.hasKey("/P");
                QPDFObjectHandle copy = q.copyForeignObject(a);
                if (points) copy.replaceKey("/P", page);
                to.appendItem(copy);
            }
        }
        QPDFObjectHandle info = info_of(q);
        QPDFObjectHandle keywords = keywords_of(s);
        if (keywords.isString())
            info.replaceKey("/Keywords", keywords.shallowCopy());
        else
            info.removeKey("/Keywords");
        drop_own_pictures(q);
        take_pictures(q, s);
        QPDFObjectHandle form = q.getRoot().getKey("/AcroForm");
        if (form.isDictionary()) form.removeKey("/XFA");
        return written(q, "The document");
    } catch (...) {
        return std::unexpected(save_failure_text(describe_current_exception()));
    }
}

}  // namespace

}  // namespace brevane::pdf
