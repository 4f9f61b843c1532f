// The active-content scan and the sanitiser on documents that carry each kind of content.
#include "src/optimize/security.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>

#include <functional>
#include <map>
#include <set>

#include "src/pdf/document.hpp"
#include "tests/optimize/documents.hpp"

namespace brevane::optimize {
namespace {

using namespace testing;
using pdf::testing::dynamic_xfa;
using pdf::testing::gs_pages;
using pdf::testing::hybrid_xfa;
using pdf::testing::qpdf_check;

// One row describes a document and the exact scan result it must give. The scan test and the
// sanitiser test both walk the same table, so a row added here has to hold for both.
struct ScanCase {
    std::string name;
    // A function and not the bytes, so building the table makes no document. The tests call it
    // inside their loops, after the trace with the row's name is set.
    std::function<Bytes()> make;
    // Compared as a whole map, so an unexpected code fails a row just as a missing one does.
    std::map<std::string, std::string> codes;  // code -> severity
    // Not the same as having no threats: the dynamic XFA row has one low threat and still counts
    // as safe, while the rows with a medium or high one do not.
    bool is_safe;
    // The highest severity among the codes, or "none". A launch (high) beside a link script
    // (medium) gives "high".
    std::string risk_level;
};

// The attachment rows turn one flag at a time from (true, true, false), the one combination that
// reports nothing. Losing the own name, losing the picture content or adding a foreign file each
// brings embedded_files back at medium.
std::vector<ScanCase> scan_cases() {
    return {
        {"plain text", [] { return gs_pages(2); }, {}, true, "none"},
        {"document script", document_script, {{"document_script", "high"}}, false, "high"},
        {"launch and link script", launch_and_link_script, {{"launch", "high"}, {"other_script", "medium"}}, false,
         "high"},
        {"field actions", field_actions,
         {{"form_formatting", "low"}, {"field_script", "medium"}, {"submit_form", "medium"}, {"import_data", "medium"}},
         false, "medium"},
        {"open action and page script", automatic, {{"auto_open", "high"}}, false, "high"},
        {"hybrid XFA", hybrid_xfa, {{"xfa", "low"}, {"xfa_scripts", "medium"}}, false, "medium"},
        {"dynamic XFA", dynamic_xfa, {{"xfa", "low"}}, true, "low"},
        {"attachment without marker", [] { return attachments(false, true, false); }, {{"embedded_files", "medium"}},
         false, "medium"},
        {"own image attachment", [] { return attachments(true, true, false); }, {}, true, "none"},
        {"own name holding no picture", [] { return attachments(true, false, false); }, {{"embedded_files", "medium"}},
         false, "medium"},
        {"foreign file beside own image", [] { return attachments(true, true, true); }, {{"embedded_files", "medium"}},
         false, "medium"},
    };
}

// Reduces a result to what the table states. Counts, places and descriptions are left out because
// the tests look at them separately.
std::map<std::string, std::string> codes_of(const SecurityScanResult& r) {
    std::map<std::string, std::string> out;
    for (const auto& t : r.threats) out[t.code] = t.severity;
    return out;
}

TEST(SecurityScan, ReportsEachKindWithItsSeverity) {
    for (const auto& c : scan_cases()) {
        // All rows run inside one test, so the row's name has to be added to a failure for it to
        // be traceable.
        SCOPED_TRACE(c.name);
        auto r = scan_security(c.make());
        // Stops the whole test on an error, since the lines below dereference the result.
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(codes_of(*r), c.codes);
        EXPECT_EQ(r->is_safe, c.is_safe);
        EXPECT_EQ(r->risk_level, c.risk_level);
        for (const auto& t : r->threats) {
            EXPECT_GT(t.count, 0u) << t.code;
            EXPECT_FALSE(t.location.empty()) << t.code;
            EXPECT_FALSE(t.description.empty()) << t.code;
        }
    }
}

TEST(SecurityScan, CountsPlacesAndNamesTheXfaFormExactly) {
    auto fields = scan_security(field_actions());
    ASSERT_TRUE(fields.has_value());
    // That both codes are present is checked by the field actions row of the table; this loop is
    // about their counts.
    for (const auto& t : fields->threats) {
        if (t.code == "form_formatting") {
            EXPECT_EQ(t.count, 2u);  // keystroke and format of one field
        }
        if (t.code == "field_script") {
            EXPECT_EQ(t.count, 1u);
        }
    }
    auto autos = scan_security(automatic());
    ASSERT_TRUE(autos.has_value());
    // Must come before the indexing below. Two scripts in two places still give a single entry,
    // because findings with the same code are gathered.
    ASSERT_EQ(autos->threats.size(), 1u);
    EXPECT_EQ(autos->threats[0].count, 2u);  // the open action's chained script and the page's
    // The places of a gathered entry are joined in one string, the document's before the page's.
    EXPECT_EQ(autos->threats[0].location, "Document, Page 1");

    auto xfa = scan_security(hybrid_xfa());
    ASSERT_TRUE(xfa.has_value());
    // Collects the display names, which differ from the codes: the code "xfa" is shown as "XFA
    // Form".
    std::set<std::string> types;
    for (const auto& t : xfa->threats) types.insert(t.threat_type);
    EXPECT_TRUE(types.count("XFA Form"));

    // Compared as text, so the key names, their order and the wording of the summary, with its
    // singular "1 kind", are all part of the contract.
    auto json_text = json::write_compact(to_json(*scan_security(dynamic_xfa())));
    EXPECT_EQ(json_text,
              "{\"is_safe\":true,\"risk_level\":\"low\",\"threats\":[{\"code\":\"xfa\",\"threat_type\":\"XFA Form\","
              "\"severity\":\"low\",\"description\":\"The document holds an XFA form\",\"location\":\"Form\","
              "\"count\":1}],\"summary\":\"Found 1 kind of active content (1 in all); risk level low.\"}");
}

// Set equality works both ways: a kind added to the table or dropped from it fails until this list
// follows. It also covers unchecked and encrypted_files, for which scan_cases() has no row.
TEST(SecurityScan, SeverityTableIsComplete) {
    const std::set<std::string> expected = {"document_script", "launch",      "field_script", "submit_form", "unchecked",
                                            "import_data",     "embedded_files", "encrypted_files", "xfa_scripts", "other_script",
                                            "form_formatting", "xfa",         "auto_open"};
    std::set<std::string> got;
    for (const auto& k : threat_kinds()) {
        got.insert(std::string(k.code));
        EXPECT_TRUE(k.severity == "high" || k.severity == "medium" || k.severity == "low");
    }
    EXPECT_EQ(got, expected);
}

TEST(SecurityScan, RejectsWhatIsNoPdf) {
    auto r = scan_security(pdf::testing::to_bytes("not a pdf at all"));
    ASSERT_FALSE(r.has_value());
    // Fixes the prefix and leaves the rest of the message open.
    EXPECT_TRUE(r.error().starts_with("Failed to load PDF: ")) << r.error();
}

// The codes that may not turn up in a scan after sanitising. Attachments are not among them, since
// they are meant to stay and are compared before and after instead.
const std::set<std::string> kActive = {"document_script", "auto_open",    "launch", "field_script", "other_script",
                                       "form_formatting", "xfa_scripts", "xfa"};

struct Loaded {
    pdf::Document doc;
};

// Throws on a failed load because a gtest ASSERT cannot be used in a function that returns a
// value. The test then fails with the loader's own detail.
Loaded load(const Bytes& b) {
    auto d = pdf::Document::load(b);
    if (!d) throw std::runtime_error(d.error().detail);
    return {std::move(*d)};
}

TEST(Sanitize, LeavesNoScriptOrLaunchAndKeepsDestinationsAndFields) {
    for (const auto& c : scan_cases()) {
        SCOPED_TRACE(c.name);
        const Bytes input = c.make();
        auto out = sanitize(input);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(qpdf_check(*out).exit_code, 0) << qpdf_check(*out).out;
        // The sanitiser is measured with the scanner itself, so both must agree on what counts as
        // active.
        auto after = scan_security(*out);
        ASSERT_TRUE(after.has_value());
        for (const auto& t : after->threats) EXPECT_FALSE(kActive.count(t.code)) << t.code;
        // Fields, pages and the attachments stay.
        auto before_doc = load(input);
        auto after_doc = load(*out);
        EXPECT_EQ(after_doc.doc.qpdf().getAllPages().size(), before_doc.doc.qpdf().getAllPages().size());
        EXPECT_EQ(QPDFAcroFormDocumentHelper(after_doc.doc.qpdf()).getFormFields().size(),
                  QPDFAcroFormDocumentHelper(before_doc.doc.qpdf()).getFormFields().size());
        // Each side is 0 or 1, so this compares whether the code is reported, not how many files
        // there are. The own image row gives 0 on both sides.
        EXPECT_EQ(codes_of(*after).count("embedded_files"), codes_of(*scan_security(input)).count("embedded_files"));
    }
}

TEST(Sanitize, KeepsNamedDestinationsLinksAndOrdinaryActions) {
    auto out = sanitize(document_script());
    ASSERT_TRUE(out.has_value());
    auto d = load(*out);
    QPDFObjectHandle root = d.doc.qpdf().getRoot();
    // The dictionary holds the destinations as well as the scripts, so taking out /JavaScript must
    // not take /Names along.
    ASSERT_TRUE(root.getKey("/Names").isDictionary());
    EXPECT_FALSE(root.getKey("/Names").hasKey("/JavaScript"));
    QPDFObjectHandle dests = root.getKey("/Names").getKey("/Dests");
    ASSERT_TRUE(dests.isDictionary());
    // A name tree's array alternates key and value, so item 0 is the first key. The outline below
    // refers to it by that name and would lead nowhere if it were gone.
    EXPECT_EQ(dests.getKey("/Names").getArrayItem(0).getUTF8Value(), "chapter2");
    EXPECT_EQ(root.getKey("/Outlines").getKey("/First").getKey("/Dest").getUTF8Value(), "chapter2");
    EXPECT_EQ(pdf::testing::page_texts(*out), (std::vector<std::string>{"First page", "Second page"}));

    // The URI link stays; the launch and the script go, and so does the script's stream.
    auto links = sanitize(launch_and_link_script());
    ASSERT_TRUE(links.has_value());
    const std::string text = pdf::testing::to_string(*links);
    auto l = load(*links);
    QPDFObjectHandle annots = QPDFObjectHandle(l.doc.qpdf().getAllPages()[0]).getKey("/Annots");
    // Three annotations must remain: the sanitiser takes the action off an annotation and leaves
    // the annotation in place.
    ASSERT_EQ(annots.getArrayNItems(), 3);
    EXPECT_FALSE(annots.getArrayItem(0).hasKey("/A"));
    EXPECT_FALSE(annots.getArrayItem(1).hasKey("/A"));
    EXPECT_EQ(annots.getArrayItem(2).getKey("/A").getKey("/S").getName(), "/URI");
    for (auto& o : l.doc.qpdf().getAllObjects()) {
        if (o.isStream()) {
            // Decoded first, because a compressed stream would hide the word from a plain text
            // search.
            auto data = o.getStreamData(qpdf_dl_generalized);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()).find("print"),
                      std::string::npos);
        }
    }

