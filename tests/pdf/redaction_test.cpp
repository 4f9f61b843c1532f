/*
 * Burns pictures over pages of PDFs and reads the written bytes back to see what changed and what
 * stayed. A test takes generated pages, a hand-written object list or a corpus file, fills a
 * RedactionPlan, passes both to burn_redactions and then compares page text, decoded content, form
 * fields, bookmarks and attachments with the input. Page indexes in a plan count from zero, while
 * messages to the user count from one. Further tests cover reading a plan from JSON, the refusals,
 * and the command that returns the written file together with its marks and page sizes.
 */
#include "src/pdf/redaction.hpp"

#include <gtest/gtest.h>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "src/pdf/commands.hpp"
#include "tests/pdf/fixtures.hpp"

namespace brevane::pdf {
namespace {

using namespace testing;

// A page's content as a reader sees it: its streams decoded and joined.
std::string page_content(QPDFObjectHandle page) {
    Pl_Buffer buf("content");
    // pipeContents sends the page's content streams into the buffer one after another and finishes
    // the pipeline. The buffer can be taken out only after that finish, so this order matters.
    QPDFPageObjectHelper(page).pipeContents(&buf);
    auto b = buf.getBufferSharedPointer();
    // The length is passed along because decoded content may hold zero bytes, which would
    // otherwise end the string early.
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

std::string decoded(QPDFObjectHandle stream) {
    // qpdf_dl_all undoes lossy filters such as DCTDecode as well, so a JPEG picture comes back as
    // raw pixels. qpdf throws if it cannot decode the stream.
    auto b = stream.getStreamData(qpdf_dl_all);
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

// Each font a page names, by its resource name.
std::map<std::string, std::string> fonts_of(QPDFObjectHandle page) {
    std::map<std::string, std::string> out;
    // Reads /Resources from the page dictionary itself, so fonts that a page inherits from the
    // page tree would not be seen here.
    QPDFObjectHandle fonts = page.getKey("/Resources").getKey("/Font");
    for (const std::string& key : fonts.getKeys()) out[key] = fonts.getKey(key).getKey("/BaseFont").unparse();
    return out;
}

RedactedPage picture_of(std::size_t index, std::vector<Extent> boxes = {}) {
    // The picture is made once and copied into later results. Its 60 by 80 pixels differ from the
    // 612 by 792 view, so a test can tell the size of the image from the size it is drawn at.
    static const Bytes jpeg = gs_jpeg(60, 80, 0, 0, 0);
    return RedactedPage{index, {0, 0, 612, 792}, std::move(boxes), jpeg};
}

// Compares the output with the input twice: by extracted text, and by decoded content with font
// names. Content is compared after decoding, so the writer is free to compress a stream
// differently.
TEST(BurnRedactions, OnALongDocumentOnlyTheRedactedPageChanges) {
    const Bytes input = gs_pages(400);
    RedactionPlan plan;
    plan.page_count = 400;
    plan.pages.push_back(picture_of(1));
    auto out = burn_redactions(input, plan);
    ASSERT_TRUE(out.has_value()) << out.error();
    auto check = qpdf_check(*out);
    EXPECT_EQ(check.exit_code, 0) << check.out;

    const auto before_texts = page_texts(input);
    const auto texts = page_texts(*out);
    ASSERT_EQ(texts.size(), 400u);
    // Index 1 is the second page. Its text has become part of a picture, so extraction finds
    // nothing there.
    EXPECT_EQ(texts[1], "");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i == 1) continue;
        EXPECT_EQ(texts[i], before_texts[i]) << "page " << i + 1;
    }

    auto was = Document::load(input);
    auto now = Document::load(*out);
    // Both documents have to be loaded before either is dereferenced, which is why this stops the
    // test instead of going on.
    ASSERT_TRUE(was && now);
    auto old_pages = was->qpdf().getAllPages();
    auto new_pages = now->qpdf().getAllPages();
    ASSERT_EQ(new_pages.size(), 400u);
    for (std::size_t i = 0; i < new_pages.size(); ++i) {
        if (i == 1) continue;
        // An assertion here ends the test at the first page whose content differs, so a fault that
        // touches the whole document does not report hundreds of long strings.
        ASSERT_EQ(page_content(new_pages[i]), page_content(old_pages[i])) << "page " << i + 1;
        EXPECT_EQ(fonts_of(new_pages[i]), fonts_of(old_pages[i])) << "page " << i + 1;
    }
    // The redacted page draws its picture and nothing else; its old content is nowhere in the file.
    QPDFObjectHandle image = new_pages[1].getKey("/Resources").getKey("/XObject").getKey("/Im0");
    ASSERT_TRUE(image.isStream());
    // These are the pixel dimensions of the JPEG from picture_of and have nothing to do with the
    // page size.
    EXPECT_EQ(image.getDict().getKey("/Width").getIntValue(), 60);
    EXPECT_EQ(image.getDict().getKey("/Height").getIntValue(), 80);
    EXPECT_EQ(image.getDict().getKey("/Filter").getName(), "/DCTDecode");
    // An image is painted into a unit square, so the matrix has to stretch it: 612 wide, 792 high,
    // with its lower left corner at 0 0. That is the view given in the plan.
    EXPECT_EQ(page_content(new_pages[1]), "q 612 0 0 792 0 0 cm /Im0 Do Q");
    EXPECT_EQ(new_pages[1].getKey("/MediaBox").unparse(), "[ 0 0 612 792 ]");
    const std::string old = page_content(old_pages[1]);
    // Goes through the objects of the file and not through the page tree, so an old content stream
    // that no page refers to any more would still be found.
    for (QPDFObjectHandle& o : now->qpdf().getAllObjects()) {
        if (!o.isStream()) continue;
        EXPECT_NE(decoded(o), old) << o.getObjGen().unparse(' ');
    }
}

// Two pages: on page 1 a sentence under the box with a field under it and one beside it,
// a link, a field with widgets on both pages (one under the box); bookmarks, stored-model
// pictures, another attachment and a tag structure.
Bytes marked_up() {
    // The positions fit the box from 30,320 to 200,360 used below: the first line starts at height
    // 340, inside it, and the second at height 100, well under it.
    const std::string content = "BT /F1 12 Tf 40 340 Td (Secret sentence) Tj ET BT /F1 12 Tf 40 100 Td (Open part) Tj ET";
    // Entries are object number, generation and body. Against the same box, field 10 and widget 16
    // lie inside and field 11 lies below. Widget 16 shares its parent, field 15, with widget 13 on
    // page 2, so covering one half of "split" has to affect both pages.
    return raw_pdf(
        {
            {1, 0,
             "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R 11 0 R 15 0 R] /CO [10 0 R 11 0 R] >> "
             "/Outlines 30 0 R /Names << /EmbeddedFiles 40 0 R >> /AF [41 0 R 43 0 R] /StructTreeRoot 50 0 R "
             "/MarkInfo << /Marked true >> >>"},
            {2, 0, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
            {3, 0,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 5 0 R /Resources << /Font << /F1 7 0 R >> "
             ">> /Annots [10 0 R 11 0 R 12 0 R 16 0 R] /StructParents 0 >>"},
            {4, 0,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> "
             ">> /Annots [13 0 R 14 0 R] >>"},
            {5, 0, stream_body("", content)},
            {6, 0, stream_body("", "BT /F1 12 Tf 40 340 Td (Page two stays) Tj ET")},
            {7, 0, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
            {10, 0, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (under) /V (Secret value) /Rect [40 330 120 350] /P 3 0 R >>"},
            {11, 0, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (beside) /V (kept) /Rect [40 40 120 60] /P 3 0 R >>"},
            {12, 0, "<< /Type /Annot /Subtype /Link /Rect [40 300 60 320] /Contents (Secret link) /Dest [4 0 R /Fit] >>"},
            {13, 0, "<< /Type /Annot /Subtype /Widget /Parent 15 0 R /Rect [40 40 80 60] /P 4 0 R >>"},
            {14, 0, "<< /Type /Annot /Subtype /Text /Rect [40 300 60 320] /Contents (reply) >>"},
            {15, 0, "<< /FT /Tx /T (split) /V (Secret twice) /Kids [13 0 R 16 0 R] >>"},
            {16, 0, "<< /Type /Annot /Subtype /Widget /Parent 15 0 R /Rect [150 335 200 350] /P 3 0 R >>"},
            {30, 0, "<< /Type /Outlines /First 31 0 R /Last 33 0 R /Count 3 >>"},
            {31, 0,
             "<< /Title (The secret) /Parent 30 0 R /Next 33 0 R /First 32 0 R /Last 32 0 R /Count 1 /Dest [3 0 R /Fit] "
             ">>"},
            {32, 0, "<< /Title (Inside) /Parent 31 0 R /Dest [4 0 R /Fit] >>"},
            {33, 0, "<< /Title (Other) /Parent 30 0 R /Prev 31 0 R /Dest [4 0 R /XYZ 0 0 2] >>"},
            {40, 0, "<< /Names [(brevane_img_a) 41 0 R (brevane_img_b) 43 0 R (notes.txt) 45 0 R] >>"},
            {41, 0, "<< /Type /Filespec /F (brevane_img_a) /UF (brevane_img_a) /EF << /F 42 0 R >> >>"},
            {42, 0, stream_body("/Type /EmbeddedFile", "AAAA")},
            {43, 0, "<< /Type /Filespec /F (brevane_img_b) /EF << /F 44 0 R >> >>"},
            {44, 0, stream_body("/Type /EmbeddedFile", "BBBB")},
            {45, 0, "<< /Type /Filespec /F (notes.txt) /EF << /F 46 0 R >> >>"},
            {46, 0, stream_body("/Type /EmbeddedFile", "NNNN")},
            {50, 0, "<< /Type /StructTreeRoot /K [] >>"},
        },
        "1 0 R");
}

// Follows /Next from one bookmark to the next and calls itself for the children, adding two spaces
// per level, so "Inside" under "The secret" reads "  Inside". A missing key gives null, which is
// no dictionary and ends the walk; the chain therefore must not loop.
std::vector<std::string> titles(QPDFObjectHandle first) {
    std::vector<std::string> out;
    for (QPDFObjectHandle i = first; i.isDictionary(); i = i.getKey("/Next")) {
        out.push_back(i.getKey("/Title").getUTF8Value());
        for (const std::string& child : titles(i.getKey("/First"))) out.push_back("  " + child);
    }
    return out;
}

TEST(BurnRedactions, WhatWentWithTheCoveredContentGoesAndNothingElse) {
    const Bytes input = marked_up();
    // The input has to pass the check by itself, or a complaint about the output could not be
    // blamed on the burning.
    ASSERT_EQ(qpdf_check(input).exit_code, 0);
    RedactionPlan plan;
    plan.page_count = 2;
    // The box is in page coordinates on index 0, the first page. The picture is 40 by 40 pixels
    // and stands for the full 400 by 400 view.
    plan.pages.push_back({0, {0, 0, 400, 400}, {{30, 320, 200, 360}}, gs_jpeg(40, 40, 0, 0, 0)});
    // The bookmark "The secret" is written in another case, with single spaces, and is just the
    // beginning of this text. It is still expected to go, so the comparison has to ignore case and
    // runs of spaces and accept a part of the covered text.
    plan.covered = {"The  SECRET   Sentence"};
    // The accented letter takes the keywords beyond ASCII, so the check at the end also covers
    // their encoding.
    plan.keywords = "Brevane_Annotations:{\"1\":[{\"id\":\"caf\u00e9\"}]}";
    plan.keep_images = {"brevane_img_a"};
    auto out = burn_redactions(input, plan);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(qpdf_check(*out).exit_code, 0) << qpdf_check(*out).out;
    // Nothing that was covered (the text, the field values under the box, the bookmark
    // repeating it, the link on the page) is left anywhere in the file.
    EXPECT_EQ(to_string(*out).find("Secret"), std::string::npos);
    // The first page reads as empty, even "Open part" outside the box, because the whole page
    // becomes a picture and not just the boxed area.
    EXPECT_EQ(page_texts(*out), (std::vector<std::string>{"", "Page two stays"}));

    auto doc = Document::load(*out);
    ASSERT_TRUE(doc);
    QPDF& q = doc->qpdf();
    QPDFObjectHandle root = q.getRoot();
    auto pages = q.getAllPages();
    // The fields reaching under the box go whole, with their widgets on the other page.
    QPDFObjectHandle form = root.getKey("/AcroForm");
    // Of the three fields, "under" goes for its own widget and "split" for widget 16, which leaves
    // "beside".
    ASSERT_EQ(form.getKey("/Fields").getArrayNItems(), 1);
    EXPECT_EQ(form.getKey("/Fields").getArrayItem(0).getKey("/T").getUTF8Value(), "beside");
    // The calculation order listed fields 10 and 11. The entry for 10 has to go with its field, or
    // the form would still point at it.
    ASSERT_EQ(form.getKey("/CO").getArrayNItems(), 1);
    // The page had four annotations. Both widgets inside the box are gone, and so is the link,
    // whose rectangle merely touches the lower edge of the box at height 320.
    ASSERT_EQ(pages[0].getKey("/Annots").getArrayNItems(), 1);
    EXPECT_EQ(pages[0].getKey("/Annots").getArrayItem(0).getKey("/T").getUTF8Value(), "beside");
    // Widget 13 leaves this page although nothing on it was redacted, since its field "split" was
    // removed. The comment is independent of the form and stays.
    ASSERT_EQ(pages[1].getKey("/Annots").getArrayNItems(), 1);
    EXPECT_EQ(pages[1].getKey("/Annots").getArrayItem(0).getKey("/Contents").getUTF8Value(), "reply");
    // The bookmark repeating the covered text gives its place to its child; the others keep their targets.
    QPDFObjectHandle outlines = root.getKey("/Outlines");
    // "Inside" has no indent any more, which shows that it moved up to the top level.
    EXPECT_EQ(titles(outlines.getKey("/First")), (std::vector<std::string>{"Inside", "Other"}));
    // The count was 3 with the removed bookmark and has to drop to 2, the bookmarks that are now
    // visible.
    EXPECT_EQ(outlines.getKey("/Count").getIntValue(), 2);
    QPDFObjectHandle inside = outlines.getKey("/First");
    // Moving a bookmark up means that its /Parent, and the /First, /Last and /Prev links around
    // it, are rewritten together. One stale link would lead a reader back to the removed entry.
    EXPECT_TRUE(inside.getKey("/Parent").isSameObjectAs(outlines));
    EXPECT_TRUE(inside.getKey("/Dest").getArrayItem(0).isSameObjectAs(pages[1]));
    QPDFObjectHandle other = outlines.getKey("/Last").getKey("/Dest");
    EXPECT_TRUE(other.getArrayItem(0).isSameObjectAs(pages[1]));
    // The destination is page, /XYZ, left, top, zoom. Item 1 is the mode and item 4 the zoom of 2,
    // joined here as "/XYZ2", so the zoom has to survive as well as the page.
    EXPECT_EQ(other.getArrayItem(1).unparse() + other.getArrayItem(4).unparse(), "/XYZ2");
    EXPECT_TRUE(outlines.getKey("/Last").getKey("/Prev").isSameObjectAs(inside));
    // Stored pictures the kept marks do not name go; other attachments stay.
    QPDFObjectHandle names = root.getKey("/Names").getKey("/EmbeddedFiles").getKey("/Names");
    // A name tree stores a key followed by its value, so four items are two attachments, with
    // their keys at 0 and 2.
    ASSERT_EQ(names.getArrayNItems(), 4);
    EXPECT_EQ(names.getArrayItem(0).getUTF8Value(), "brevane_img_a");
    EXPECT_EQ(names.getArrayItem(2).getUTF8Value(), "notes.txt");
    // The catalogue's /AF list named both stored pictures. The reference to the dropped one has to
    // leave this list as well as the name tree.
    EXPECT_EQ(root.getKey("/AF").getArrayNItems(), 1);
    EXPECT_FALSE(root.hasKey("/StructTreeRoot"));
    EXPECT_FALSE(root.hasKey("/MarkInfo"));
    // Keywords are a UTF-16 text string with its byte-order mark.
    QPDFObjectHandle keywords = q.getTrailer().getKey("/Info").getKey("/Keywords");
    // getStringValue gives the stored bytes, where the mark shows, while getUTF8Value below
    // decodes them.
    EXPECT_EQ(keywords.getStringValue().substr(0, 2), "\xfe\xff");
    EXPECT_EQ(keywords.getUTF8Value(), plan.keywords);
}

TEST(BurnRedactions, EmptyKeywordsAndNoKeptPicturesTakeThemAllOut) {
    RedactionPlan plan;
    plan.page_count = 2;
    // The plan redacts the second page with no boxes and leaves covered, keywords and keep_images
    // empty, so what disappears here does so without being named.
    plan.pages.push_back({1, {0, 0, 400, 400}, {}, gs_jpeg(10, 10, 0, 0, 0)});
    auto out = burn_redactions(marked_up(), plan);
    ASSERT_TRUE(out.has_value()) << out.error();
    auto doc = Document::load(*out);
    QPDFObjectHandle root = doc->qpdf().getRoot();
    QPDFObjectHandle names = root.getKey("/Names").getKey("/EmbeddedFiles").getKey("/Names");
    ASSERT_EQ(names.getArrayNItems(), 2);
    EXPECT_EQ(names.getArrayItem(0).getUTF8Value(), "notes.txt");
    // Both entries of /AF were stored pictures, so the key itself goes and no empty list is left
    // behind.
    EXPECT_FALSE(root.hasKey("/AF"));
    // No box on page 2: every field stays.
    EXPECT_EQ(root.getKey("/AcroForm").getKey("/Fields").getArrayNItems(), 3);
    // With no covered text, no bookmark matches, and the nesting stays as it was.
    EXPECT_EQ(titles(root.getKey("/Outlines").getKey("/First")),
              (std::vector<std::string>{"The secret", "  Inside", "Other"}));
    const auto texts = page_texts(*out);
    EXPECT_NE(texts[0].find("Secret sentence"), std::string::npos);
    EXPECT_EQ(texts[1], "");
    // The widget on the redacted page stays on the picture; the comment beside it is emptied.
    auto all = doc->qpdf().getAllPages();
    QPDFObjectHandle annots = all[1].getKey("/Annots");
    // The page came with widget 13 and comment 14. With no box given, the field keeps its widget
    // while the comment leaves the list.
    ASSERT_EQ(annots.getArrayNItems(), 1);
    EXPECT_EQ(annots.getArrayItem(0).getKey("/Subtype").getName(), "/Widget");
    QPDFObjectHandle info = doc->qpdf().getTrailer().getKey("/Info");
    // Accepts a file without an /Info dictionary as well as one whose dictionary lacks /Keywords.
    EXPECT_FALSE(info.isDictionary() && info.hasKey("/Keywords"));
}

TEST(BurnRedactions, RefusesWhatItCannotDo) {
    const Bytes input = marked_up();
    struct Case {
        const char* what;
        Bytes data;
        RedactedPage page;
        // Just the beginning of the message is compared, so the text for unreadable bytes may end
        // with whatever reason the parser gives.
        std::string error;
        // Two is the real page count of marked_up. The case about differing counts sets 3 to
        // disagree with it.
        std::size_t pages = 2;
    };
    const Bytes jpeg = gs_jpeg(10, 10, 0, 0, 0);
    // Index 2 is reported as page 3, since messages count from one. The encrypted case has an
    // empty user password, so it could be opened without asking for one and is refused all the
    // same.
    const std::vector<Case> cases = {
        {"a page past the end", input, {2, {0, 0, 400, 400}, {}, jpeg}, "Page 3 is not in this document."},
        {"a picture that is no JPEG", input, {0, {0, 0, 400, 400}, {}, to_bytes("\x89PNG....")},
         "The picture of page 1 is not a JPEG image."},
        {"bytes that are no PDF", to_bytes("not a pdf at all"), {0, {0, 0, 1, 1}, {}, jpeg}, "Failed to load PDF: "},
        {"pages counted otherwise", input, {0, {0, 0, 400, 400}, {}, jpeg},
         "The document has 2 pages here but 3 where it was read for redaction.", 3},
        {"an encrypted document", qpdf_encrypt(input, Crypt::Aes256R6, "", "owner"), {0, {0, 0, 400, 400}, {}, jpeg},
         kEncryptedRefused},
    };
    for (const Case& c : cases) {
        RedactionPlan plan;
        plan.page_count = c.pages;
        plan.pages.push_back(c.page);
        auto out = burn_redactions(c.data, plan);
        ASSERT_FALSE(out.has_value()) << c.what;
        EXPECT_EQ(out.error().substr(0, c.error.size()), c.error) << c.what;
    }
    // Twice the same page is a plan that does not add up.
    RedactionPlan twice;
    twice.page_count = 2;
    // Both entries name index 0, and one page cannot be replaced by two pictures.
    twice.pages = {{0, {0, 0, 400, 400}, {}, jpeg}, {0, {0, 0, 400, 400}, {}, jpeg}};
    EXPECT_FALSE(burn_redactions(input, twice).has_value());
}

TEST(BurnRedactions, ThePlanIsReadFromThePagesRecord) {
    auto v = json::parse(R"({"pageCount":2,"pages":[{"index":1,"view":[0,0,400,400.5],"boxes":[[1,2,3,4]]}],)"
                         R"("covered":["a b"],"keywords":"k","keepImages":["brevane_img_x"]})");
    ASSERT_TRUE(v.has_value());
    // The pictures come as a list beside the JSON, which itself carries just the index, view and
    // boxes of a page.
    auto plan = RedactionPlan::from_json(*v, {to_bytes("jpeg")});
    ASSERT_TRUE(plan.has_value()) << plan.error();
    ASSERT_EQ(plan->pages.size(), 1u);
    EXPECT_EQ(plan->page_count, 2u);
    EXPECT_EQ(plan->pages[0].index, 1u);
    // A view may have fractions, so 400.5 must come through without rounding.
    EXPECT_EQ(plan->pages[0].view[3], 400.5);
    ASSERT_EQ(plan->pages[0].boxes.size(), 1u);
    // y1 is the fourth number of the box [1,2,3,4].
    EXPECT_EQ(plan->pages[0].boxes[0].y1, 4);
    EXPECT_EQ(to_string(plan->pages[0].jpeg), "jpeg");
    EXPECT_EQ(plan->covered, std::vector<std::string>{"a b"});
    EXPECT_EQ(plan->keywords, "k");
    EXPECT_EQ(plan->keep_images, std::vector<std::string>{"brevane_img_x"});

    // In turn: a view of three numbers, a negative index, a box of one number, no pages although a
    // picture is given, a covered entry that is no text, and no page count.
    for (const char* bad : {R"({"pageCount":1,"pages":[{"index":1,"view":[0,0,1],"boxes":[]}]})",
                            R"({"pageCount":1,"pages":[{"index":-1,"view":[0,0,1,1]}]})",
                            R"({"pageCount":1,"pages":[{"index":0,"view":[0,0,1,1],"boxes":[[1]]}]})",
                            R"({"pageCount":1,"pages":[]})",
                            R"({"pageCount":1,"pages":[{"index":0,"view":[0,0,1,1]}],"covered":[1]})",
                            R"({"pages":[{"index":0,"view":[0,0,1,1]}]})"}) {
        auto w = json::parse(bad);
        // The text has to be valid JSON, so that the refusal below comes from reading the plan and
        // not from the parser.
        ASSERT_TRUE(w.has_value()) << bad;
        EXPECT_FALSE(RedactionPlan::from_json(*w, {to_bytes("jpeg")}).has_value()) << bad;
    }
}

}  // namespace
}  // namespace brevane::pdf

namespace brevane::pdf {
namespace {

using namespace testing;

// Three pages: the second with two marks the editor wrote (one under a later generation),
// one of another program's and one whose name is the bare prefix; sizes and turns as the
// viewer reads them: an inherited box and turn, a crop box, a user unit, a turn of -90.
Bytes written_by_saves(const std::string& third_box = "/MediaBox [0 0 100 50]") {
    return raw_pdf(
        {
            {1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, 0, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 300] /Rotate 90 >>"},
            {3, 0, "<< /Type /Page /Parent 2 0 R >>"},
            {4, 0,
             "<< /Type /Page /Parent 2 0 R /CropBox [10 20 110.5 500] /Rotate 0 /UserUnit 2 /Annots [6 0 R 7 2 R 8 0 R "
             "9 0 R] >>"},
            {5, 0, "<< /Type /Page /Parent 2 0 R " + third_box + " /Rotate -90 >>"},
            {6, 0, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /NM (brevane-a1) >>"},
            {7, 2, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /NM (brevane-b2) >>"},
            {8, 0, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /NM (other-c3) >>"},
            {9, 0, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /NM (brevane-) >>"},
        },
        "1 0 R");
}

TEST(BurnRedactions, TheAnswerSaysWhatTheViewerWouldReadAgain) {
    auto direct = read_written(written_by_saves());
    ASSERT_TRUE(direct.has_value()) << direct.error();
    // Marks are grouped under a page index, here 1. Generation 0 is left out of an id, so object 6
    // is "6R", while object 7 of generation 2 is "7R2". Objects 8 and 9 do not count: one has
    // another prefix, the other nothing after it.
    EXPECT_EQ(direct->marks, (decltype(direct->marks){{1, {"6R", "7R2"}}}));
    // Page 1 inherits 200 by 300 and a quarter turn, which swaps the sides. Page 2 has its crop
    // box cut to the inherited box, then doubled by the user unit: (110.5 - 10) * 2 = 201 and (300
    // - 20) * 2 = 560. Page 3 turns -90, which is 270, so 100 by 50 becomes 50 by 100.
    EXPECT_EQ(direct->pages, (std::vector<PageShape>{{300, 200, 90}, {201, 560, 0}, {50, 100, 270}}));
    // A box the viewer would read its own way: no sizes at all.
    auto odd = read_written(written_by_saves("/MediaBox [0 0 /Big 50]"));
    ASSERT_TRUE(odd.has_value());
    // One unreadable box empties the whole list, including the sizes of the two good pages.
    EXPECT_TRUE(odd->pages.empty());

    // Through the command: page 1 redacted, the marks of page 2 renumbered by the writer.
    auto plan = json::parse(R"({"pageCount":3,"pages":[{"index":0,"view":[0,0,200,300],"boxes":[[0,0,10,10]]}]})");
    ASSERT_TRUE(plan.has_value());
    auto answer = burn_redactions_command(written_by_saves(), {gs_jpeg(10, 10, 0, 0, 0)}, *plan);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->form, shell::Answer::Form::Parts);
    ASSERT_EQ(answer->parts.size(), 1u);
    const Bytes& out = answer->parts[0].bytes;
    // The writer chooses the new object numbers, so the expected ids are read from the written
    // file instead of being fixed here.
    auto now = read_written(out);
    ASSERT_TRUE(now.has_value());
    ASSERT_EQ(now->marks.size(), 1u);
    std::string ids;
    for (const auto& id : now->marks.front().second) ids += "\"" + id + "\",";
    // Drops the comma after the last id. This needs at least one id, and page 2 has two marks.
    ids.pop_back();
    // The $part value 0 points to the first binary part, which holds the PDF. The page sizes equal
    // those read directly above, so burning page 1 changed neither its size nor its turn.
    EXPECT_EQ(answer->json, "{\"data\":{\"$part\":0},\"written\":[[1,[" + ids +
                                "]]],\"pages\":[[300.0,200.0,90],[201.0,560.0,0],[50.0,100.0,270]]}");
    EXPECT_EQ(qpdf_npages(out), 3);

    // The plan names one page, but no picture comes with it, so the command has to refuse.
    auto refused = burn_redactions_command(written_by_saves(), {}, *plan);
    ASSERT_FALSE(refused.has_value());
}

}  // namespace
}  // namespace brevane::pdf

namespace brevane::pdf {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::optional<fs::path> corpus_folder() {
    // A variable that is set but empty counts as not set. A folder named by it is taken without
    // looking, while the one beside the sources must exist.
    if (const char* env = std::getenv("BREVANE_QPDF_CORPUS"); env && *env) return fs::path(env);
    fs::path beside = fs::path(BREVANE_SOURCE_DIR) / ".." / "shared" / "corpus" / "qpdf";
    if (fs::is_directory(beside)) return beside;
    return std::nullopt;
}

// Real documents of every shape: the last page of each readable one burnt in. The writer
// answers or refuses with a text; what it writes holds the same pages, the others as they were.
TEST(BurnRedactionsCorpus, EveryReadableDocumentKeepsItsOtherPages) {
    auto folder = corpus_folder();
    if (!folder) GTEST_SKIP() << "the qpdf corpus is not here (set BREVANE_QPDF_CORPUS)";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(*folder))
        if (e.is_regular_file() && e.file_size() < (4u << 20)) files.push_back(e.path());
    // A directory is listed in no fixed order; sorting makes runs comparable.
    std::sort(files.begin(), files.end());
    const Bytes jpeg = gs_jpeg(8, 8, 0, 0, 0);
    std::size_t burnt = 0, refused = 0;
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto doc = Document::load(bytes);
        if (!doc || doc->loss()) continue;
        std::vector<std::string> before;
        // Reading the content can throw on damaged streams. Such a file is passed over, because
        // there would be nothing to compare the output with.
        try {
            for (auto page : doc->qpdf().getAllPages()) before.push_back(page_content(page));
        } catch (...) {
            continue;
        }
        if (before.empty()) continue;
        RedactionPlan plan;
        plan.page_count = before.size();
        // The view is the same for each file whatever its real page size, so the drawing expected
        // below is one fixed string.
        plan.pages.push_back({before.size() - 1, {0, 0, 612, 792}, {{0, 0, 100, 100}}, jpeg});
        auto out = burn_redactions(bytes, plan);
        // A refusal is an accepted outcome, provided that it says why.
        if (!out) {
            ++refused;
            EXPECT_FALSE(out.error().empty()) << f.filename();
            continue;
        }
        ++burnt;
        auto again = Document::load(*out);
        ASSERT_TRUE(again.has_value()) << f.filename();
        auto pages = again->qpdf().getAllPages();
        ASSERT_EQ(pages.size(), before.size()) << f.filename();
        try {
            // Leaves out the last page, which is the redacted one. Writing i + 1 on the left
            // avoids subtracting from an unsigned size.
            for (std::size_t i = 0; i + 1 < pages.size(); ++i)
                ASSERT_EQ(page_content(pages[i]), before[i]) << f.filename() << " page " << i + 1;
            EXPECT_EQ(page_content(pages.back()), "q 612 0 0 792 0 0 cm /Im0 Do Q") << f.filename();
        } catch (const std::exception& e) {
            // An exception is recorded as a failure of this file, and the loop goes on to the next
            // one.
            ADD_FAILURE() << f.filename() << ": " << e.what();
        }
    }
    // Since refusals pass, a writer that refused everything would otherwise succeed. This lower
    // bound prevents that, and it also fails when the folder holds too few usable files.
    EXPECT_GT(burnt, 300u) << refused << " refused";
}

}  // namespace
}  // namespace brevane::pdf
