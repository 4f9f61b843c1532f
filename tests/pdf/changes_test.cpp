/*
 * Tests the pass-through save and the native merge from outside: a PDF is built in memory, altered
 * through qpdf, handed over as bytes, and the bytes that come back are opened again and inspected.
 * For a save, sheet_of_pages takes the marked pages out as a sheet, the test edits that sheet in
 * the page's place, and write_with_sheet joins document, sheet and plan. A plan gives the page
 * order, one turn per page of that order, and the marked pages, counting from zero. Names starting
 * with "brevane-" (marks) and "brevane_img_" (attachments) stand for what an earlier save left and
 * a new one replaces; other names stand for the document's own content. The merge tests pass a
 * list of files and a date to merge_documents and check the pages, links and catalog of the
 * result.
 */
#include "src/pdf/changes.hpp"

#include "src/pdf/commands.hpp"
#include "src/pdf/redaction.hpp"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/pdf/fixtures.hpp"

namespace brevane::pdf {
namespace {

using namespace testing;

// The bytes are made on the first call and shared by reference afterwards. A test that needs a
// variant goes through edited, which writes new bytes and leaves these as they are.
const Bytes& three_pages() {
    static const Bytes b = gs_pages(3);
    return b;
}

// The output has to be set to memory before write, and the buffer can be fetched only after it.
// The bytes are copied out so that the result outlives the writer.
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
    // qpdf reads objects from the caller's memory when they are needed and takes no copy, so pdf
    // has to stay alive until written has run. It does, as both happen inside this call.
    q.processMemoryFile("in", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    edit(q);
    return written(q);
}

// Builds a square mark as an indirect object, so the page's /Annots holds a reference and the mark
// has an object number of its own. The /NM given here is what Read::names reads back, and its
// prefix decides whether a save treats the mark as the program's.
QPDFObjectHandle annotation(QPDF& q, const std::string& nm, QPDFObjectHandle page) {
    auto ap = QPDFObjectHandle::newStream(&q, "0 0 1 rg 0 0 10 10 re f");
    // The appearance is a stream of its own, so a mark copied from one file to another has to
    // bring a second object along; the first save test checks that /AP /N is still a stream.
    ap.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 10 10]"));
    auto a = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square /Rect [20 20 30 30] >>");
    a.replaceKey("/NM", QPDFObjectHandle::newUnicodeString(nm));
    a.replaceKey("/AP", QPDFObjectHandle::newDictionary({{"/N", ap}}));
    a.replaceKey("/P", page);
    return q.makeIndirectObject(a);
}

// page_index counts from zero, so 1 is page 2. A page without an /Annots array gets an empty one
// first, as appendItem needs an array. Marks are appended, so the order of the calls is the order
// in which Read::names returns them.
void add_annotation(QPDF& q, std::size_t page_index, const std::string& nm) {
    auto page = q.getAllPages().at(page_index);
    if (!page.getKey("/Annots").isArray()) page.replaceKey("/Annots", QPDFObjectHandle::newArray());
    page.getKey("/Annots").appendItem(annotation(q, nm, page));
}

// The name serves both as the key in the name tree and as the file name in the specification. An
// entry already under that key is replaced. The content is the five characters "bytes", which
// later tests compare by length or by text.
void attach(QPDF& q, const std::string& name) {
    auto spec = QPDFFileSpecObjectHelper::createFileSpec(q, name, QPDFEFStreamObjectHelper::createEFStream(q, "bytes"));
    QPDFEmbeddedFileDocumentHelper(q).replaceEmbeddedFile(name, spec);
}

// A result opened for inspection. q reads from bytes on demand, so the two belong together and
// bytes must not change while q is in use.
struct Read {
    std::shared_ptr<QPDF> q = std::make_shared<QPDF>();
    Bytes bytes;
    explicit Read(Bytes b) : bytes(std::move(b)) {
        // Reads the member, not the parameter b: b has been moved from by now and would also be
        // gone once the constructor returns.
        q->processMemoryFile("out", reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // Returns the /NM of the page's annotations in array order. A page without /Annots gives an
    // empty list, so a test can compare with {} whether the array is empty or absent; a page index
    // past the end throws from at().
    std::vector<std::string> names(std::size_t page) {
        std::vector<std::string> out;
        QPDFObjectHandle p = q->getAllPages().at(page);
        auto annots = p.getKey("/Annots");
        for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i)
            out.push_back(annots.getArrayItem(i).getKey("/NM").getUTF8Value());
        return out;
    }
    // getEmbeddedFiles returns a map, so the names come sorted whatever the order of attaching:
    // "brevane_img_new" stands before "report.csv" in the expectations.
    std::vector<std::string> attachments() {
        std::vector<std::string> out;
        for (const auto& [name, spec] : QPDFEmbeddedFileDocumentHelper(*q).getEmbeddedFiles()) out.push_back(name);
        return out;
    }
};

TEST(PassThroughSave, CarriesTheSheetsMarksAndPicturesOverAndReplacesEarlierOnes) {
    // The document: its own note on page 2 and the marks and picture of an earlier save.
    const Bytes doc = edited(three_pages(), [](QPDF& q) {
        // Page 2 gets one foreign mark and one of the program's, page 1 only one of the program's.
        // That shows both that the two kinds are told apart on one page and that pages outside the
        // sheet are gone through as well.
        add_annotation(q, 1, "own-note");
        add_annotation(q, 1, "brevane-old");
        add_annotation(q, 0, "brevane-old2");
        attach(q, "brevane_img_old");
        attach(q, "report.csv");
        q.getTrailer().replaceKey("/Info", q.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Kept) >>")));
    });
    // Only page index 1 is taken, so the document's page 2 is page 0 of the sheet from here on.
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
        // Emptying the array also removes the sheet's copy of "own-note". When that note turns up
        // in the result, it can only have come from the document itself.
        page.replaceKey("/Annots", QPDFObjectHandle::newArray());
        add_annotation(q, 0, "brevane-new");
        attach(q, "brevane_img_new");
        // The sheet's /Info supplies the Keywords, while the Title is expected from the document,
        // so the two dictionaries have to be combined and neither may simply replace the other.
        q.getTrailer().getKey("/Info").replaceKey("/Keywords", QPDFObjectHandle::newUnicodeString("model"));
    });
    // All three pages stay in order, with turns of 0, 90 and -90. The last list says that the
    // sheet's single page belongs to page index 1.
    auto out = write_with_sheet(doc, marked, {{0, 1, 2}, {0, 90, -90}, {1}});
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(qpdf_check(*out).exit_code, 0);
    // A turn of -90 is accepted and comes out as 270, since -90 + 360 = 270.
    EXPECT_EQ(pdfinfo_rotations(*out), (std::vector<int>{0, 90, 270}));
    Read r(*out);
    // Page 1 is not marked in the plan, yet its "brevane-old2" is gone: earlier marks are removed
    // from unmarked pages too.
    EXPECT_EQ(r.names(0), std::vector<std::string>{});
    EXPECT_EQ(r.names(1), (std::vector<std::string>{"own-note", "brevane-new"}));
    auto page = r.q->getAllPages().at(1);
    auto added = page.getKey("/Annots").getArrayItem(1);
    // In the sheet /P led to the sheet's own page. After the save it has to lead to the document's
    // page, which is a different object in a different file.
    EXPECT_EQ(added.getKey("/P").getObjGen(), page.getObjGen()) << "the mark points at its page";
    EXPECT_TRUE(added.getKey("/AP").getKey("/N").isStream());
    EXPECT_EQ(r.attachments(), (std::vector<std::string>{"brevane_img_new", "report.csv"}));
    auto info = r.q->getTrailer().getKey("/Info");
    EXPECT_EQ(info.getKey("/Keywords").getUTF8Value(), "model");
    EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "Kept");

    // Saved again with no marks at all: nothing of the program's stays, the rest does.
    auto bare = sheet_of_pages(*out, {});
    // An empty page list is allowed and still yields a sheet. It holds no marked page but does
    // carry the document's Keywords, which is why "model" survives the second save below.
    ASSERT_TRUE(bare.has_value()) << bare.error();
    auto again = write_with_sheet(*out, *bare, {{0, 1, 2}, {0, 0, 0}, {}});
    ASSERT_TRUE(again.has_value()) << again.error();
    Read a(*again);
    EXPECT_EQ(a.names(1), std::vector<std::string>{"own-note"});
    EXPECT_EQ(a.attachments(), std::vector<std::string>{"report.csv"});
    EXPECT_EQ(a.q->getTrailer().getKey("/Info").getKey("/Keywords").getUTF8Value(), "model")
        << "the sheet's Keywords are the document's";
}

