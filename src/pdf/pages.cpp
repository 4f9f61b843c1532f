#include "src/pdf/pages.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <limits>

namespace brevane::pdf {

namespace {

// The page list is read as part of loading: a broken page tree is a document we cannot load.
std::expected<Document, std::string> load_pages(Bytes data) {
    auto doc = Document::load(std::move(data));
    if (!doc) return std::unexpected(load_failure_text(doc.error()));
    try {
        // The reader takes a page tree that is not a dictionary for an empty one.
        if (!doc->qpdf().getRoot().getKey("/Pages").isDictionary()) {
            // A page tree the library could not read is damage, not a missing tree.
            if (auto d = doc->loss()) return std::unexpected(load_failure_text({false, *d}));
            return std::unexpected(load_failure_text({false, "the document has no page tree"}));
        }
        (void)doc->qpdf().getAllPages();
        // A page the library could not read would silently be missing from the count and the output.
        if (auto d = doc->loss()) return std::unexpected(load_failure_text({false, *d}));
    } catch (...) {
        return std::unexpected(load_failure_text({false, describe_current_exception()}));
    }
    return std::move(*doc);
}

std::expected<Bytes, std::string> save(Document& doc) {
    auto out = doc.save();
    if (!out) return std::unexpected(save_failure_text(out.error()));
    return out;
}

}  // namespace

std::int64_t combined_rotation(std::int64_t current, std::int32_t degrees) {
    // A stored value far outside any real rotation is reduced first so the sum cannot overflow;
    // the remainder keeps the sign of the dividend (-90 stays -90, 450 becomes 90).
    constexpr std::int64_t kLimit = std::int64_t{1} << 40;
    if (current > kLimit || current < -kLimit) current %= 360;
    return (current + std::int64_t{degrees}) % 360;
}

// The library's own pass recurses through the tree without a guard against a node that holds
// itself again further down; this follows each page's /Parent chain, which stops at a loop.
void push_inherited(QPDFObjectHandle page) {
    QPDFPageObjectHelper helper(page);
    for (const char* key : {"/Resources", "/MediaBox", "/CropBox", "/Rotate"}) {
        if (page.hasKey(key)) continue;
        QPDFObjectHandle value = helper.getAttribute(key, false);
        if (value.isNull()) continue;
        page.replaceKey(key, value.isIndirect() ? value : value.shallowCopy());
    }
}

void rebuild_page_tree(Document& doc, const std::vector<bool>& keep) {
    QPDF& q = doc.qpdf();
    const std::vector<QPDFObjectHandle> pages = q.getAllPages();
    for (QPDFObjectHandle page : pages)
        if (page.isDictionary()) push_inherited(page);
    QPDFObjectHandle root_pages = q.getRoot().getKey("/Pages");
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    std::int64_t count = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        QPDFObjectHandle page = pages[i];
        // A kid the library could only read as null is no page.
        if (!page.isDictionary()) continue;
        page.replaceKey("/Parent", root_pages);
        if (i < keep.size() && keep[i]) {
            kids.appendItem(page);
            ++count;
        }
    }
    root_pages.replaceKey("/Kids", kids);
    root_pages.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
    q.updateAllPagesCache();
}

std::expected<PdfInfo, std::string> pdf_info(Bytes data) {
    auto doc = load_pages(std::move(data));
    if (!doc) return std::unexpected(doc.error());
    return PdfInfo{doc->qpdf().getAllPages().size()};
}

std::expected<Bytes, std::string> delete_page(Bytes data, std::size_t page_number) {
    auto doc = load_pages(std::move(data));
    if (!doc) return std::unexpected(doc.error());
    try {
        // The page tree is rebuilt here rather than by the library's removal, whose pass over
        // inherited attributes recurses without a guard against a node that holds itself.
        const std::size_t count = doc->qpdf().getAllPages().size();
        if (page_number >= 1 && page_number <= count) {
            std::vector<bool> keep(count, true);
            keep[page_number - 1] = false;
            rebuild_page_tree(*doc, keep);
        }
    } catch (...) {
        return std::unexpected(save_failure_text(describe_current_exception()));
    }
    return save(*doc);
}

std::expected<Bytes, std::string> rotate_page(Bytes data, std::size_t page_number, std::int32_t degrees) {
    auto doc = load_pages(std::move(data));
    if (!doc) return std::unexpected(doc.error());
    const auto& pages = doc->qpdf().getAllPages();
    if (page_number < 1 || page_number > pages.size()) {
        return std::unexpected("Page " + std::to_string(page_number) + " not found");
    }
    try {
        QPDFPageObjectHelper page(pages[page_number - 1]);
        // An inherited /Rotate is the page's rotation as every reader shows it.
        QPDFObjectHandle current = page.getAttribute("/Rotate", false);
        std::int64_t now = current.isInteger() ? current.getIntValue() : 0;
        page.getObjectHandle().replaceKey("/Rotate",
                                          QPDFObjectHandle::newInteger(combined_rotation(now, degrees)));
    } catch (...) {
        return std::unexpected(save_failure_text(describe_current_exception()));
    }
    return save(*doc);
}

std::expected<Bytes, std::string> extract_pages(Bytes data, const std::vector<std::size_t>& page_numbers) {
    auto doc = load_pages(std::move(data));
    if (!doc) return std::unexpected(doc.error());
    const std::size_t count = doc->qpdf().getAllPages().size();
    std::vector<bool> keep(count, false);
    for (std::size_t n : page_numbers) {
        if (n >= 1 && n <= count) keep[n - 1] = true;
    }
    try {
        rebuild_page_tree(*doc, keep);
    } catch (...) {
        return std::unexpected(save_failure_text(describe_current_exception()));
    }
    return save(*doc);
}

}  // namespace brevane::pdf
