#include "src/pdf/changes.hpp"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <memory>
#include <string>

#include "tests/pdf/fixtures.hpp"

namespace brevane::pdf {
namespace {

using namespace testing;

const Bytes& three_pages() {
    static const Bytes b = gs_pages(3);
    return b;
}

Bytes written(QPDF& q) {
    QPDFWriter w(q);
    w.setOutputMemory();
    w.write();
    auto buf = w.getBufferSharedPointer();
    return Bytes(buf->getBuffer(), buf->getBuffer() + buf->getSize());
}

// A document or sheet edited through the library before it is handed over.
Bytes edited(const Bytes& pdf, const std::function<void(QPDF&)>& edit) {
    QPDF q;
    q.processMemoryFile("in", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    edit(q);
    return written(q);
}

QPDFObjectHandle annotation(QPDF& q, const std::string& nm, QPDFObjectHandle page) {
    auto ap = QPDFObjectHandle::newStream(&q, "0 0 1 rg 0 0 10 10 re f");
    ap.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 10 10]"));
    auto a = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square /Rect [20 20 30 30] >>");
    a.replaceKey("/NM", QPDFObjectHandle::newUnicodeString(nm));
    a.replaceKey("/AP", QPDFObjectHandle::newDictionary({{"/N", ap}}));
    a.replaceKey("/P", page);
    return q.makeIndirectObject(a);
}

void add_annotation(QPDF& q, std::size_t page_index, const std::string& nm) {
    auto page = q.getAllPages().at(page_index);
    if (!page.getKey("/Annots").isArray()) page.replaceKey("/Annots", QPDFObjectHandle::newArray());
    page.getKey("/Annots").appendItem(annotation(q, nm, page));
}

void attach(QPDF& q, const std::string& name) {
    auto spec = QPDFFileSpecObjectHelper::createFileSpec(q, name, QPDFEFStreamObjectHelper::createEFStream(q, "bytes"));
    QPDFEmbeddedFileDocumentHelper(q).replaceEmbeddedFile(name, spec);
}

struct Read {
    std::shared_ptr<QPDF> q = std::make_shared<QPDF>();
    Bytes bytes;
    explicit Read(Bytes b) : bytes(std::move(b)) {
        q->processMemoryFile("out", reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::vector<std::string> names(std::size_t page) {
        std::vector<std::string> out;
        QPDFObjectHandle p = q->getAllPages().at(page);
        auto annots = p.getKey("/Annots");
        for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i)
            out.push_back(annots.getArrayItem(i).getKey("/NM").getUTF8Value());
        return out;
    }
    std::vector<std::string> attachments() {
        std::vector<std::string> out;
        for (const auto& [name, spec] : QPDFEmbeddedFileDocumentHelper(*q).getEmbeddedFiles()) out.push_back(name);
        return out;
    }
};

TEST(PassThroughSave, CarriesTheSheetsMarksAndPicturesOverAndReplacesEarlierOnes) {
    // The document: its own note on page 2 and the marks and picture of an earlier save.
    const Bytes doc = edited(three_pages(), [](QPDF& q) {
        add_annotation(q, 1, "own-note");
        add_annotation(q, 1, "brevane-old");
        add_annotation(q, 0, "brevane-old2");
        attach(q, "brevane_img_old");
        attach(q, "report.csv");
        q.getTrailer().replaceKey("/Info", q.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Kept) >>")));
    });
    auto sheet = sheet_of_pages(doc, {1});
    ASSERT_TRUE(sheet.has_value()) << sheet.error();
    {
        Read s(*sheet);
        ASSERT_EQ(s.q->getAllPages().size(), 1u);
        EXPECT_TRUE(s.attachments().empty()) << "the sheet takes no catalog along";
    }
    const Bytes marked = edited(*sheet, [](QPDF& q) {
        // As the page leaves it: only its new marks on the sheet's page.
        QPDFObjectHandle page = q.getAllPages().at(0);
        page.replaceKey("/Annots", QPDFObjectHandle::newArray());
        add_annotation(q, 0, "brevane-new");
        attach(q, "brevane_img_new");
        q.getTrailer().getKey("/Info").replaceKey("/Keywords", QPDFObjectHandle::newUnicodeString("model"));
    });
    auto out = write_with_sheet(doc, marked, {{0, 90, -90}, {1}});
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(qpdf_check(*out).exit_code, 0);
    EXPECT_EQ(pdfinfo_rotations(*out), (std::vector<int>{0, 90, 270}));
    Read r(*out);
    EXPECT_EQ(r.names(0), std::vector<std::string>{});
    EXPECT_EQ(r.names(1), (std::vector<std::string>{"own-note", "brevane-new"}));
    auto page = r.q->getAllPages().at(1);
    auto added = page.getKey("/Annots").getArrayItem(1);
    EXPECT_EQ(added.getKey("/P").getObjGen(), page.getObjGen()) << "the mark points at its page";
    EXPECT_TRUE(added.getKey("/AP").getKey("/N").isStream());
    EXPECT_EQ(r.attachments(), (std::vector<std::string>{"brevane_img_new", "report.csv"}));
    auto info = r.q->getTrailer().getKey("/Info");
    EXPECT_EQ(info.getKey("/Keywords").getUTF8Value(), "model");
    EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "Kept");