TEST(PassThroughSave, TheLastPictureGoneTakesTheEmptyNameTreeAlong) {
    // The picture is the only attachment, so removing it leaves the name tree without a single
    // entry.
    const Bytes doc = edited(three_pages(), [](QPDF& q) { attach(q, "brevane_img_only"); });
    auto sheet = sheet_of_pages(doc, {});
    ASSERT_TRUE(sheet.has_value());
    auto out = write_with_sheet(doc, *sheet, {{0, 1, 2}, {0, 0, 0}, {}});
    ASSERT_TRUE(out.has_value()) << out.error();
    Read r(*out);
    // The whole /Names dictionary has to go, not just the entry, so that the catalog does not
    // point at an empty tree.
    EXPECT_FALSE(r.q->getRoot().hasKey("/Names"));
}

TEST(PassThroughSave, TheDocumentReadForTheSheetIsHeldForOneWrite) {
    const ChangePlan plan{{0, 1, 2}, {90, 90, 90}, {}};
    // The third argument is a key under which the document just read is kept.
    // write_held_with_sheet then takes that key where write_with_sheet takes the document's bytes.
    auto first = sheet_of_pages(three_pages(), {}, "first");
    ASSERT_TRUE(first.has_value());
    // Asking under a wrong key fails but does not use up what is held: the same document is still
    // there for the call with "first" that follows.
    EXPECT_EQ(write_held_with_sheet("other", *first, plan).error(), kNotHeld);
    auto out = write_held_with_sheet("first", *first, plan);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(pdfinfo_rotations(*out), (std::vector<int>{90, 90, 90}));
    // The successful write released the document, so the same key now fails just as an unknown one
    // does.
    EXPECT_EQ(write_held_with_sheet("first", *first, plan).error(), kNotHeld) << "held for one write only";

    // A later sheet takes the place of the one before.
    ASSERT_TRUE(sheet_of_pages(three_pages(), {}, "a").has_value());
    // Only one document is held at a time. Reading under "b" drops the one under "a", although "a"
    // was never written.
    ASSERT_TRUE(sheet_of_pages(gs_pages(2), {}, "b").has_value());
    EXPECT_EQ(write_held_with_sheet("a", *first, plan).error(), kNotHeld);
    // The sheet comes from another document here. That works because it has no marked page and the
    // plan marks none; the two-page order fits the document held under "b".
    auto second = write_held_with_sheet("b", *first, {{0, 1}, {0, 180}, {}});
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(pdfinfo_rotations(*second), (std::vector<int>{0, 180}));
    // The key is one character longer than the limit, and the call fails as a whole instead of
    // returning a sheet whose document is not held.
    EXPECT_FALSE(sheet_of_pages(three_pages(), {}, std::string(kMaxHeldKey + 1, 'k')).has_value());
}

