/*
 * Reports what form a document has and whether it calculates values. The document is loaded, its
 * AcroForm fields are counted, and signs of calculation are looked for from cheap to costly: the
 * calculation order, then the field actions, then the XFA template streams. The first sign found
 * ends the search, so large streams are decoded only when the dictionaries gave no answer.
 * Exceptions from the library come back as an error text.
 */
#include "src/pdf/forms.hpp"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string_view>
#include <vector>

namespace brevane::pdf {

namespace {

// Looks for a text in decoded stream data as it streams past, keeping only a short tail,
// so a huge (or hostile) XFA packet never has to sit in memory whole.
class FindText : public Pipeline {
public:
    // There is no next pipeline, so the decoded data ends here and is not passed on.
    explicit FindText(std::string needle) : Pipeline("find text", nullptr), needle_(std::move(needle)) {}
    void write(unsigned char const* data, size_t len) override {
        if (found_ || len == 0) return;
        tail_.append(reinterpret_cast<const char*>(data), len);
        if (tail_.find(needle_) != std::string::npos) {
            found_ = true;
            tail_.clear();
            return;
        }
        // Keeps one character less than the needle, the longest beginning of a match that can
        // still be open. For "<calculate" that is 9 characters, so a chunk ending in "<calc" and
        // one starting with "ulate" still match. A shorter tail is left whole.
        if (tail_.size() >= needle_.size()) tail_.erase(0, tail_.size() - (needle_.size() - 1));
    }
    void finish() override {}
    bool found() const { return found_; }

private:
    std::string needle_;
    std::string tail_;
    bool found_ = false;
};

bool stream_contains(QPDFObjectHandle stream, const std::string& needle) {
    if (!stream.isStream()) return false;
    FindText finder(needle);
    try {
        stream.pipeStreamData(&finder, 0, qpdf_dl_generalized, true);
    } catch (...) {
        // An undecodable packet tells us nothing either way.
    }
    // A match seen before the decoding failed still counts.
    return finder.found();
}

// The streams worth reading for calculations: the template packet, or the whole XDP
// when the form is one stream.
std::vector<QPDFObjectHandle> template_streams(QPDFObjectHandle xfa) {
    std::vector<QPDFObjectHandle> out;
    if (xfa.isStream()) {
        out.push_back(xfa);
    } else if (xfa.isArray()) {
        const int n = xfa.getArrayNItems();
        // The array alternates names and packets, so the step is 2, and a last name without a
        // packet is passed over. The packet's type is not checked here because stream_contains
        // answers false for anything but a stream.
        for (int i = 0; i + 1 < n; i += 2) {
            QPDFObjectHandle name = xfa.getArrayItem(i);
            if (name.isString() && name.getUTF8Value() == "template") out.push_back(xfa.getArrayItem(i + 1));
        }
    }
    return out;
}

// An /XFA entry counts only when a stream is behind it: the entry itself, or one of the odd array
// positions where packets stand.
bool has_xfa_packets(QPDFObjectHandle xfa) {
    if (xfa.isStream()) return true;
    if (!xfa.isArray()) return false;
    const int n = xfa.getArrayNItems();
    for (int i = 1; i < n; i += 2) {
        if (xfa.getArrayItem(i).isStream()) return true;
    }
    return false;
}

}  // namespace

std::expected<FormLayout, std::string> inspect_forms(Bytes data) {
    auto doc = Document::load(std::move(data));
    if (!doc) return std::unexpected(load_failure_text(doc.error()));
    FormLayout layout;
    try {
        QPDF& q = doc->qpdf();
        QPDFObjectHandle root = q.getRoot();
        QPDFObjectHandle acroform = root.getKey("/AcroForm");
        if (!acroform.isDictionary()) return layout;

        QPDFAcroFormDocumentHelper forms(q);
        const std::vector<QPDFFormFieldObjectHelper> fields = forms.getFormFields();
        layout.acroform_field_count = fields.size();

        QPDFObjectHandle co = acroform.getKey("/CO");
        // A filled calculation order is enough by itself. Otherwise one field with a /C entry in
        // its additional actions decides.
        bool computes = co.isArray() && co.getArrayNItems() > 0;
        for (auto field : fields) {
            if (computes) break;
            QPDFObjectHandle aa = field.getObjectHandle().getKey("/AA");
            computes = aa.isDictionary() && aa.hasKey("/C");
        }

        QPDFObjectHandle xfa = acroform.getKey("/XFA");
        layout.has_xfa = has_xfa_packets(xfa);
        if (layout.has_xfa) {
            QPDFObjectHandle needs_rendering = root.getKey("/NeedsRendering");
            const bool renders_itself = needs_rendering.isBool() && needs_rendering.getBoolValue();
            // Without fields there is no page layout to fall back on either.
            layout.is_dynamic = renders_itself || layout.acroform_field_count == 0;
            for (const auto& stream : template_streams(xfa)) {
                if (computes) break;
                computes = stream_contains(stream, "<calculate");
            }
        }
        layout.computes_values = computes;
    } catch (...) {
        return std::unexpected("Could not read the document's forms: " + describe_current_exception());
    }
    return layout;
}

}  // namespace brevane::pdf