    // Saved again with no marks at all: nothing of the program's stays, the rest does.
    auto bare = sheet_of_pages(*out, {});
    ASSERT_TRUE(bare.has_value()) << bare.error();
    auto again = write_with_sheet(*out, *bare, {{0, 0, 0}, {}});
    ASSERT_TRUE(again.has_value()) << again.error();
    Read a(*again);
    EXPECT_EQ(a.names(1), std::vector<std::string>{"own-note"});
    EXPECT_EQ(a.attachments(), std::vector<std::string>{"report.csv"});
    EXPECT_EQ(a.q->getTrailer().getKey("/Info").getKey("/Keywords").getUTF8Value(), "model")
        << "the sheet's Keywords are the document's";
}

TEST(PassThroughSave, TheLastPictureGoneTakesTheEmptyNameTreeAlong) {
    const Bytes doc = edited(three_pages(), [](QPDF& q) { attach(q, "brevane_img_only"); });
    auto sheet = sheet_of_pages(doc, {});
    ASSERT_TRUE(sheet.has_value());
    auto out = write_with_sheet(doc, *sheet, {{0, 0, 0}, {}});
    ASSERT_TRUE(out.has_value()) << out.error();
    Read r(*out);
    EXPECT_FALSE(r.q->getRoot().hasKey("/Names"));
}

TEST(PassThroughSave, TheDocumentReadForTheSheetIsHeldForOneWrite) {
    const ChangePlan plan{{90, 90, 90}, {}};
    auto first = sheet_of_pages(three_pages(), {}, "first");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(write_held_with_sheet("other", *first, plan).error(), kNotHeld);
    auto out = write_held_with_sheet("first", *first, plan);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(pdfinfo_rotations(*out), (std::vector<int>{90, 90, 90}));
    EXPECT_EQ(write_held_with_sheet("first", *first, plan).error(), kNotHeld) << "held for one write only";

    // A later sheet takes the place of the one before.
    ASSERT_TRUE(sheet_of_pages(three_pages(), {}, "a").has_value());
    ASSERT_TRUE(sheet_of_pages(gs_pages(2), {}, "b").has_value());
    EXPECT_EQ(write_held_with_sheet("a", *first, plan).error(), kNotHeld);
    auto second = write_held_with_sheet("b", *first, {{0, 180}, {}});
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(pdfinfo_rotations(*second), (std::vector<int>{0, 180}));
    EXPECT_FALSE(sheet_of_pages(three_pages(), {}, std::string(kMaxHeldKey + 1, 'k')).has_value());
}

TEST(PassThroughSave, RefusesPlansThatDoNotFitInWords) {
    auto two = sheet_of_pages(three_pages(), {0, 2});
    ASSERT_TRUE(two.has_value());
    struct Case {
        const char* what;
        ChangePlan plan;
        const char* says;
    };
    const Case cases[] = {
        {"a turn for every page but one", {{0, 0}, {0, 2}}, "turns 2 pages of 3"},
        {"a turn that is no quarter", {{0, 45, 0}, {0, 2}}, "no quarter turn"},
        {"a page past the end", {{0, 0, 0}, {0, 3}}, "out of range"},
        {"one page marked twice", {{0, 0, 0}, {2, 2}}, "marked twice"},
        {"fewer marked pages than the sheet has", {{0, 0, 0}, {0}}, "for a sheet of 2"},
    };
    for (const auto& c : cases) {
        auto out = write_with_sheet(three_pages(), *two, c.plan);
        ASSERT_FALSE(out.has_value()) << c.what;
        EXPECT_NE(out.error().find(c.says), std::string::npos) << c.what << ": " << out.error();
    }
    auto past = sheet_of_pages(three_pages(), {3});
    ASSERT_FALSE(past.has_value());
    EXPECT_NE(past.error().find("out of range"), std::string::npos) << past.error();
}

TEST(PassThroughSave, RefusesDocumentsItWouldHaveToMendOrDecrypt) {
    const struct {
        const char* what;
        Bytes pdf;
        const char* says;
    } cases[] = {
        {"a damaged cross-reference table", damaged_xref(three_pages()), "needed repair"},
        {"an encrypted document", qpdf_encrypt(three_pages(), Crypt::Aes256R6, "", "owner"), "encrypted"},
        {"no PDF at all", to_bytes("not a pdf"), "needed repair"},
    };
    for (const auto& c : cases) {
        auto sheet = sheet_of_pages(c.pdf, {0});
        ASSERT_FALSE(sheet.has_value()) << c.what;
        EXPECT_NE(sheet.error().find(c.says), std::string::npos) << c.what << ": " << sheet.error();
        auto out = write_with_sheet(c.pdf, *sheet_of_pages(three_pages(), {}), {{0, 0, 0}, {}});
        ASSERT_FALSE(out.has_value()) << c.what;
        EXPECT_NE(out.error().find(c.says), std::string::npos) << c.what << ": " << out.error();
    }
}

}  // namespace
}  // namespace brevane::pdf