// The page read only its first page: every other page has that page's turn in its records.
TEST(PassThroughSave, WithThePagesUnreadEachPageKeepsItsOwnTurnAndEarlierMarksAreRefused) {
    const Bytes doc = edited(gs_pages(4), [](QPDF& q) {
        auto pages = q.getAllPages();
        // The turns cover the ways a page can have one: set on the page, set as a negative number,
        // inherited from the tree, and an explicit zero.
        pages[0].replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
        pages[2].replaceKey("/Rotate", QPDFObjectHandle::newInteger(-90));
        // Page 4 takes its turn from the page tree; page 2 has none.
        pages[3].removeKey("/Rotate");
        q.getRoot().getKey("/Pages").replaceKey("/Rotate", QPDFObjectHandle::newInteger(180));
        // The zero has to be written out. Without it this page would inherit the 180 just set on
        // the root of the page tree, as page 4 does.
        pages[1].replaceKey("/Rotate", QPDFObjectHandle::newInteger(0));
    });
    ASSERT_EQ(pdfinfo_rotations(doc), (std::vector<int>{90, 0, 270, 180}));
    // With pages_unread the turns given are relative to the first page's own 90. Page 2 is given
    // 180, so 180 - 90 = 90 is added to its own 0 and makes 90. Page 3 is given 90, so nothing is
    // added and it keeps 270; page 4 keeps its inherited 180 in the same way.
    ChangePlan unread{{0, 1, 2, 3}, {90, 180, 90, 90}, {}};
    unread.pages_unread = true;
    // The last argument tells sheet_of_pages that the other pages were not read, which makes it
    // look for earlier marks of the program, as the end of this test shows.
    auto sheet = sheet_of_pages(doc, {}, "", true);
    ASSERT_TRUE(sheet.has_value()) << sheet.error();
    // Page 2 turned a quarter by the person, the others as they were.
    auto out = write_with_sheet(doc, *sheet, unread);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(pdfinfo_rotations(*out), (std::vector<int>{90, 90, 270, 180}));
    // In another order, the first page's turn is still the one the records carry.
    ChangePlan moved{{3, 1}, {90, 90}, {}};
    // The first page is not in this order at all, yet its 90 is still what gets taken off: 90 - 90
    // = 0 leaves page 4 at 180 and page 2 at 0.
    moved.pages_unread = true;
    auto reordered = write_with_sheet(doc, *sheet, moved);
    ASSERT_TRUE(reordered.has_value()) << reordered.error();
    EXPECT_EQ(pdfinfo_rotations(*reordered), (std::vector<int>{180, 0}));
    // Read pages are taken as they are.
    auto read = write_with_sheet(doc, *sheet, {{0, 1, 2, 3}, {90, 180, 90, 90}, {}});
    // The same numbers without the flag are final turns, so page 2 ends at 180 and not at 90.
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(pdfinfo_rotations(*read), (std::vector<int>{90, 180, 90, 90}));

    // Marks of an earlier save on a page not read: the save waits for them.
    const Bytes marked = edited(doc, [](QPDF& q) { add_annotation(q, 2, "brevane-earlier"); });
    // Reading the sheet and writing it refuse with the same error, so a caller that skips the
    // first check is still stopped by the second. With the flag off, the same document is
    // accepted.
    EXPECT_EQ(sheet_of_pages(marked, {}, "", true).error(), kOwnMarksUnread);
    EXPECT_EQ(write_with_sheet(marked, *sheet, unread).error(), kOwnMarksUnread);
    EXPECT_TRUE(sheet_of_pages(marked, {}, "", false).has_value());
    const Bytes foreign = edited(doc, [](QPDF& q) { add_annotation(q, 2, "another-program"); });
    EXPECT_TRUE(sheet_of_pages(foreign, {}, "", true).has_value()) << "only the program's own marks are read behind";
}

// No page marked: no sheet; the document keeps its own keywords beside the stored model.
TEST(PassThroughSave, WithoutASheetTheOwnKeywordsStayAndEarlierMarksAndPicturesGo) {
    // Builds the same document for each case with only the Keywords differing: one old mark, one
    // old picture, and a foreign note and file that have to stay.
    auto with_keywords = [](const std::string& keywords) {
        return edited(three_pages(), [&](QPDF& q) {
            add_annotation(q, 1, "brevane-old");
            add_annotation(q, 1, "own-note");
            attach(q, "brevane_img_old");
            attach(q, "report.csv");
            q.getTrailer().replaceKey("/Info", q.makeIndirectObject(QPDFObjectHandle::newDictionary(
                                                   {{"/Keywords", QPDFObjectHandle::newUnicodeString(keywords)}})));
        });
    };
    // keywords is what the document carries before the save, kept what its /Keywords must read
    // afterwards.
    struct Case {
        std::string keywords;
        std::string kept;
    };
    // With a stored model, the text of its "keywords" member is what remains: the first case
    // yields "figures year". A model without that member leaves an empty string. Text without the
    // model's prefix is an ordinary keyword list and passes through unchanged, comma included.
    for (const Case& c : std::vector<Case>{
             {R"(Brevane_Annotations:{"1":[{"id":"x"}],"keywords":"figures year"})", "figures year"},
             {R"(Brevane_Annotations:{"1":[]})", ""},
             {"figures, year", "figures, year"},
         }) {
        SCOPED_TRACE(c.keywords);
        // std::nullopt stands for no sheet. The keywords then have to be worked out from the
        // document alone, since there is no sheet to bring any.
        auto out = write_with_sheet(with_keywords(c.keywords), std::nullopt, {{0, 1, 2}, {0, 90, 0}, {}});
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(pdfinfo_rotations(*out), (std::vector<int>{0, 90, 0}));
        Read r(*out);
        EXPECT_EQ(r.names(1), std::vector<std::string>{"own-note"});
        EXPECT_EQ(r.attachments(), std::vector<std::string>{"report.csv"});
        EXPECT_EQ(r.q->getTrailer().getKey("/Info").getKey("/Keywords").getUTF8Value(), c.kept);
    }
    // A model this reader cannot take is left to the page, and so are marked pages.
    const ChangePlan plain{{0, 1, 2}, {0, 0, 0}, {}};
    // The prefix announces a model but what follows is not JSON, so the document's own keywords
    // cannot be separated from it. The save returns an error instead of dropping or keeping the
    // text blindly.
    EXPECT_EQ(write_with_sheet(with_keywords("Brevane_Annotations:{not json"), std::nullopt, plain).error(), kModelUnread);
    // The plan marks page 1 but there is no sheet to take its marks from, so the save is refused.
    EXPECT_FALSE(write_with_sheet(three_pages(), std::nullopt, {{0, 1, 2}, {0, 0, 0}, {1}}).has_value());
}