    // An open action that only goes to a page loses its chained script; the page's own script goes.
    auto autos = sanitize(automatic());
    ASSERT_TRUE(autos.has_value());
    auto a = load(*autos);
    // The entry as a whole must be gone, not just the script chained to it.
    EXPECT_FALSE(a.doc.qpdf().getRoot().hasKey("/OpenAction"));
    EXPECT_FALSE(QPDFObjectHandle(a.doc.qpdf().getAllPages()[0]).hasKey("/AA"));
}

TEST(Sanitize, HybridFormKeepsAFillableAcroForm) {
    auto out = sanitize(hybrid_xfa());
    ASSERT_TRUE(out.has_value());
    auto d = load(*out);
    QPDFObjectHandle af = d.doc.qpdf().getRoot().getKey("/AcroForm");
    ASSERT_TRUE(af.isDictionary());
    // Viewers that find /XFA may prefer it to the ordinary fields, so it has to go for the
    // /AcroForm to be what is shown and filled.
    EXPECT_FALSE(af.hasKey("/XFA"));
    QPDFAcroFormDocumentHelper helper(d.doc.qpdf());
    auto fields = helper.getFormFields();
    ASSERT_EQ(fields.size(), 2u);
    fields[0].setV("42");  // still fillable through the ordinary form
    EXPECT_EQ(fields[0].getValueAsString(), "42");

    auto dynamic = sanitize(dynamic_xfa());
    ASSERT_TRUE(dynamic.has_value());
    auto dd = load(*dynamic);
    // This catalog flag asks a viewer to build the pages from the XFA form, which makes no sense
    // once that form is removed.
    EXPECT_FALSE(dd.doc.qpdf().getRoot().hasKey("/NeedsRendering"));
}

TEST(Sanitize, RejectsWhatIsNoPdf) {
    // Has a valid header and nothing behind it, so a check of the first bytes alone would let it
    // through.
    auto r = sanitize(pdf::testing::to_bytes("%PDF-1.7 nothing more"));
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace brevane::optimize
