// The compression pipeline with the real Ghostscript and qpdf, and the three commands as the
// page calls them.
#include "tests/support/dispatch.hpp"
#include "src/optimize/compress.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <condition_variable>
#include <mutex>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "src/optimize/commands.hpp"
#include "src/optimize/security.hpp"
#include "src/pdf/document.hpp"
#include "src/shell/commands.hpp"
#include "tests/optimize/documents.hpp"

namespace brevane::optimize {
namespace {

using namespace testing;
using pdf::testing::page_texts;
using pdf::testing::qpdf_check;

// A refused option set is recorded as a failure and replaced by the defaults, so the calling test
// goes on instead of reading an error as a value.
CompressionOptions options(const std::string& json_text) {
    auto v = json::parse(json_text);
    EXPECT_TRUE(v.has_value());
    auto o = CompressionOptions::from_json(*v);
    EXPECT_TRUE(o.has_value()) << (o ? "" : o.error());
    return o ? *o : CompressionOptions{};
}

// For runs that must succeed: an error is recorded and an empty result returned. A test that
// expects a failure calls compress directly. The last argument lets a test swap in program paths
// that do not exist.
CompressionResult run(const Bytes& input, const std::string& json_text, const Programs& p = default_programs()) {
    auto r = compress(input, options(json_text), p);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? std::move(*r) : CompressionResult{};
}

// Gives the first entry with this code, or null when no step logged it. The pointer leads into the
// report, so the report has to outlive it, and callers assert that it is not null before reading a
// count or value.
const LogEntry* find_log(const CompressionReport& r, const std::string& code) {
    for (const auto& e : r.log)
        if (e.code == code) return &e;
    return nullptr;
}

// Each image's decoded samples, page by page.
std::vector<std::string> image_samples(const Bytes& pdf_bytes) {
    auto d = pdf::Document::load(pdf_bytes);
    if (!d) throw std::runtime_error(d.error().detail);
    std::vector<std::string> out;
    for (auto& page : QPDFPageDocumentHelper(d->qpdf()).getAllPages()) {
        for (auto& [name, image] : page.getImages()) {
            // Decoding through every filter, lossy ones included, compares pixels and not the way
            // they are stored. A picture shared by two pages is listed once for each page, so
            // merging duplicates does not change the number of samples.
            auto data = QPDFObjectHandle(image).getStreamData(qpdf_dl_all);
            out.emplace_back(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        }
    }
    return out;
}

TEST(CompressionOptionsReading, DefaultsAndFaults) {
    auto o = options("{\"preset\":\"screen\"}");
    EXPECT_EQ(o.preset, "screen");
    EXPECT_FALSE(o.color_dpi.has_value());
    EXPECT_FALSE(o.merge_duplicates);
    EXPECT_FALSE(o.object_streams);
    EXPECT_EQ(o.color_conversion, "keep");
    auto full = options("{\"preset\":\"lossless\",\"color_dpi\":0,\"gray_dpi\":null,\"mono_dpi\":600,"
                        "\"jpeg_quality\":\"\",\"remove_scripts\":true,\"unknown\":1}");
    // Zero is a real setting, distinct from unset: it keeps the resolution as it is. A null, an
    // empty string or an absent key leaves the option unset, and an unknown key is ignored.
    EXPECT_EQ(full.color_dpi, std::optional<std::uint32_t>(0));
    EXPECT_EQ(full.mono_dpi, std::optional<std::uint32_t>(600));
    EXPECT_FALSE(full.jpeg_quality.has_value());
    EXPECT_TRUE(full.remove_scripts);

    // Only the start of each message is compared, so the tail may change freely. The array shows
    // that the top level must be an object, and -1 that a resolution cannot be negative.
    const std::vector<std::pair<std::string, std::string>> faults = {
        {"{\"preset\":\"tiny\"}", "unknown variant `tiny`"},
        {"{\"preset\":\"ebook\",\"color_dpi\":-1}", "invalid value: integer `-1`"},
        {"{\"jpeg_quality\":\"best\"}", "unknown variant `best`"},
        {"{\"flatten_forms\":\"yes\"}", "invalid type: string \"yes\", expected a boolean"},
        {"[]", "invalid type: sequence"},
    };
    for (const auto& [text, start] : faults) {
        auto r = CompressionOptions::from_json(*json::parse(text));
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_TRUE(r.error().starts_with(start)) << r.error();
    }
}

TEST(Compression, LosslessKeepsEveryPixelAndTheText) {
    const Bytes images = image_document(300, 2);
    auto r = run(images, "{\"preset\":\"lossless\",\"object_streams\":true,\"merge_duplicates\":true}");
    EXPECT_LT(r.data.size(), images.size());
    EXPECT_EQ(qpdf_check(r.data).exit_code, 0);
    const auto before = image_samples(images);
    const auto after = image_samples(r.data);
    // The counts must match before the loop below may index both lists.
    ASSERT_EQ(after.size(), before.size());
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both pictures,
    // 270000 bytes each.
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(after[i] == before[i]) << "image " << i;
    ASSERT_NE(find_log(r.report, "merged_duplicates"), nullptr);
    EXPECT_EQ(find_log(r.report, "merged_duplicates")->count, 2u);  // the second page's picture and its content
    ASSERT_NE(find_log(r.report, "object_streams"), nullptr);
    // The lossless preset leaves the resolution alone, so this step must not appear in the log.
    EXPECT_EQ(find_log(r.report, "images_reduced"), nullptr);

    const Bytes text = text_document();
    auto t = run(text, "{\"preset\":\"lossless\",\"object_streams\":true}");
    // Text and interactive features are checked separately from pixels, as packing objects into
    // streams must not drop a field, comment, link or bookmark.
    EXPECT_EQ(page_texts(t.data), page_texts(text));
    EXPECT_EQ(t.report.features_after.form_fields, 1u);
    EXPECT_EQ(t.report.features_after.comments, 1u);
    EXPECT_EQ(t.report.features_after.links, 1u);
    EXPECT_EQ(t.report.features_after.bookmarks, 1u);
}

TEST(Compression, ReportMeasuresClassesAndFeatures) {
    const Bytes images = image_document(200, 1);
    auto r = run(images, "{\"preset\":\"lossless\"}");
    const auto& rep = r.report;
    EXPECT_EQ(rep.original_size, images.size());
    EXPECT_EQ(rep.compressed_size, r.data.size());
    EXPECT_EQ(rep.before.total, images.size());
    EXPECT_EQ(rep.after.total, r.data.size());
    // The picture is stored raw at three bytes a pixel, so its class comes to exactly 120000
    // bytes.
    EXPECT_EQ(rep.before.images, 200u * 200u * 3u);
    EXPECT_GT(rep.before.content, 0u);
    // The six classes must add up to the file size exactly, so no byte is left out or counted
    // twice. A new class has to join this sum.
    EXPECT_EQ(rep.before.images + rep.before.fonts + rep.before.content + rep.before.attachments +
                  rep.before.metadata + rep.before.structure,
              rep.before.total);
    EXPECT_EQ(rep.features_before.pages, 1u);

    // The keys are searched for in the compact text at any depth, and the tagged entry matches
    // only because that form puts no space after the colon.
    auto j = json::write_compact(to_json(rep));
    for (const char* key : {"\"original_size\"", "\"compressed_size\"", "\"before\"", "\"after\"",
                            "\"features_before\"", "\"features_after\"", "\"log\"", "\"tagged\":false",
                            "\"attachments\"", "\"structure\""})
        EXPECT_NE(j.find(key), std::string::npos) << key;
}

TEST(Compression, PresetsResampleThroughGhostscript) {
    const Bytes images = image_document(1200, 1);  // about 141 pixels per inch across the page
    auto screen = run(images, "{\"preset\":\"screen\"}");
    // Going from 141 to 72 pixels per inch leaves about a quarter of the pixels: (72/141)² is
    // roughly 0.26. A result under a tenth therefore also needs the remaining pixels to be
    // compressed.
    EXPECT_LT(screen.data.size(), images.size() / 10);
    ASSERT_NE(find_log(screen.report, "images_reduced"), nullptr);
    EXPECT_EQ(find_log(screen.report, "images_reduced")->value, std::optional<std::string>("72"));
    EXPECT_LT(screen.report.after.images, screen.report.before.images);

    // Both runs share a preset and differ only in JPEG quality. Comparing the image class instead
    // of the whole file keeps other savings out of the result.
    auto low = run(images, "{\"preset\":\"ebook\",\"jpeg_quality\":\"low\"}");
    auto high = run(images, "{\"preset\":\"ebook\",\"jpeg_quality\":\"high\"}");
    EXPECT_LT(low.report.after.images, high.report.after.images);

    // Kept resolution: nothing is reduced.
    auto kept = run(images, "{\"preset\":\"screen\",\"color_dpi\":0}");
    EXPECT_EQ(find_log(kept.report, "images_reduced"), nullptr);

    auto gray = run(images, "{\"preset\":\"ebook\",\"color_conversion\":\"gray\"}");
    ASSERT_NE(find_log(gray.report, "converted_gray"), nullptr);
    // The document holds a single picture, hence a count of one.
    EXPECT_EQ(find_log(gray.report, "converted_gray")->count, 1u);

    // Text stays text through Ghostscript.
    const Bytes text = text_document();
    auto t = run(text, "{\"preset\":\"ebook\"}");
    EXPECT_EQ(page_texts(t.data), page_texts(text));
    // The pages keep their own dictionaries: fields, comments, links and bookmarks survive.
    EXPECT_EQ(t.report.features_after.form_fields, 1u);
    EXPECT_EQ(t.report.features_after.comments, 1u);
    EXPECT_EQ(t.report.features_after.links, 1u);
    EXPECT_EQ(t.report.features_after.bookmarks, 1u);
    EXPECT_EQ(find_log(t.report, "annotations_lost"), nullptr);
    EXPECT_EQ(qpdf_check(t.data).exit_code, 0);
}

// Text near the top of the page, read from the top 80 points only: it is found there only
// when the drawing sits where it did.
std::string top_text(const Bytes& pdf_bytes) {
    auto dir = files::TempDir::create("optimize_test");
    if (!dir) throw std::runtime_error(dir.error());
    const auto in = dir->path() / "in.pdf";
    (void)files::write_atomic(in, std::string(pdf_bytes.begin(), pdf_bytes.end()), {.flush = false});
    // The crop is measured from the top left corner, and at pdftotext's default of 72 dots per
    // inch one pixel is one point. A failed run gives an empty string, which cannot equal the
    // expected line.
    auto r = process::run({"pdftotext", "-x", "0", "-y", "0", "-W", "612", "-H", "80", in.string(), "-"});
    return r && r->success() ? std::string(text::trim(r->out)) : std::string();
}

TEST(Compression, PagesKeepTheirBoxAndRotation) {
    // A picture stored raw makes the rewrite worth keeping.
    std::string pixels;
    // The three channels repeat at different prime lengths, giving 480000 bytes of varied samples.
    // Drawn 100 points wide, 400 pixels make 288 per inch, well above the screen preset's 72, so
    // the picture is due for reduction.
    for (int i = 0; i < 400 * 400; ++i) pixels += std::string{char(i % 251), char(i % 127), char(i % 61)};
    const std::string font = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
    // The first page's box starts at (100, 100) instead of the origin. Its text sits at height
    // 850, 42 points below the top edge at 892 and so inside the strip of 80 points. Were the box
    // taken to start at zero, with a height of 792, the line would fall off the page. The second
    // page covers rotation, and the form field shows whether annotations survive on a shifted
    // page.
    const Bytes shifted = pdf::testing::raw_pdf(
        {{1, 0, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [8 0 R] >> >>"},
         {2, 0, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"},
         {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [100 100 712 892] /Contents 4 0 R /Annots [8 0 R] "
                "/Resources << " + font + " /XObject << /Im0 7 0 R >> >> >>"},
         {8, 0, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (note) /Rect [150 150 300 170] /P 3 0 R >>"},
         {4, 0, pdf::testing::stream_body("", "BT /F1 18 Tf 172 850 Td (Top line) Tj ET q 100 0 0 100 200 200 cm "
                                              "/Im0 Do Q")},
         {5, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Contents 6 0 R /Resources << " +
                    font + " >> >>"},
         {6, 0, pdf::testing::stream_body("", "BT /F1 18 Tf 72 700 Td (Turned page) Tj ET")},
         {7, 0, pdf::testing::stream_body("/Type /XObject /Subtype /Image /Width 400 /Height 400 /ColorSpace "
                                          "/DeviceRGB /BitsPerComponent 8",
                                          pixels)}},
        "1 0 R");
    // Tests the input first, so that a later mismatch points to the compression and not to the
    // document or the helper.
    ASSERT_EQ(top_text(shifted), "Top line");
    auto r = run(shifted, "{\"preset\":\"screen\"}");
    // This entry shows that the rewritten file was used. Had the original been returned, the box
    // and rotation checks below would pass without proving anything.
    ASSERT_NE(find_log(r.report, "images_reduced"), nullptr);
    ASSERT_NE(find_log(r.report, "forms_kept"), nullptr);
    EXPECT_EQ(r.report.features_after.form_fields, 1u);
    // The turn must stay in the page's own rotation entry rather than being baked into the
    // drawing.
    EXPECT_EQ(pdf::testing::pdfinfo_rotations(r.data), (std::vector<int>{0, 90}));
    EXPECT_EQ(page_texts(r.data), (std::vector<std::string>{"Top line", "Turned page"}));
    EXPECT_EQ(top_text(r.data), "Top line");
}

TEST(Compression, StrippingAndFlatteningAreLogged) {
    const Bytes text = text_document();
    auto r = run(text, "{\"preset\":\"lossless\",\"flatten_forms\":true,\"flatten_comments\":true}");
    ASSERT_NE(find_log(r.report, "flattened_forms"), nullptr);
    // The count in the log has to agree with the features, where one field before becomes none
    // after.
    EXPECT_EQ(find_log(r.report, "flattened_forms")->count, 1u);
    ASSERT_NE(find_log(r.report, "flattened_comments"), nullptr);
    EXPECT_EQ(r.report.features_before.form_fields, 1u);
    EXPECT_EQ(r.report.features_after.form_fields, 0u);
    EXPECT_EQ(r.report.features_after.comments, 0u);
    EXPECT_EQ(r.report.features_after.links, 1u);  // links are not comments
    EXPECT_EQ(qpdf_check(r.data).exit_code, 0);
    const auto pages = page_texts(r.data);
    ASSERT_FALSE(pages.empty());
    EXPECT_NE(pages[0].find("name value"), std::string::npos);  // the field's value is page text now

    auto scripts = run(field_actions(), "{\"preset\":\"lossless\",\"remove_scripts\":true}");
    ASSERT_NE(find_log(scripts.report, "removed_scripts"), nullptr);
    // The log and the feature count must name the same three scripts, and none may be left.
    EXPECT_EQ(find_log(scripts.report, "removed_scripts")->count, 3u);
    EXPECT_EQ(scripts.report.features_before.scripts, 3u);
    EXPECT_EQ(scripts.report.features_after.scripts, 0u);

    // Removing attachments keeps the program's own image annotations.
    auto files = run(attachments(true, true, true), "{\"preset\":\"lossless\",\"remove_attachments\":true,"
                                                    "\"remove_metadata\":true}");
    ASSERT_NE(find_log(files.report, "removed_attachments"), nullptr);
    // One attachment is removed and one remains. The counts alone would not tell which was kept,
    // so the file is loaded again and the survivor checked by name.
    EXPECT_EQ(find_log(files.report, "removed_attachments")->count, 1u);
    EXPECT_EQ(files.report.features_after.attachments, 1u);
    auto d = pdf::Document::load(files.data);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(own_image_attachment_names(d->qpdf()), (std::vector<std::string>{"brevane_img_a1"}));
}

TEST(Compression, NeverAnswersMoreThanItWasGiven) {
    // A tiny page that Ghostscript can only make larger.
    const Bytes tiny = pdf::testing::raw_pdf(
        {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
         {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
         {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"}},
        "1 0 R");
    auto r = run(tiny, "{\"preset\":\"screen\"}");
    // The result must be the input byte for byte, not merely a file of equal size.
    EXPECT_TRUE(r.data == tiny);
    EXPECT_EQ(r.report.compressed_size, tiny.size());
    // With the original returned, the log holds this one entry and names no step whose output was
    // not used.
    ASSERT_EQ(r.report.log.size(), 1u);
    EXPECT_EQ(r.report.log[0].code, "kept_original");
}

// Layers, tags, a thumbnail, private application data and an XMP packet beside a picture
// stored raw (so every rewrite is smaller than the input).
Bytes dressed_document() {
    std::string pixels;
    // Gives 270000 raw bytes. Drawn 100 points wide, 300 pixels make 216 per inch, so the screen
    // preset has something to reduce.
    for (int i = 0; i < 300 * 300; ++i) pixels += std::string{char(i % 253), char(i % 129), char(i % 67)};
    const std::string font = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
    // The objects depend on each other by number. Layer L2 points to object 12, which the catalog
    // lists under OFF, so its text starts out hidden. The tagged words carry MCID 0, and the
    // page's StructParents 0 leads through the parent tree to element 13, which points back to the
    // page. Renumbering an object means changing each reference to it, in the page, the catalog
    // and the structure tree alike.
    return pdf::testing::raw_pdf(
        {{1, 0, "<< /Type /Catalog /Pages 2 0 R /Metadata 9 0 R /MarkInfo << /Marked true >> /StructTreeRoot 10 0 R "
                "/OCProperties << /OCGs [11 0 R 12 0 R] /D << /Order [11 0 R 12 0 R] /OFF [12 0 R] >> >> >>"},
         {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
         {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Thumb 8 0 R /StructParents 0 "
                "/PieceInfo << /Editor << /LastModified (D:20240101) /Private (x) >> >> /Resources << " + font +
                    " /XObject << /Im0 7 0 R >> /Properties << /L1 11 0 R /L2 12 0 R >> >> >>"},
         {4, 0, pdf::testing::stream_body("", "/P << /MCID 0 >> BDC BT /F1 18 Tf 72 700 Td (Tagged words) Tj ET EMC "
                                              "/OC /L1 BDC BT /F1 18 Tf 72 650 Td (Shown layer) Tj ET EMC "
                                              "/OC /L2 BDC BT /F1 18 Tf 72 600 Td (Hidden layer) Tj ET EMC "
                                              "q 100 0 0 100 200 200 cm /Im0 Do Q")},
         {7, 0, pdf::testing::stream_body("/Type /XObject /Subtype /Image /Width 300 /Height 300 /ColorSpace "
                                          "/DeviceRGB /BitsPerComponent 8",
                                          pixels)},
         {8, 0, pdf::testing::stream_body("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", "abcd")},
         {9, 0, pdf::testing::stream_body("/Type /Metadata /Subtype /XML", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>")},
         {10, 0, "<< /Type /StructTreeRoot /K 13 0 R /ParentTree << /Nums [0 [13 0 R]] >> >>"},
         {11, 0, "<< /Type /OCG /Name (Shown) >>"},
         {12, 0, "<< /Type /OCG /Name (Hidden) >>"},
         {13, 0, "<< /Type /StructElem /S /P /P 10 0 R /Pg 3 0 R /K 0 >>"}},
        "1 0 R");
}

TEST(Compression, EachStepLogsWhatItDid) {
    const Bytes dressed = dressed_document();
    struct Case {
        std::string options;
        std::vector<std::string> codes;  // in the order the steps run
    };
    // The second case asks for no change to tags, yet tags_lost must appear: the screen rewrite
    // drops them and the report has to say so. In the third, packing into object streams is logged
    // before the arrangement for fast web view.
    const std::vector<Case> cases = {
        {"{\"preset\":\"lossless\",\"remove_metadata\":true,\"remove_thumbnails\":true,\"remove_tags\":true,"
         "\"remove_private_data\":true}",
         {"removed_metadata", "removed_thumbnails", "removed_tags", "removed_private"}},
        {"{\"preset\":\"screen\",\"merge_layers\":true}", {"images_reduced", "merged_layers", "tags_lost"}},
        {"{\"preset\":\"lossless\",\"object_streams\":true,\"fast_web_view\":true}", {"object_streams", "fast_web_view"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        auto r = run(dressed, c.options);
        std::vector<std::string> got;
        for (const auto& e : r.report.log) got.push_back(e.code);
        // The whole list is compared, so an extra, missing or misplaced entry fails as well.
        EXPECT_EQ(got, c.codes);
        EXPECT_EQ(qpdf_check(r.data).exit_code, 0) << qpdf_check(r.data).out;
    }
    EXPECT_TRUE(run(dressed, "{\"preset\":\"lossless\"}").report.features_before.tagged);
    // Layers end at zero even though merge_layers is not set here, because the screen rewrite
    // flattens them anyway.
    auto merged = run(dressed, "{\"preset\":\"screen\"}");
    EXPECT_EQ(merged.report.features_before.layers, 2u);
    EXPECT_EQ(merged.report.features_after.layers, 0u);
    EXPECT_FALSE(merged.report.features_after.tagged);
    // What was visible stays visible, the hidden layer stays hidden.
    const auto texts = page_texts(merged.data);
    ASSERT_EQ(texts.size(), 1u);
    // The hidden text must be absent from the result: once the layers are gone, nothing is left to
    // switch it off.
    EXPECT_NE(texts[0].find("Shown layer"), std::string::npos);
    EXPECT_EQ(texts[0].find("Hidden layer"), std::string::npos);
}

TEST(Compression, PacksInProcessWithoutTheQpdfProgram) {
    Programs p = default_programs();
    // Packing and fast web view must still be done and logged when the qpdf program cannot be
    // started.
    p.qpdf = "/nonexistent/qpdf";
    const Bytes text = text_document();
    auto r = run(text, "{\"preset\":\"lossless\",\"object_streams\":true,\"fast_web_view\":true}", p);
    EXPECT_EQ(qpdf_check(r.data).exit_code, 0);
    EXPECT_NE(find_log(r.report, "object_streams"), nullptr);
    EXPECT_NE(find_log(r.report, "fast_web_view"), nullptr);
    EXPECT_EQ(page_texts(r.data), page_texts(text));

    Programs no_gs = default_programs();
    no_gs.ghostscript = "/nonexistent/gs";
    // Ghostscript has no such fallback. When a preset needs it and it cannot run, the caller gets
    // an error and not the unchanged input.
    auto failed = compress(text, options("{\"preset\":\"screen\"}"), no_gs);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("Failed to run Ghostscript")) << failed.error();
}

// The dispatcher is given the state and the pool, so both are declared before it: members are
// built in this order and destroyed in reverse, and the dispatcher goes first.
struct CommandTable : ::testing::Test {
    shell::AppState state;
    shell::Pool pool{2};
    shell::Dispatcher dispatcher{shell::command_table(), state, pool};

    shell::Outcome call(const std::string& name, const std::string& payload) {
        return brevane::testing::call_command(dispatcher, name, payload);
    }
};

TEST_F(CommandTable, AnswersInTheirForms) {
    const Bytes text = text_document();
    auto c = call("compress_pdf", "{\"data\":\"" + base64::encode(text) + "\",\"options\":{\"preset\":\"lossless\"}}");
    ASSERT_TRUE(c.has_value()) << json::write_compact(c.error());
    auto v = json::parse(c->as_json());
    ASSERT_TRUE(v.has_value());
    auto data = base64::decode(v->find("data")->as_string());
    ASSERT_TRUE(data.has_value());
    // Page text is compared because the returned bytes may differ from the input after a rewrite.
    EXPECT_EQ(page_texts(*data), page_texts(text));
    EXPECT_EQ(v->find("report")->find("original_size")->as_unsigned(), text.size());

    auto s = call("scan_pdf_security", "{\"data\":\"" + base64::encode(document_script()) + "\"}");
    ASSERT_TRUE(s.has_value());
    // A script at document level is enough for the highest rating expected here.
    EXPECT_EQ(json::parse(s->as_json())->find("risk_level")->as_string(), "high");

    auto z = call("sanitize_pdf", "{\"data\":" + shell::bytes_json(document_script()) + "}");
    ASSERT_TRUE(z.has_value());
    // The answer is the array itself, with no object around it, unlike the other two commands.
    EXPECT_TRUE(json::parse(z->as_json())->is_array());

    // The three inputs fail at different points: text that is not base64, valid base64 that holds
    // no PDF, and an array of bytes that is no PDF either.
    const std::vector<std::pair<std::string, std::string>> rejects = {
        {"scan_pdf_security", "{\"data\":\"%%%\"}"},
        {"compress_pdf", "{\"data\":\"" + base64::encode(std::string("no pdf")) + "\",\"options\":{}}"},
        {"sanitize_pdf", "{\"data\":[1,2,3]}"},
    };
    for (const auto& [name, payload] : rejects) {
        auto r = call(name, payload);
        ASSERT_FALSE(r.has_value()) << name;
        // The error must be a plain JSON string, whichever command refused and for whatever
        // reason.
        EXPECT_TRUE(r.error().is_string()) << name;
    }
}

}  // namespace
}  // namespace brevane::optimize