TEST(PassThroughSave, PagesInAnotherOrderMakeTheDocumentAnewAroundThem) {
    const Bytes four = gs_pages(4);
    const Bytes doc = edited(four, [](QPDF& q) {
        auto pages = q.getAllPages();
        // Gives each page a width of its own, 300 plus its index, so that a page can be recognised
        // in the result wherever it ends up.
        for (std::size_t i = 0; i < pages.size(); ++i)
            pages[i].replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + std::to_string(300 + i) + " 400]"));
        // A link and a named destination to page 3, which goes.
        auto link = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>");
        // The link lies on page 1 and points to page 3 by reference. The named destination below
        // has the same target, so both ways of reaching a removed page are covered.
        link.replaceKey("/Dest", QPDFObjectHandle::newArray({pages[2], QPDFObjectHandle::newName("/Fit")}));
        pages[0].replaceKey("/Annots", QPDFObjectHandle::newArray({q.makeIndirectObject(link)}));
        auto root = q.getRoot();
        root.replaceKey("/Dests", QPDFObjectHandle::newDictionary(
                                      {{"/third", QPDFObjectHandle::newArray({pages[2], QPDFObjectHandle::newName("/Fit")})}}));
        root.replaceKey("/Lang", QPDFObjectHandle::newString("de-DE"));
        // Page labels are keyed by page index and would no longer fit once pages move, so they are
        // expected to be dropped while /Lang stays.
        root.replaceKey("/PageLabels", QPDFObjectHandle::parse("<< /Nums [0 << /S /r >>] >>"));
        q.getTrailer().replaceKey("/Info", q.makeIndirectObject(QPDFObjectHandle::parse(
                                               "<< /Title (Kept) /Producer (Gone) /Keywords (words) >>")));
    });
    auto sheet = sheet_of_pages(doc, {});
    ASSERT_TRUE(sheet.has_value());
    // Page index 2 is left out. The turns go by position in the new order, not by the old index:
    // the 90 in second place belongs to the document's first page.
    auto out = write_with_sheet(doc, *sheet, {{3, 0, 1}, {0, 90, 0}, {}});
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(qpdf_check(*out).exit_code, 0);
    EXPECT_EQ(pdfinfo_rotations(*out), (std::vector<int>{0, 90, 0}));
    Read r(*out);
    auto pages = r.q->getAllPages();
    std::vector<int> widths;
    // The boxes start at 0, so the third number is the width. 303, 300, 301 stands for the old
    // indexes 3, 0, 1.
    for (auto& p : pages) widths.push_back(static_cast<int>(p.getKey("/MediaBox").getArrayItem(2).getNumericValue()));
    EXPECT_EQ(widths, (std::vector<int>{303, 300, 301}));
    // The page after the one that went stands in for it.
    auto link = pages[1].getKey("/Annots").getArrayItem(0);
    // The document's first page, which carries the link, is now the second. Page index 3 followed
    // the removed one and is now first, so the link has to lead to pages[0].
    EXPECT_EQ(link.getKey("/Dest").getArrayItem(0).getObjGen(), pages[0].getObjGen());
    EXPECT_EQ(r.q->getRoot().getKey("/Dests").getKey("/third").getArrayItem(0).getObjGen(), pages[0].getObjGen());
    EXPECT_EQ(r.q->getRoot().getKey("/Lang").getUTF8Value(), "de-DE");
    EXPECT_FALSE(r.q->getRoot().hasKey("/PageLabels"));
    auto info = r.q->getTrailer().getKey("/Info");
    EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "Kept");
    EXPECT_FALSE(info.hasKey("/Producer"));
    EXPECT_EQ(r.q->getObjectCount() < 40, true) << "the page that went is not written";

    // An /AcroForm is enough for the refusal, even with an empty field list. The sheet of the
    // other document can be used again because it has no marked pages.
    const Bytes with_form = edited(four, [](QPDF& q) {
        q.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /Fields [] >>"));
    });
    auto refused = write_with_sheet(with_form, *sheet, {{0, 1}, {0, 0}, {}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("form"), std::string::npos) << refused.error();
}

// Pages deleted or moved: the document's own attachments stay, in its name tree and in its
// /AF, the pictures are the sheet's, and its scripts go.
TEST(PassThroughSave, PagesInAnotherOrderKeepTheDocumentsOwnAttachments) {
    const Bytes doc = edited(three_pages(), [](QPDF& q) {
        attach(q, "brevane_img_old");
        attach(q, "report.csv");
        QPDFEmbeddedFileDocumentHelper files(q);
        QPDFObjectHandle af = QPDFObjectHandle::newArray();
        // /AF gets references to the same file specifications the name tree holds, so this has to
        // come after attaching. The end of the test checks that both places still share one
        // object.
        for (const auto& [name, spec] : files.getEmbeddedFiles()) af.appendItem(spec->getObjectHandle());
        QPDFObjectHandle root = q.getRoot();
        root.replaceKey("/AF", af);
        // /Names exists at this point only because attach has created it.
        root.getKey("/Names").replaceKey("/JavaScript",
                                         QPDFObjectHandle::parse("<< /Names [(hello) << /S /JavaScript /JS (app.alert(1)) >>] >>"));
        root.replaceKey("/OpenAction", QPDFObjectHandle::parse("<< /S /JavaScript /JS (app.alert(2)) >>"));
    });
    // Three different changes: a page missing from the middle, all pages reversed with none
    // missing, and a single page left.
    const std::vector<std::vector<std::size_t>> orders{{0, 2}, {2, 1, 0}, {1}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order.size());
        auto sheet = sheet_of_pages(doc, {});
        ASSERT_TRUE(sheet.has_value()) << sheet.error();
        const Bytes with_picture = edited(*sheet, [](QPDF& q) { attach(q, "brevane_img_new"); });
        // The turns are sized from the order, because a plan whose number of turns differs from
        // its number of pages is refused.
        auto out = write_with_sheet(doc, with_picture, {order, std::vector<std::int64_t>(order.size(), 0), {}});
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(qpdf_check(*out).exit_code, 0);
        Read r(*out);
        EXPECT_EQ(r.q->getAllPages().size(), order.size());
        EXPECT_EQ(r.attachments(), (std::vector<std::string>{"brevane_img_new", "report.csv"}));
        auto files = QPDFEmbeddedFileDocumentHelper(*r.q).getEmbeddedFiles();
        auto own = files["report.csv"];
        ASSERT_TRUE(own);
        // Reading the data shows that the stream itself was copied and not just the specification
        // that names it.
        EXPECT_EQ(own->getEmbeddedFileStream().getStreamData()->getSize(), 5u) << "its stream comes along";
        QPDFObjectHandle root = r.q->getRoot();
        // An exact set: the /JavaScript tree beside the attachments has to be gone, and no other
        // name tree may have been added.
        EXPECT_EQ(root.getKey("/Names").getKeys(), std::set<std::string>{"/EmbeddedFiles"});
        EXPECT_FALSE(root.hasKey("/OpenAction"));
        QPDFObjectHandle af = root.getKey("/AF");
        ASSERT_TRUE(af.isArray());
        ASSERT_EQ(af.getArrayNItems(), 1) << "the earlier picture leaves /AF; the sheet lists none there";
        // The entry in /AF has to be the very object the name tree holds. A second copy of the
        // specification would have another object number and fail here.
        EXPECT_EQ(af.getArrayItem(0).getObjGen(), own->getObjectHandle().getObjGen());
    }
}

// The document's attachments as a name tree of two leaves below its root, as larger files hold them.
void split_into_leaves(QPDF& q) {
    // Expects a flat tree, with /Names directly on the root, so it is called once and after all
    // attaching. At least two names are needed, as otherwise the first leaf would be empty.
    QPDFObjectHandle tree = q.getRoot().getKey("/Names").getKey("/EmbeddedFiles");
    QPDFObjectHandle names = tree.getKey("/Names");
    // The array alternates name and file, so the split has to fall on an even place. Four names
    // make 8 items and half is 4; five names make 10, and 10 / 4 * 2 is again 4, which gives
    // leaves of two and three names.
    const int half = names.getArrayNItems() / 4 * 2;
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    for (auto [from, to] : {std::pair{0, half}, std::pair{half, names.getArrayNItems()}}) {
        QPDFObjectHandle part = QPDFObjectHandle::newArray();
        for (int i = from; i < to; ++i) part.appendItem(names.getArrayItem(i));
        // The last name lies two places before the end, as its file comes after it: with [k1 v1 k2
        // v2] that is 4 - 0 - 2 = 2, so the limits are k1 and k2.
        QPDFObjectHandle limits = QPDFObjectHandle::newArray({part.getArrayItem(0), part.getArrayItem(to - from - 2)});
        kids.appendItem(q.makeIndirectObject(QPDFObjectHandle::newDictionary({{"/Names", part}, {"/Limits", limits}})));
    }
    // The root now reaches the entries through its kids, so its own /Names has to go or each name
    // would be listed twice.
    tree.removeKey("/Names");
    tree.replaceKey("/Kids", kids);
}

// The keys of a name tree in the order of its leaves; every node below the root must carry
// the limits of what it holds.
std::vector<std::string> tree_keys(QPDFObjectHandle node, bool root = true) {
    std::vector<std::string> keys;
    QPDFObjectHandle names = node.getKey("/Names");
    // Steps by two because names sit at even places and their files at odd ones.
    for (int i = 0; names.isArray() && i < names.getArrayNItems(); i += 2) keys.push_back(names.getArrayItem(i).getStringValue());
    QPDFObjectHandle kids = node.getKey("/Kids");
    for (int i = 0; kids.isArray() && i < kids.getArrayNItems(); ++i) {
        // Passing false makes the limits of every node below the root be checked, at whatever
        // depth. The keys are appended in the order of the kids, so a wrong order between leaves
        // shows in the result too.
        auto below = tree_keys(kids.getArrayItem(i), false);
        keys.insert(keys.end(), below.begin(), below.end());
    }
    if (!root) {
        QPDFObjectHandle limits = node.getKey("/Limits");
        // The test for an empty list comes before front() and back(), which must not be called on
        // an empty vector. An empty leaf therefore counts as a failure and does not crash the
        // test.
        EXPECT_TRUE(limits.isArray() && limits.getArrayNItems() == 2 && !keys.empty() &&
                    limits.getArrayItem(0).getStringValue() == keys.front() && limits.getArrayItem(1).getStringValue() == keys.back())
            << "a node below the root without its limits";
    }
    return keys;
}

// Readers look an attachment up by its name, which needs the tree's keys in byte order: every
// picture and every attachment of the document's own is found, in flat and two-level trees.
TEST(PassThroughSave, LeavesANameTreeEveryAttachmentIsFoundIn) {
    struct Case {
        const char* what;
        bool two_levels;
        std::vector<std::string> pictures;
    };
    const std::vector<Case> cases{
        {"one leaf", false, {"brevane_img_new", "brevane_img_a"}},
        {"two levels", true, {"brevane_img_new", "brevane_img_a"}},
        {"two levels, the earlier picture gone and none new", true, {}},
    };
    // These names sort on both sides of the pictures, so new pictures have to be placed between
    // them; adding them at either end would break the order.
    const std::vector<std::string> own{"alpha.txt", "report.csv", "zeta.txt"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes doc = edited(three_pages(), [&](QPDF& q) {
            for (const auto& name : own) attach(q, name);
            attach(q, "brevane_img_old");
            // Splitting comes after all attaching. The sorted names fall into alpha.txt and
            // brevane_img_old in one leaf, report.csv and zeta.txt in the other. Dropping the old
            // picture thus removes a leaf's last name, and the limit that named it has to change.
            if (c.two_levels) split_into_leaves(q);
        });
        auto sheet = sheet_of_pages(doc, {});
        ASSERT_TRUE(sheet.has_value()) << sheet.error();
        const Bytes marked = edited(*sheet, [&](QPDF& q) {
            for (const auto& name : c.pictures) attach(q, name);
        });
        auto out = write_with_sheet(doc, marked, {{0, 1, 2}, {0, 0, 0}, {}});
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(qpdf_check(*out).exit_code, 0) << qpdf_check(*out).out;
        std::vector<std::string> all = own;
        all.insert(all.end(), c.pictures.begin(), c.pictures.end());
        for (const auto& name : all) {
            // Looks the file up by its name, as a reader would, while tree_keys walks the whole
            // tree. A file in the wrong place can be present in the walk and still not be found
            // here.
            auto shown = qpdf_show_attachment(*out, name);
            EXPECT_EQ(shown.exit_code, 0) << name << ": " << shown.out;
            EXPECT_EQ(shown.out, "bytes") << name;
        }
        EXPECT_NE(qpdf_show_attachment(*out, "brevane_img_old").exit_code, 0);
        Read r(*out);
        auto keys = tree_keys(r.q->getRoot().getKey("/Names").getKey("/EmbeddedFiles"));
        // The expected list was put together with the own names first and has to be sorted before
        // comparing: alpha.txt, brevane_img_a, brevane_img_new, report.csv, zeta.txt in the first
        // two cases.
        std::ranges::sort(all);
        EXPECT_EQ(keys, all) << "the tree's keys in byte order";
    }
}

// Burning redactions in keeps the pictures the kept marks still name and drops the others; the
// tree left behind is still one every attachment is found in by its name.
TEST(PassThroughSave, DroppingPicturesButTheKeptOnesLeavesATreeEveryNameIsFoundIn) {
    const std::vector<std::string> own{"alpha.txt", "report.csv", "zeta.txt"};
    for (bool two_levels : {false, true}) {
        SCOPED_TRACE(two_levels ? "two levels" : "one leaf");
        const Bytes out = edited(three_pages(), [&](QPDF& q) {
            for (const auto& name : own) attach(q, name);
            for (const char* name : {"brevane_img_gone", "brevane_img_kept"}) attach(q, name);
            if (two_levels) split_into_leaves(q);
            // Works on the open document and has to run before edited writes it. In the split tree
            // the leaves hold alpha.txt and brevane_img_gone, then brevane_img_kept, report.csv
            // and zeta.txt, so the first loses its last name while the second stays as it is.
            drop_own_pictures_but(q, {"brevane_img_kept"});
        });
        EXPECT_EQ(qpdf_check(out).exit_code, 0) << qpdf_check(out).out;
        std::vector<std::string> all = own;
        all.push_back("brevane_img_kept");
        for (const auto& name : all) EXPECT_EQ(qpdf_show_attachment(out, name).exit_code, 0) << name;
        EXPECT_NE(qpdf_show_attachment(out, "brevane_img_gone").exit_code, 0);
        Read r(out);
        std::ranges::sort(all);
        EXPECT_EQ(tree_keys(r.q->getRoot().getKey("/Names").getKey("/EmbeddedFiles")), all);
    }
}

TEST(PassThroughSave, RefusesPlansThatDoNotFitInWords) {
    // The sheet has two pages, so the plans below list two marked pages, apart from the one that
    // is meant to be refused for its count.
    auto two = sheet_of_pages(three_pages(), {0, 2});
    ASSERT_TRUE(two.has_value());
    struct Case {
        const char* what;
        ChangePlan plan;
        const char* says;
    };
    // Each plan is matched with a piece of the message it must cause, so a refusal for some other
    // reason fails the test as well.
    const Case cases[] = {
        {"a turn for every page but one", {{0, 1, 2}, {0, 0}, {0, 2}}, "turns 2 pages of 3"},
        {"a turn that is no quarter", {{0, 1, 2}, {0, 45, 0}, {0, 2}}, "no quarter turn"},
        {"a marked page past the end", {{0, 1, 2}, {0, 0, 0}, {0, 3}}, "out of range"},
        {"one page marked twice", {{0, 1, 2}, {0, 0, 0}, {2, 2}}, "marked twice"},
        {"fewer marked pages than the sheet has", {{0, 1, 2}, {0, 0, 0}, {0}}, "for a sheet of 2"},
        {"a page past the end kept", {{0, 3}, {0, 0}, {0, 1}}, "out of range"},
        {"a page kept twice", {{1, 1}, {0, 0}, {0, 1}}, "comes twice"},
    };
    for (const auto& c : cases) {
        auto out = write_with_sheet(three_pages(), *two, c.plan);
        ASSERT_FALSE(out.has_value()) << c.what;
        EXPECT_NE(out.error().find(c.says), std::string::npos) << c.what << ": " << out.error();
    }
    // An empty plan would leave a document without pages and is refused, even though its empty
    // lists agree with each other and with the empty sheet.
    auto none = write_with_sheet(three_pages(), *sheet_of_pages(three_pages(), {}), {});
    ASSERT_FALSE(none.has_value());
    EXPECT_NE(none.error().find("at least one page"), std::string::npos) << none.error();
    // Page indexes of a three-page document run from 0 to 2, so 3 is the first one past the end.
    auto past = sheet_of_pages(three_pages(), {3});
    ASSERT_FALSE(past.has_value());
    EXPECT_NE(past.error().find("out of range"), std::string::npos) << past.error();
}

TEST(PassThroughSave, RefusesDocumentsItWouldHaveToMendOrDecrypt) {
    // Text that is no PDF is reported in the same words as a damaged cross-reference table, so a
    // caller cannot tell the two apart by the message.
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
        // The sheet is taken from the undamaged three_pages, so a refusal here can only come from
        // the document. Writing has to check the document itself and not rely on sheet_of_pages
        // having done so.
        auto out = write_with_sheet(c.pdf, *sheet_of_pages(three_pages(), {}), {{0, 1, 2}, {0, 0, 0}, {}});
        ASSERT_FALSE(out.has_value()) << c.what;
        EXPECT_NE(out.error().find(c.says), std::string::npos) << c.what << ": " << out.error();
    }
}

}  // namespace
}  // namespace brevane::pdf

namespace brevane::pdf {
namespace {

using namespace testing;

// The date is handed in by the caller, so a test can compare /CreationDate with a fixed text.
constexpr const char* kNow = "D:20261228120000Z";

TEST(NativeMerge, PagesComeOneAfterAnotherWithTheirLinksLeadingToTheirOwnCopies) {
    const Bytes first = edited(three_pages(), [](QPDF& q) {
        auto pages = q.getAllPages();
        auto link = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>");
        link.replaceKey("/Dest", QPDFObjectHandle::newArray({pages[2], QPDFObjectHandle::newName("/Fit")}));
        // /Dest and /P both refer to pages of the source file. After the merge they have to refer
        // to the copies, which have object numbers of their own.
        link.replaceKey("/P", pages[0]);
        pages[0].replaceKey("/Annots", QPDFObjectHandle::newArray({q.makeIndirectObject(link)}));
        q.getRoot().replaceKey("/PageLabels", QPDFObjectHandle::parse("<< /Nums [0 << /S /r >>] >>"));
    });
    auto out = merge_documents({first, gs_pages(2)}, kNow);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(qpdf_check(*out).exit_code, 0);
    EXPECT_EQ(qpdf_npages(*out), 5);
    Read r(*out);
    auto pages = r.q->getAllPages();
    auto link = pages[0].getKey("/Annots").getArrayItem(0);
    // The first file's pages come first, so its third page is still at index 2, and the comparison
    // is made between objects of the merged file.
    EXPECT_EQ(link.getKey("/Dest").getArrayItem(0).getObjGen(), pages[2].getObjGen());
    EXPECT_EQ(link.getKey("/P").getObjGen(), pages[0].getObjGen());
    auto root = r.q->getRoot();
    EXPECT_FALSE(root.hasKey("/PageLabels"));
    // Neither input has a form, as a file with one is refused, so this /AcroForm with no fields is
    // added by the merge.
    EXPECT_EQ(root.getKey("/AcroForm").getKey("/Fields").getArrayNItems(), 0);
    auto info = r.q->getTrailer().getKey("/Info");
    EXPECT_EQ(info.getKey("/Producer").getUTF8Value(), "Brevane");
    EXPECT_EQ(info.getKey("/CreationDate").getUTF8Value(), kNow);
}

// What loading the merged file would read again, told by the merge itself: every page's size
// and turn as an independent reader sees them in the merged file (boxes and turns inherited
// down a nested page tree included), and the editor's own marks under the numbers they have
// in the merged file; the command answers them beside the document.
TEST(NativeMerge, TellsThePagesAndTheEditorsMarksAsTheMergedFileHoldsThem) {
    const Bytes second = edited(three_pages(), [](QPDF& q) {
        add_annotation(q, 1, "brevane-m1");
        // This mark stays in the merged file but must not be among the marks the merge reports.
        add_annotation(q, 1, "another-program");
        add_annotation(q, 2, "brevane-m2");
        QPDFObjectHandle third = q.getAllPages().at(2);
        // The crop box does not start at the corner, so the size has to be taken as a difference:
        // 300 - 10 = 290 wide and 700 - 20 = 680 high.
        third.replaceKey("/CropBox", QPDFObjectHandle::parse("[10 20 300 700]"));
    });
    // Filled by the merge through the pointer. The argument is optional, and the other tests leave
    // it out.
    WrittenDocument told;
    auto out = merge_documents({nested_tree(), second}, kNow, &told);
    ASSERT_TRUE(out.has_value()) << out.error();
    const auto sizes = pdfinfo_sizes(*out);
    const auto turns = pdfinfo_rotations(*out);
    ASSERT_EQ(sizes.size(), 8u);
    ASSERT_EQ(told.pages.size(), 8u);
    for (std::size_t i = 0; i < told.pages.size(); ++i) {
        const auto [w, h] = sizes[i];
        // For a page turned by 90 or 270 degrees the two sources give width and height the other
        // way round: a page pdfinfo lists as 300 by 400 is expected here as 400 by 300.
        const bool sideways = turns[i] == 90 || turns[i] == 270;
        EXPECT_EQ(told.pages[i].rotation, turns[i]) << "page " << i + 1;
        EXPECT_NEAR(told.pages[i].width, sideways ? h : w, 0.01) << "page " << i + 1;
        EXPECT_NEAR(told.pages[i].height, sideways ? w : h, 0.01) << "page " << i + 1;
    }
    EXPECT_EQ(turns, (std::vector<int>{180, 180, 90, 90, 270, 0, 0, 0}));

    Read r(*out);
    std::map<std::size_t, std::vector<std::string>> named;
    for (const auto& [index, ids] : told.marks)
        for (const auto& id : ids) {
            // A mark's number is written as the object number, an R, and the generation if there
            // is one. "12R" ends at the R and gives generation 0; "12R3" gives object 12,
            // generation 3.
            const auto at = id.find('R');
            const int gen = at + 1 < id.size() ? std::stoi(id.substr(at + 1)) : 0;
            // The object is looked up in the merged file, so the merge has to report the numbers
            // as finally written and not those of the source.
            named[index].push_back(r.q->getObjectByID(std::stoi(id.substr(0, at)), gen).getKey("/NM").getUTF8Value());
        }
    // The nested document has five pages, so page indexes 1 and 2 of the second file become 6 and
    // 7.
    EXPECT_EQ(named, (std::map<std::size_t, std::vector<std::string>>{{6, {"brevane-m1"}}, {7, {"brevane-m2"}}}));

    auto answer = merge_documents_command({nested_tree(), second}, kNow);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->parts.size(), 1u);
    EXPECT_EQ(qpdf_npages(answer->parts[0].bytes), 8);
    // The JSON refers to the PDF by its place in parts, and its list of written marks starts with
    // page index 6, the first page that has one.
    EXPECT_TRUE(answer->json.starts_with("{\"data\":{\"$part\":0},\"written\":[[6,[\"")) << answer->json;
    EXPECT_NE(answer->json.find("\"pages\":[[300.0,400.0,180],"), std::string::npos) << answer->json;
    EXPECT_FALSE(merge_documents_command({}, kNow).has_value());
}

// The same document written as another PDF version.
Bytes at_version(const Bytes& pdf, const std::string& version) {
    QPDF q;
    q.processMemoryFile("in", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    QPDFWriter w(q);
    w.setOutputMemory();
    // The version is set on the writer and before write, so written cannot be used here. Forcing
    // it sets exactly this version, whatever the writer would have chosen.
    w.forcePDFVersion(version);
    w.write();
    auto buf = w.getBufferSharedPointer();
    return Bytes(buf->getBuffer(), buf->getBuffer() + buf->getSize());
}

TEST(NativeMerge, ManyFilesKeepTheirOrderAndTheMergeSaysTheNewestVersion) {
    // The newest version is in the second of four files, so taking it from the first or the last
    // file would fail.
    auto out = merge_documents({at_version(gs_pages(2), "1.4"), at_version(gs_pages(1), "1.6"), at_version(three_pages(), "1.5"),
                                at_version(gs_pages(1), "1.3")},
                               kNow);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(qpdf_check(*out).exit_code, 0);
    EXPECT_EQ(page_texts(*out), (std::vector<std::string>{"Page 1", "Page 2", "Page 1", "Page 1", "Page 2", "Page 3", "Page 1"}));
    EXPECT_EQ(Read(*out).q->getPDFVersion(), "1.6");
}

// A viewer looking up page n of a long merge skips whole branches by their /Count: no node
// holds more than 32 kids, every count is the number of pages under it, every parent link
// leads back up, and the pages come in order.
TEST(NativeMerge, LongMergesHangTheirPagesUnderNodesOfAFewKids) {
    auto out = merge_documents({gs_pages(40), gs_pages(30)}, kNow);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(qpdf_check(*out).exit_code, 0);
    Read r(*out);
    // Returns the number of pages below a node and checks each node on the way. It is a
    // std::function because the lambda has to call itself.
    std::function<long long(QPDFObjectHandle)> walk = [&](QPDFObjectHandle node) -> long long {
        QPDFObjectHandle kids = node.getKey("/Kids");
        // A node without /Kids is a page and counts as one.
        if (!kids.isArray()) return 1;
        EXPECT_LE(kids.getArrayNItems(), 32);
        long long count = 0;
        for (int i = 0; i < kids.getArrayNItems(); ++i) {
            QPDFObjectHandle kid = kids.getArrayItem(i);
            EXPECT_EQ(kid.getKey("/Parent").getObjGen(), node.getObjGen());
            count += walk(kid);
        }
        EXPECT_EQ(node.getKey("/Count").getIntValue(), count);
        return count;
    };
    QPDFObjectHandle root = r.q->getRoot().getKey("/Pages");
    EXPECT_EQ(walk(root), 70);
    // 70 pages do not fit under one node of 32 kids, so the root has to branch.
    EXPECT_GT(root.getKey("/Kids").getArrayNItems(), 1);
    std::vector<std::string> expected;
    // The page texts start again at "Page 1" with the second file, so the expected list is 1 to 40
    // followed by 1 to 30.
    for (int n : {40, 30})
        for (int i = 1; i <= n; ++i) expected.push_back("Page " + std::to_string(i));
    EXPECT_EQ(page_texts(*out), expected);
}

TEST(NativeMerge, RefusesWhatThePageMustMergeInWords) {
    // The messages number the files from one by their place in the list. The row with the form in
    // the third of four files shows that the number follows the position and is neither always the
    // first nor the last.
    const struct {
        const char* what;
        std::vector<Bytes> files;
        std::string now;
        const char* says;
    } cases[] = {
        {"no files", {}, kNow, "No files"},
        {"a date that is no PDF date", {three_pages()}, "today (1)", "not a PDF date"},
        {"a form",
         {three_pages(), edited(three_pages(), [](QPDF& q) {
              // As in the save with pages moved, an empty field list already counts as a form.
              q.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /Fields [] >>"));
          })},
         kNow, "File 2 has a form"},
        {"bookmarks",
         {edited(three_pages(), [](QPDF& q) {
             auto item = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (One) >>"));
             q.getRoot().replaceKey("/Outlines", QPDFObjectHandle::newDictionary({{"/First", item}, {"/Last", item}}));
         })},
         kNow, "File 1 has bookmarks"},
        {"a widget without a form",
         {edited(three_pages(), [](QPDF& q) {
             // The document has no /AcroForm, so the widget can only be noticed by looking through
             // the annotations of the pages.
             auto page = q.getAllPages().at(0);
             page.replaceKey("/Annots", QPDFObjectHandle::parse("[<< /Subtype /Widget /Rect [0 0 1 1] >>]"));
         })},
         kNow, "form fields"},
        {"an encrypted file", {qpdf_encrypt(three_pages(), Crypt::Aes256R6, "", "owner")}, kNow, "encrypted"},
        {"a damaged file", {three_pages(), damaged_xref(three_pages())}, kNow, "File 2 needed repair"},
        {"a form in the third of four files",
         {three_pages(), three_pages(),
          edited(three_pages(), [](QPDF& q) { q.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /Fields [] >>")); }),
          three_pages()},
         kNow, "File 3 has a form"},
    };
    for (const auto& c : cases) {
        auto out = merge_documents(c.files, c.now);
        ASSERT_FALSE(out.has_value()) << c.what;
        EXPECT_NE(out.error().find(c.says), std::string::npos) << c.what << ": " << out.error();
    }
}

}  // namespace
}  // namespace brevane::pdf
