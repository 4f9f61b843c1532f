/*
 * Shrinks a PDF in stages and reports what each stage did. compress() loads and measures the
 * document, applies the requested flattening and removals to it, and sends it through Ghostscript
 * only when pixels, colour or layers call for it. The new drawing is grafted back onto the
 * original pages, and the file structure is then packed. One QPDF object carries the changes
 * through the editing and grafting stages, while byte copies taken between stages let a rewrite
 * that does not pay be dropped. The same measuring functions run at the start and the end, so both
 * halves of the report compare.
 */
#include "src/optimize/compress.hpp"

#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <array>
#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "src/external/lookup.hpp"
#include "src/optimize/security.hpp"
#include "src/pdf/document.hpp"
#include "src/shell/diagnostics.hpp"

namespace brevane::optimize {

namespace {

// Resolutions used for an image class when the options give none of their own.
struct Preset {
    std::string_view name;
    std::uint32_t color, gray, mono;  // pixels per inch; 0 for none
};
// The names other than lossless are also passed to Ghostscript as its PDFSETTINGS value, so they
// must stay names it knows. The lossless row has to remain first, because preset_of() falls back
// to index 0.
constexpr std::array<Preset, 5> kPresets = {{
    {"lossless", 0, 0, 0},
    {"screen", 72, 72, 300},
    {"ebook", 150, 150, 300},
    {"printer", 300, 300, 1200},
    {"prepress", 300, 300, 1200},
}};

// An unknown name gets the lossless row, whose zero resolutions leave downsampling off.
const Preset& preset_of(std::string_view name) {
    for (const auto& p : kPresets)
        if (p.name == name) return p;
    return kPresets[0];
}

// Gives the name with its leading slash, or an empty string for any other kind of object, so
// callers can compare with "/Image" without testing the type first.
std::string name_of(QPDFObjectHandle o) { return o.isName() ? o.getName() : std::string(); }

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The list is more than a report: compress() looks at whether it is empty to choose between the
// bytes as given and the saved rewrite, and cuts it back when it drops Ghostscript's work.
void log(std::vector<LogEntry>& l, std::string code, std::size_t count, std::optional<std::string> value = {}) {
    l.push_back({std::move(code), count, std::move(value)});
}

// Every dictionary held directly inside an object (the object's own, a stream's dictionary,
// and the direct dictionaries and arrays below them), for sweeping a key out of a document.
void each_dictionary(QPDFObjectHandle o, const std::function<void(QPDFObjectHandle)>& f, int depth = 0) {
    // Bounds the recursion on deeply nested input; whatever lies below level 64 is not visited.
    if (depth > 64) return;
    if (o.isStream()) o = o.getDict();
    if (o.isArray()) {
        for (int i = 0; i < o.getArrayNItems(); ++i) {
            QPDFObjectHandle item = o.getArrayItem(i);
            // An indirect item is an object of its own, which the callers reach through
            // getAllObjects(). Following it here would visit it repeatedly and could run in
            // circles, for example from a page to its parent and back.
            if (!item.isIndirect()) each_dictionary(item, f, depth + 1);
        }
        return;
    }
    if (!o.isDictionary()) return;
    // The callback runs before the keys are listed, so a value it removes is not descended into.
    f(o);
    for (const auto& key : o.getKeys()) {
        QPDFObjectHandle v = o.getKey(key);
        if (!v.isIndirect() && (v.isDictionary() || v.isArray())) each_dictionary(v, f, depth + 1);
    }
}

// Counts the dictionaries that lost the key. If a removed value itself held the same key deeper
// down, that inner one goes with it and is not counted: a /PieceInfo nested inside another gives
// 1.
std::size_t sweep_key(QPDF& q, const std::string& key) {
    std::size_t n = 0;
    for (auto& o : q.getAllObjects()) {
        each_dictionary(o, [&](QPDFObjectHandle d) {
            if (d.hasKey(key)) {
                d.removeKey(key);
                ++n;
            }
        });
    }
    return n;
}

// Size of the stream as stored, before any decoding. The declared /Length is preferred because it
// spares reading the data; a missing or negative one falls back to the raw data, and a stream that
// cannot be read counts as 0.
std::size_t stream_length(QPDFObjectHandle s) {
    QPDFObjectHandle len = s.getDict().getKey("/Length");
    if (len.isInteger() && len.getIntValue() >= 0) return static_cast<std::size_t>(len.getIntValue());
    try {
        return s.getRawStreamData()->getSize();
    } catch (...) {
        return 0;
    }
}

// Follows siblings in a loop and children by recursion: two top-level entries, the first with
// three children, give 5. Damaged outlines may link back to themselves, so an indirect item met
// again ends its chain.
std::size_t count_outline(QPDFObjectHandle first) {
    std::size_t n = 0;
    std::set<QPDFObjGen> seen;
    std::function<void(QPDFObjectHandle, int)> walk = [&](QPDFObjectHandle item, int depth) {
        // Direct items have no object number to remember in seen, so for them the guard counter
        // and the depth limit are what end the walk.
        for (int guard = 0; item.isDictionary() && guard < 100000 && depth < 64; ++guard) {
            if (item.isIndirect() && !seen.insert(item.getObjGen()).second) return;
            ++n;
            walk(item.getKey("/First"), depth + 1);
            item = item.getKey("/Next");
        }
    };
    walk(first, 0);
    return n;
}

// --- flattening

struct Flattened {
    // The first two count annotations taken off their pages, including hidden ones that left no
    // drawing. The third counts annotations that were asked for but kept, since they had no
    // appearance stream to draw.
    std::size_t forms = 0, comments = 0, no_appearance = 0;
};

// Works by exclusion, so an annotation with any other subtype, or with none, counts as a comment.
// A /FileAttachment annotation is therefore a comment here as well as an attachment in
// count_features().
bool is_comment(const std::string& subtype) {
    return subtype != "/Widget" && subtype != "/Link" && subtype != "/Popup";
}

// Turns annotations into page content: each appearance stream is registered as an XObject of the
// page, content that draws it is collected, and the annotation is left out of the rebuilt /Annots
// array. Fields whose widgets were flattened are removed from the form once the pages are done.
Flattened flatten(QPDF& q, bool forms, bool comments) {
    Flattened counts;
    QPDFAcroFormDocumentHelper acroform(q);
    // A form may ask the viewer to build its field appearances. They have to exist before the
    // loop, which can only flatten what already has an appearance stream.
    if (forms && acroform.hasAcroForm()) acroform.generateAppearancesIfNeeded();
    std::set<QPDFObjGen> flattened_fields;
    for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
        QPDFObjectHandle pobj = page.getObjectHandle();
        QPDFObjectHandle annots = pobj.getKey("/Annots");
        if (!annots.isArray()) continue;
        // The rotation may be inherited from the page tree. It is needed further down to place
        // annotations flagged not to rotate with the page.
        QPDFObjectHandle rotate_obj = page.getAttribute("/Rotate", false);
        const int rotate = rotate_obj.isInteger() ? static_cast<int>(rotate_obj.getIntValue()) : 0;
        // With true, qpdf gives the page its own copy of an inherited or indirect resources
        // dictionary. Without that, names added for this page would also appear on other pages
        // using the same dictionary.
        QPDFObjectHandle resources = page.getAttribute("/Resources", true);
        if (!resources.isDictionary()) {
            resources = QPDFObjectHandle::newDictionary();
            pobj.replaceKey("/Resources", resources);
        }
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        if (!xobjects.isDictionary()) {
            xobjects = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/XObject", xobjects);
        } else if (xobjects.isIndirect()) {
            // The copy of the resources is shallow, so an indirect /XObject dictionary can still
            // be shared with other pages and needs its own copy before names are added.
            xobjects = xobjects.shallowCopy();
            resources.replaceKey("/XObject", xobjects);
        }
        // Passed by reference to getUniqueResourceName(), which moves it past names already in
        // use, so each search goes on from the last one. With /Fxo0 taken, the next appearance
        // becomes /Fxo1.
        int next = 0;
        std::string content;
        QPDFObjectHandle kept = QPDFObjectHandle::newArray();
        bool changed = false;
        for (int i = 0; i < annots.getArrayNItems(); ++i) {
            QPDFObjectHandle a = annots.getArrayItem(i);
            const std::string subtype = a.isDictionary() ? name_of(a.getKey("/Subtype")) : "";
            const bool widget = subtype == "/Widget";
            if (comments && subtype == "/Popup") {
                changed = true;  // a popup only shows a comment that is now page content
                continue;
            }
            // Whatever was not asked for passes through unchanged, as do entries that are not
            // dictionaries. With forms alone a /Text note is kept, with comments alone a /Widget
            // is kept, and a /Link is kept in either case.
            if (!a.isDictionary() || !((widget && forms) || (!widget && comments && is_comment(subtype)))) {
                kept.appendItem(a);
                continue;
            }
            QPDFAnnotationObjectHelper helper(a);
            // The normal appearance; where it has several states, as for a checkbox, the
            // annotation's /AS entry picks the one to draw.
            QPDFObjectHandle as = helper.getAppearanceStream("/N");
            if (!as.isStream()) {
                ++counts.no_appearance;
                kept.appendItem(a);
                continue;
            }
            const std::string name = resources.getUniqueResourceName("/Fxo", next);
            const std::string piece =
                helper.getPageContentForAppearance(name, rotate, 0, an_invisible | an_hidden);
            // The piece is empty for an annotation flagged hidden or invisible. Nothing is drawn
            // then, but the annotation is still dropped and counted, since keeping it would leave
            // a live field or comment behind.
            if (!piece.empty()) {
                xobjects.replaceKey(name, as);
                content += piece;
            }
            changed = true;
            if (widget) {
                ++counts.forms;
                // The set is keyed by field, not by widget, so a field shown in several places is
                // entered once. Only an indirect widget is followed to its field.
                if (a.isIndirect()) {
                    QPDFFormFieldObjectHelper field = acroform.getFieldForAnnotation(helper);
                    flattened_fields.insert(field.getObjectHandle().getObjGen());
                }
            } else {
                ++counts.comments;
            }
        }
        if (!changed) continue;
        // An empty array is not written back; the key goes instead.
        if (kept.getArrayNItems() == 0) pobj.removeKey("/Annots");
        else pobj.replaceKey("/Annots", kept);
        if (!content.empty()) {
            // The old content is enclosed in q and Q because it may end with a changed matrix,
            // clip or colour, which would otherwise act on the appearances drawn after it. The
            // first call prepends its stream, the second appends.
            page.addPageContents(QPDFObjectHandle::newStream(&q, "q\n"), true);
            page.addPageContents(QPDFObjectHandle::newStream(&q, "\nQ\n" + content), false);
        }
    }
    // Fields are removed only after the page loop, since looking up the field of a later widget
    // still needs the form's field tree.
    if (!flattened_fields.empty()) {
        acroform.removeFormFields(flattened_fields);
        QPDFObjectHandle af = q.getRoot().getKey("/AcroForm");
        QPDFObjectHandle fields = af.isDictionary() ? af.getKey("/Fields") : QPDFObjectHandle::newNull();
        // When no field is left, the whole form entry goes, so that readers do not see an empty
        // form.
        if (!fields.isArray() || fields.getArrayNItems() == 0) q.getRoot().removeKey("/AcroForm");
    }
    return counts;
}

// --- stripping

std::size_t remove_metadata(QPDF& q) {
    // Removes /Metadata from every object first and then empties the information dictionary. The
    // result adds both: two /Metadata entries plus a title and an author give 4.
    std::size_t n = sweep_key(q, "/Metadata");
    QPDFObjectHandle info = q.getTrailer().getKey("/Info");
    if (info.isDictionary()) {
        // Keywords carrying the annotation model are the user's annotations, not metadata.
        const bool own = !own_image_attachment_names(q).empty() ||
                         (info.getKey("/Keywords").isString() &&
                          info.getKey("/Keywords").getUTF8Value().find("Brevane_Annotations") != std::string::npos);
        // getKeys() returns a set of its own, so removing entries during the loop does not disturb
        // it.
        for (const auto& key : info.getKeys()) {
            if (own && key == "/Keywords") continue;
            info.removeKey(key);
            ++n;
        }
    }
    return n;
}

// Dropping the reference is enough: QPDFWriter writes only what it can reach, so an image used
// nowhere else disappears with the next save.
std::size_t remove_thumbnails(QPDF& q) {
    std::size_t n = 0;
    for (QPDFObjectHandle page : q.getAllPages()) {
        if (page.hasKey("/Thumb")) {
            page.removeKey("/Thumb");
            ++n;
        }
    }
    return n;
}

// Attachments are found in three places: the name tree of embedded files, the document's /AF list
// and the pages' /FileAttachment annotations. The name tree comes first because it fills gone,
// which decides what leaves /AF.
std::size_t remove_attachments(QPDF& q) {
    std::size_t n = 0;
    const auto own_names = own_image_attachment_names(q);
    const std::set<std::string> own(own_names.begin(), own_names.end());
    std::set<QPDFObjGen> gone;
    QPDFObjectHandle root = q.getRoot();
    QPDFObjectHandle names = root.getKey("/Names");
    if (names.isDictionary() && names.getKey("/EmbeddedFiles").isDictionary()) {
        QPDFNameTreeObjectHelper tree(names.getKey("/EmbeddedFiles"), q);
        // Names are gathered first and removed afterwards, since removing entries while the
        // iterator walks the tree would change it underfoot.
        std::vector<std::string> doomed;
        for (auto& [name, spec] : tree) {
            if (own.count(name)) continue;  // the program's own image annotations stay
            doomed.push_back(name);
            if (spec.isIndirect()) gone.insert(spec.getObjGen());
        }
        for (const auto& name : doomed) tree.remove(name);
        n += doomed.size();
        // The tree itself goes only when it holds none of the program's own images; otherwise it
        // stays with those entries in it.
        if (own.empty() && doomed.size() > 0) names.removeKey("/EmbeddedFiles");
    }
    QPDFObjectHandle af = root.getKey("/AF");
    if (af.isArray()) {
        // Runs backwards because erasing an item shifts the later ones down; a forward loop would
        // skip the item after each erased one. The annotation loop below does the same.
        for (int i = af.getArrayNItems() - 1; i >= 0; --i) {
            QPDFObjectHandle s = af.getArrayItem(i);
            // Only references to file specifications removed above are dropped, so an entry for
            // one of the program's own attachments stays.
            if (s.isIndirect() && gone.count(s.getObjGen())) af.eraseItem(i);
        }
        if (af.getArrayNItems() == 0) root.removeKey("/AF");
    }
    for (QPDFObjectHandle page : q.getAllPages()) {
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray()) continue;
        for (int i = annots.getArrayNItems() - 1; i >= 0; --i) {
            QPDFObjectHandle a = annots.getArrayItem(i);
            if (a.isDictionary() && name_of(a.getKey("/Subtype")) == "/FileAttachment") {
                annots.eraseItem(i);
                ++n;
            }
        }
    }
    return n;
}

// Removes the structure tree together with the numbers by which pages and objects refer to it, as
// these mean nothing without the tree. The result is 1 or 0 for the whole document, not a count of
// keys.
std::size_t remove_tags(QPDF& q) {
    QPDFObjectHandle root = q.getRoot();
    const bool had = root.hasKey("/StructTreeRoot");
    root.removeKey("/StructTreeRoot");
    root.removeKey("/MarkInfo");
    sweep_key(q, "/StructParents");
    sweep_key(q, "/StructParent");
    return had ? 1 : 0;
}

// --- duplicate streams

std::string stream_key(QPDFObjectHandle s) {
    // Builds the text by which two streams are judged equal: the dictionary followed by the stored
    // data. The copy keeps the live stream's /Length in place. /Length is left out because one
    // stream may hold it as a number and its twin as a reference.
    QPDFObjectHandle dict = s.getDict().shallowCopy();
    dict.removeKey("/Length");
    // References are written as object numbers. Two images with equal data but masks in objects 12
    // and 13 therefore get different keys and stay apart, although the masks themselves can be
    // merged.
    std::string key = dict.unparse();
    key.push_back('\0');
    auto raw = s.getRawStreamData();
    key.append(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    return key;
}

// Replaces references to duplicates by the copy that stays, throughout one object's direct
// contents. Other indirect values are left alone, because merge_duplicates() calls this for each
// of them in turn.
void redirect(QPDFObjectHandle o, const std::map<QPDFObjGen, QPDFObjectHandle>& to, int depth = 0) {
    if (depth > 64) return;
    if (o.isStream()) o = o.getDict();
    auto target = [&](QPDFObjectHandle v) -> const QPDFObjectHandle* {
        if (!v.isIndirect()) return nullptr;
        auto it = to.find(v.getObjGen());
        return it == to.end() ? nullptr : &it->second;
    };
    if (o.isArray()) {
        for (int i = 0; i < o.getArrayNItems(); ++i) {
            QPDFObjectHandle v = o.getArrayItem(i);
            if (auto t = target(v)) o.setArrayItem(i, *t);
            else if (!v.isIndirect()) redirect(v, to, depth + 1);
        }
    } else if (o.isDictionary()) {
        for (const auto& key : o.getKeys()) {
            QPDFObjectHandle v = o.getKey(key);
            if (auto t = target(v)) o.replaceKey(key, *t);
            else if (!v.isIndirect()) redirect(v, to, depth + 1);
        }
    }
}

// Keeps the first of each group of equal streams and points every reference at it. Streams are
// grouped by hash and then compared in full, so a hash collision cannot merge different data. The
// stream that stays is not itself a key of the map, so no replacement leads on to another.
std::size_t merge_duplicates(QPDF& q) {
    std::map<std::size_t, std::vector<std::pair<std::string, QPDFObjectHandle>>> by_hash;
    std::map<QPDFObjGen, QPDFObjectHandle> to;
    auto all = q.getAllObjects();
    for (auto& o : all) {
        if (!o.isStream()) continue;
        const std::string t = name_of(o.getDict().getKey("/Type"));
        // Object and cross-reference streams belong to the file's container format, not to its
        // content, so they are no candidates; metadata streams are passed over too.
        if (t == "/ObjStm" || t == "/XRef" || t == "/Metadata") continue;
        std::string key;
        try {
            key = stream_key(o);
        } catch (...) {
            // A stream whose data cannot be read cannot be compared, so it stays as it is.
            continue;
        }
        auto& bucket = by_hash[std::hash<std::string>{}(key)];
        bool merged = false;
        for (auto& [k, first] : bucket) {
            if (k == key) {
                to.emplace(o.getObjGen(), first);
                merged = true;
                break;
            }
        }
        if (!merged) bucket.emplace_back(std::move(key), o);
    }
    if (to.empty()) return 0;
    // The duplicates themselves need no update: once nothing refers to them they are not written.
    // The trailer is not among the document's objects and gets its own call.
    for (auto& o : all)
        if (!to.count(o.getObjGen())) redirect(o, to);
    redirect(q.getTrailer(), to);
    return to.size();
}

// --- images, for the report

struct ImageSize {
    // Missing dimensions stay 0. The wide type matters because compress() multiplies the two:
    // 70000 by 70000 pixels is 4.9 billion, more than 32 bits hold.
    long long width = 0, height = 0;
    bool gray = false;
};

// Each page's images in the order they are first met in its resources.
std::vector<std::vector<ImageSize>> page_images(QPDF& q) {
    std::vector<std::vector<ImageSize>> out;
    for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
        std::vector<ImageSize> list;
        for (auto& [name, image] : page.getImages()) {
            QPDFObjectHandle d = image.getDict();
            ImageSize s;
            if (d.getKey("/Width").isInteger()) s.width = d.getKey("/Width").getIntValue();
            if (d.getKey("/Height").isInteger()) s.height = d.getKey("/Height").getIntValue();
            // Apart from masks, only the plain /DeviceGray name is recognised. A colour space
            // given as an array, such as an indexed or ICC-based one, is not taken for grey.
            s.gray = name_of(d.getKey("/ColorSpace")) == "/DeviceGray" || d.getKey("/ImageMask").isBool();
            list.push_back(s);
        }
        out.push_back(std::move(list));
    }
    return out;
}

// --- external programs

std::string gs_output_argument(const std::string& path) {
    // Ghostscript reads "%d" in an output name as a page-number template.
    std::string out = "-sOutputFile=";
    // Every percent sign is doubled, so a folder called 50%done is passed as 50%%done and read
    // back as the literal name.
    for (char c : path) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

// Program output can hold bytes that are not UTF-8, so it is converted before it goes into an
// error message.
std::string trimmed(const std::string& s) { return std::string(text::trim(text::lossy_utf8(s))); }

// Runs Ghostscript over a temporary copy of the input and returns the rewritten file. used
// receives the resolution applied to colour, grey and mono images in that order, with 0 for no
// downsampling. Each failure here is an error for the caller, unlike in structure(), which has a
// second way to do its work.
std::expected<Bytes, std::string> ghostscript(const Bytes& input, const CompressionOptions& o, const Programs& programs,
                                              std::array<std::uint32_t, 3>& used) {
    auto work = files::TempDir::create("compress");
    if (!work) return std::unexpected("Failed to create a temporary folder: " + work.error());
    const auto in = work->path() / "input.pdf";
    const auto out = work->path() / "output.pdf";
    if (auto w = files::write_atomic(in, as_text(input), {.private_file = true, .flush = false}); !w)
        return std::unexpected("Failed to write temp file: " + w.error());
    const bool lossless = o.preset == "lossless";
    const Preset& preset = preset_of(o.preset);
    // Only the pages' drawing is taken from Ghostscript (see graft_pages): annotations are neither
    // drawn nor copied, pages keep their rotation, attachments are left behind.
    std::vector<std::string> argv = {programs.ghostscript,     "-dSAFER",          "-dBATCH",
                                     "-dNOPAUSE",              "-dQUIET",          "-sDEVICE=pdfwrite",
                                     "-dPreserveAnnots=false", "-dShowAnnots=false", "-dAutoRotatePages=/None",
                                     "-dPreserveEmbeddedFiles=false"};
    if (!lossless) argv.push_back("-dPDFSETTINGS=/" + o.preset);
    const std::array<std::pair<const char*, std::optional<std::uint32_t>>, 3> classes = {{
        {"Color", o.color_dpi},
        {"Gray", o.gray_dpi},
        {"Mono", o.mono_dpi},
    }};
    const std::array<std::uint32_t, 3> defaults = {preset.color, preset.gray, preset.mono};
    for (std::size_t i = 0; i < classes.size(); ++i) {
        // An option given by the user wins over the preset, including an explicit 0, which turns
        // downsampling off; lossless ignores both. The ebook preset with gray_dpi 100 gives 150,
        // 100 and 300.
        const std::uint32_t dpi = lossless ? 0 : classes[i].second.value_or(defaults[i]);
        used[i] = dpi;
        const std::string c = classes[i].first;
        if (dpi == 0) {
            argv.push_back("-dDownsample" + c + "Images=false");
        } else {
            argv.push_back("-dDownsample" + c + "Images=true");
            argv.push_back("-d" + c + "ImageResolution=" + std::to_string(dpi));
        }
    }
    if (lossless) {
        // Only colour conversion or layer merging brought us here: pixels are re-encoded losslessly.
        for (const char* c : {"Color", "Gray"}) {
            // The automatic choice must be off, or Ghostscript would pick the filter per image
            // itself, which may be JPEG.
            argv.push_back(std::string("-dAutoFilter") + c + "Images=false");
            argv.push_back(std::string("-d") + c + "ImageFilter=/FlateEncode");
        }
    }
    if (o.color_conversion == "gray") {
        argv.push_back("-sColorConversionStrategy=Gray");
        argv.push_back("-dProcessColorModel=/DeviceGray");
    }
    std::optional<std::string> quality_ps;
    if (!lossless && o.jpeg_quality) {
        // A smaller QFactor means finer quantisation, so better quality and larger images. Any
        // value other than high or medium is treated as low.
        const std::string q = *o.jpeg_quality == "high" ? "0.15" : *o.jpeg_quality == "medium" ? "0.4" : "0.76";
        // Ghostscript can copy existing JPEG data through untouched; the chosen quality would then
        // have no effect on those images.
        argv.push_back("-dPassThroughJPEGImages=false");
        for (const char* c : {"Color", "Gray"}) {
            argv.push_back(std::string("-dAutoFilter") + c + "Images=false");
            argv.push_back(std::string("-d") + c + "ImageFilter=/DCTEncode");
        }
        const std::string dict = "<< /QFactor " + q + " /Blend 1 /HSamples [1 1 1 1] /VSamples [1 1 1 1] >>";
        quality_ps = "<< /ColorImageDict " + dict + " /GrayImageDict " + dict + " >> setdistillerparams";
    }
    argv.push_back(gs_output_argument(text::lossy_utf8(out.native())));
    // The quality is set by a piece of PostScript, which has to run before the input is read. The
    // closing -f ends it, so that the next argument is taken as a file name again.
    if (quality_ps) {
        argv.push_back("-c");
        argv.push_back(*quality_ps);
        argv.push_back("-f");
    }
    argv.push_back(text::lossy_utf8(in.native()));
    process::Options gs_options;
    // The time allowed follows from the input size, so a large document is not held to the limit
    // of a small one.
    gs_options.deadline = external::ghostscript_deadline(input.size());
    auto run = process::run(argv, gs_options);
    if (!run) return std::unexpected("Failed to run Ghostscript: " + run.error());
    if (!run->success()) {
        diagnostics::note("optimize", "compress: Ghostscript ended with " +
                                          (run->exited ? "status " + std::to_string(run->exit_code)
                                                       : "signal " + std::to_string(run->signal)));
        // Both outputs go into the message, since Ghostscript reports some of its errors on
        // standard output.
        return std::unexpected("Ghostscript failed: " + trimmed(run->err + " " + run->out));
    }
    auto data = files::read_all(out);
    if (!data) return std::unexpected("Failed to read Ghostscript's output: " + data.error());
    return Bytes(data->begin(), data->end());
}

// Reads the page's box, inherited or its own. A missing or malformed box gives US Letter, 612 by
// 792 points, and a single entry that is not a number keeps its default. graft_pages() uses only
// the corner in the first two values.
std::array<double, 4> box_of(QPDFPageObjectHelper page) {
    std::array<double, 4> b{0, 0, 612, 792};
    QPDFObjectHandle box = page.getAttribute("/MediaBox", false);
    if (box.isArray() && box.getArrayNItems() == 4)
        for (int i = 0; i < 4; ++i)
            if (box.getArrayItem(i).isNumber()) b[i] = box.getArrayItem(i).getNumericValue();
    return b;
}

// Each page keeps its own dictionary (annotations, fields, links, bookmarks and attachments
// point at it) and takes its drawing and resources from Ghostscript's rewrite. The source must
// outlive the writing of the destination.
std::expected<void, std::string> graft_pages(QPDF& dst, QPDF& src) {
    auto dpages = QPDFPageDocumentHelper(dst).getAllPages();
    auto spages = QPDFPageDocumentHelper(src).getAllPages();
    // Pages are matched by position, so a different count would put drawings on the wrong pages.
    if (dpages.size() != spages.size())
        return std::unexpected("Ghostscript wrote " + std::to_string(spages.size()) + " pages instead of " +
                               std::to_string(dpages.size()));
    for (std::size_t i = 0; i < dpages.size(); ++i) {
        // copyForeignObject() accepts only indirect objects, while contents and resources may be
        // direct. A temporary indirect dictionary carries both across in one copy, so anything
        // they share is copied once.
        QPDFObjectHandle holder = src.makeIndirectObject(QPDFObjectHandle::newDictionary());
        holder.replaceKey("/C", spages[i].getObjectHandle().getKey("/Contents"));
        holder.replaceKey("/R", spages[i].getAttribute("/Resources", false));
        QPDFObjectHandle copied = dst.copyForeignObject(holder);
        QPDFObjectHandle page = dpages[i].getObjectHandle();
        // Written on the page itself, where it takes precedence over resources inherited from the
        // page tree.
        page.replaceKey("/Resources", copied.getKey("/R"));
        QPDFObjectHandle contents = copied.getKey("/C");
        // Ghostscript moves a page's origin to 0 0; the page's own box may not start there.
        const auto d = box_of(dpages[i]), s = box_of(spages[i]);
        // The shift brings the drawing back to the page's own corner. If the page's box starts at
        // 10 20 and Ghostscript's at 0 0, the drawing is moved by 10 and 20, so kept annotations
        // still lie over what they mark.
        const double dx = d[0] - s[0], dy = d[1] - s[1];
        if (dx != 0 || dy != 0) {
            QPDFObjectHandle list = QPDFObjectHandle::newArray();
            list.appendItem(QPDFObjectHandle::newStream(&dst, "q 1 0 0 1 " + json::format_double(dx) + " " +
                                                                  json::format_double(dy) + " cm\n"));
            // /Contents may be one stream or an array of streams but not an array within an array,
            // so existing parts are added one by one between the opening and closing streams.
            if (contents.isArray())
                for (int k = 0; k < contents.getArrayNItems(); ++k) list.appendItem(contents.getArrayItem(k));
            else
                list.appendItem(contents);
            list.appendItem(QPDFObjectHandle::newStream(&dst, "\nQ\n"));
            contents = list;
        }
        page.replaceKey("/Contents", contents);
    }
    return {};
}

// The in-process counterpart of the qpdf arguments built in structure(). The two have to be
// changed together, or the result would depend on which of them did the packing.
void configure_structure(QPDFWriter& w, const CompressionOptions& o) {
    w.setObjectStreamMode(o.object_streams ? qpdf_o_generate : qpdf_o_preserve);
    w.setCompressStreams(true);
    w.setRecompressFlate(true);
    w.setLinearization(o.fast_web_view);
}

// Packs, recompresses and linearises with the qpdf program; in process when it is missing
// or refuses the file. Nothing when both fail.
std::optional<Bytes> structure(const Bytes& input, const CompressionOptions& o, const Programs& programs,
                               std::string& how) {
    // A missing temporary folder, a failed write, a failed run and an unreadable output all lead
    // on to packing in process. how is set only on success and names the way taken.
    auto work = files::TempDir::create("compress");
    if (work) {
        const auto in = work->path() / "input.pdf";
        const auto out = work->path() / "output.pdf";
        if (files::write_atomic(in, as_text(input), {.private_file = true, .flush = false})) {
            std::vector<std::string> argv = {programs.qpdf,
                                             o.object_streams ? "--object-streams=generate" : "--object-streams=preserve",
                                             "--compress-streams=y", "--recompress-flate", "--compression-level=9"};
            if (o.fast_web_view) argv.push_back("--linearize");
            argv.push_back("--");
            argv.push_back(text::lossy_utf8(in.native()));
            argv.push_back(text::lossy_utf8(out.native()));
            process::Options qpdf_options;
            qpdf_options.deadline = process::scaled_deadline(input.size(), std::chrono::seconds(60),
                                                             std::chrono::seconds(30), std::chrono::minutes(10));
            auto run = process::run(argv, qpdf_options);
            // 3: written, with warnings.
            if (run && run->exited && (run->exit_code == 0 || run->exit_code == 3)) {
                if (auto data = files::read_all(out)) {
                    how = "qpdf";
                    return Bytes(data->begin(), data->end());
                }
            }
            diagnostics::note("optimize", "compress: qpdf " + (run ? "refused the file: " + trimmed(run->err)
                                                                  : "did not start: " + run.error()) +
                                              "; packing in process");
        }
    }
    auto doc = pdf::Document::load(input);
    if (!doc) return std::nullopt;
    // The level is a static setting of the library, so it also holds for later saves in this
    // process. It matches the level given to the qpdf program.
    Pl_Flate::setCompressionLevel(9);
    auto out = doc->save([&](QPDFWriter& w) { configure_structure(w, o); });
    if (!out) return std::nullopt;
    how = "library";
    return std::move(*out);
}

// Entries of type 2 in the cross-reference table are objects stored inside an object stream, which
// is what packing produces.
std::size_t packed_objects(QPDF& q) {
    std::size_t n = 0;
    for (auto& [og, entry] : q.getXRefTable())
        if (entry.getType() == 2) ++n;
    return n;
}

json::Value space_json(const SpaceByClass& s) {
    using U = unsigned long long;
    return json::object({{"images", U(s.images)},
                         {"fonts", U(s.fonts)},
                         {"content", U(s.content)},
                         {"attachments", U(s.attachments)},
                         {"metadata", U(s.metadata)},
                         {"structure", U(s.structure)},
                         {"total", U(s.total)}});
}

json::Value features_json(const Features& f) {
    using U = unsigned long long;
    return json::object({{"pages", U(f.pages)},
                         {"form_fields", U(f.form_fields)},
                         {"comments", U(f.comments)},
                         {"links", U(f.links)},
                         {"bookmarks", U(f.bookmarks)},
                         {"layers", U(f.layers)},
                         {"attachments", U(f.attachments)},
                         {"scripts", U(f.scripts)},
                         {"tagged", f.tagged}});
}

// Null and 0 mean different things: null leaves the choice to the preset, while 0 switches
// downsampling off. Values above 100000 and anything not held as an unsigned number are refused.
std::expected<std::optional<std::uint32_t>, std::string> read_dpi(const json::Value& v) {
    if (v.is_null()) return std::nullopt;
    if (v.kind() == json::Value::Kind::Unsigned && v.as_unsigned() <= 100000)
        return static_cast<std::uint32_t>(v.as_unsigned());
    return std::unexpected(json::fault::invalid_value(json::fault::describe(v), "a resolution of 0 to 100000"));
}

}  // namespace

// Starts from the struct's defaults and stops at the first invalid field. An absent or null text
// or switch keeps its default, a null resolution stores an empty optional, and keys not listed
// here are ignored.
std::expected<CompressionOptions, std::string> CompressionOptions::from_json(const json::Value& v) {
    if (!v.is_object()) return std::unexpected(json::fault::invalid_type(json::fault::describe(v), "struct CompressionOptions"));
    CompressionOptions o;
    // Reads one text field limited to fixed values. out is written only after every check has
    // passed.
    auto text = [&](std::string_view key, std::string& out, std::vector<std::string_view> allowed)
        -> std::expected<void, std::string> {
        const json::Value* f = v.find(key);
        if (!f || f->is_null()) return {};
        if (!f->is_string()) return std::unexpected(json::fault::invalid_type(json::fault::describe(*f), "a string"));
        if (std::find(allowed.begin(), allowed.end(), f->as_string()) == allowed.end())
            return std::unexpected(json::fault::unknown_variant(f->as_string(), allowed));
        out = f->as_string();
        return {};
    };
    if (auto r = text("preset", o.preset, {"screen", "ebook", "printer", "prepress", "lossless"}); !r)
        return std::unexpected(r.error());
    if (auto r = text("color_conversion", o.color_conversion, {"keep", "gray"}); !r) return std::unexpected(r.error());
    std::string quality;
    if (auto r = text("jpeg_quality", quality, {"", "high", "medium", "low"}); !r) return std::unexpected(r.error());
    // An empty string is accepted but stored as no quality at all, so ghostscript() then adds no
    // JPEG arguments of its own.
    if (!quality.empty()) o.jpeg_quality = quality;
    for (auto [key, out] : {std::pair{"color_dpi", &o.color_dpi}, {"gray_dpi", &o.gray_dpi}, {"mono_dpi", &o.mono_dpi}}) {
        if (const json::Value* f = v.find(key)) {
            auto d = read_dpi(*f);
            if (!d) return std::unexpected(d.error());
            *out = *d;
        }
    }
    // Each key is paired with the member it sets, so all switches go through the same type check
    // below.
    const std::pair<const char*, bool*> switches[] = {
        {"flatten_forms", &o.flatten_forms},         {"flatten_comments", &o.flatten_comments},
        {"merge_layers", &o.merge_layers},           {"remove_metadata", &o.remove_metadata},
        {"remove_thumbnails", &o.remove_thumbnails}, {"remove_scripts", &o.remove_scripts},
        {"remove_attachments", &o.remove_attachments}, {"remove_tags", &o.remove_tags},
        {"remove_private_data", &o.remove_private_data}, {"merge_duplicates", &o.merge_duplicates},
        {"object_streams", &o.object_streams},       {"fast_web_view", &o.fast_web_view},
    };
    for (auto [key, out] : switches) {
        const json::Value* f = v.find(key);
        if (!f || f->is_null()) continue;
        if (!f->is_bool()) return std::unexpected(json::fault::invalid_type(json::fault::describe(*f), "a boolean"));
        *out = f->as_bool();
    }
    return o;
}

Programs default_programs() {
    // The members are filled by position: Ghostscript first, then qpdf.
    return {external::resolve_bundled_binary("gs"), external::resolve_bundled_binary("qpdf")};
}

// Divides the file size among kinds of content in two passes. A page's content stream or a font
// program often does not say in its own dictionary what it is, so the first pass collects them
// from the pages and fonts that refer to them. The second pass puts each stream into one class.
SpaceByClass measure_space(QPDF& q, std::size_t file_size) {
    SpaceByClass s;
    s.total = file_size;
    std::set<QPDFObjGen> content, fonts;
    for (QPDFObjectHandle page : q.getAllPages()) {
        QPDFObjectHandle c = page.getKey("/Contents");
        if (c.isStream()) content.insert(c.getObjGen());
        if (c.isArray())
            for (int i = 0; i < c.getArrayNItems(); ++i) content.insert(c.getArrayItem(i).getObjGen());
    }
    auto all = q.getAllObjects();
    for (auto& o : all) {
        // Descriptors and fonts may be direct dictionaries inside other objects, so all nested
        // dictionaries are searched and not just top-level objects.
        each_dictionary(o, [&](QPDFObjectHandle d) {
            const std::string type = name_of(d.getKey("/Type"));
            if (type == "/FontDescriptor") {
                for (const char* k : {"/FontFile", "/FontFile2", "/FontFile3"})
                    if (d.getKey(k).isStream()) fonts.insert(d.getKey(k).getObjGen());
            } else if (type == "/Font" && d.getKey("/ToUnicode").isStream()) {
                fonts.insert(d.getKey("/ToUnicode").getObjGen());
            }
        });
    }
    std::size_t counted = 0;
    for (auto& o : all) {
        if (!o.isStream()) continue;
        QPDFObjectHandle d = o.getDict();
        const std::string type = name_of(d.getKey("/Type")), subtype = name_of(d.getKey("/Subtype"));
        if (type == "/ObjStm" || type == "/XRef") continue;
        const std::size_t n = stream_length(o);
        // The first matching test decides, so no stream is counted twice. One that matches
        // nothing, such as a colour profile, is left out of counted and ends up under structure.
        if (subtype == "/Image") s.images += n;
        else if (fonts.count(o.getObjGen())) s.fonts += n;
        else if (type == "/EmbeddedFile") s.attachments += n;
        else if (type == "/Metadata" || subtype == "/XML") s.metadata += n;
        else if (content.count(o.getObjGen()) || subtype == "/Form" || type == "/Pattern") s.content += n;
        else continue;
        counted += n;
    }
    // Structure is whatever the classes did not claim: 1000 bytes with 600 of images and 150 of
    // fonts leave 250. Declared lengths in a damaged file can add up to more than its size, and
    // the test keeps the unsigned subtraction from wrapping around.
    s.structure = counted < file_size ? file_size - counted : 0;
    return s;
}

// Counts what a user would miss if it vanished. compress() calls this at the start, around the
// graft and on the final bytes, and compares the two counts around the graft to notice lost
// annotations.
Features count_features(QPDF& q) {
    Features f;
    const auto pages = q.getAllPages();
    f.pages = pages.size();
    for (QPDFObjectHandle page : pages) {
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray()) continue;
        for (int i = 0; i < annots.getArrayNItems(); ++i) {
            QPDFObjectHandle a = annots.getArrayItem(i);
            if (!a.isDictionary()) continue;
            const std::string subtype = name_of(a.getKey("/Subtype"));
            if (subtype == "/Link") ++f.links;
            else if (subtype == "/FileAttachment") ++f.attachments;
            if (is_comment(subtype)) ++f.comments;
        }
    }
    // The counts are for the report: a form or a name tree the walks cannot follow is counted
    // as far as they got, never a reason to refuse the document.
    auto counted = [](auto&& count) {
        try {
            count();
        } catch (...) {
        }
    };
    counted([&] {
        QPDFAcroFormDocumentHelper acroform(q);
        if (acroform.hasAcroForm()) f.form_fields = acroform.getFormFields().size();
    });
    QPDFObjectHandle root = q.getRoot();
    QPDFObjectHandle outlines = root.getKey("/Outlines");
    if (outlines.isDictionary()) f.bookmarks = count_outline(outlines.getKey("/First"));
    QPDFObjectHandle oc = root.getKey("/OCProperties");
    if (oc.isDictionary() && oc.getKey("/OCGs").isArray()) f.layers = oc.getKey("/OCGs").getArrayNItems();
    QPDFObjectHandle names = root.getKey("/Names");
    if (names.isDictionary() && names.getKey("/EmbeddedFiles").isDictionary()) {
        counted([&] {
            QPDFNameTreeObjectHelper tree(names.getKey("/EmbeddedFiles"), q);
            // Adds to the annotations counted above: two embedded files and one /FileAttachment
            // annotation make 3.
            for (auto it = tree.begin(); it != tree.end(); ++it) ++f.attachments;
        });
    }
    f.scripts = count_scripts(scan_document(q));
    QPDFObjectHandle mark = root.getKey("/MarkInfo");
    // Either sign is enough: a structure tree, or a /MarkInfo dictionary whose /Marked entry is
    // true.
    f.tagged = root.getKey("/StructTreeRoot").isDictionary() ||
               (mark.isDictionary() && mark.getKey("/Marked").isBool() && mark.getKey("/Marked").getBoolValue());
    return f;
}

std::expected<CompressionResult, std::string> compress(Bytes data, const CompressionOptions& o,
                                                       const Programs& programs) {
    // Loading consumes data, so a copy is kept. It is the starting point when no step logs a
    // change, the yardstick for the final size, and the result when nothing smaller was achieved.
    const Bytes original = data;
    auto doc = pdf::Document::load(std::move(data));
    if (!doc) return std::unexpected(pdf::load_failure_text(doc.error()));
    // Judged before any step changes the document.
    if (auto lost = doc->loss()) return std::unexpected("Failed to compress PDF: " + *lost);
    CompressionResult result;
    CompressionReport& r = result.report;
    r.original_size = original.size();
    auto& log_ = r.log;
    Bytes current;
    std::vector<std::vector<ImageSize>> images_before;
    try {
        QPDF& q = doc->qpdf();
        // All three measurements come before the first change; the image list is compared later
        // with the images in Ghostscript's output.
        r.before = measure_space(q, original.size());
        r.features_before = count_features(q);
        images_before = page_images(q);

        // Flattening goes ahead of the removals. A /FileAttachment annotation flattened here is
        // page content by the time remove_attachments() searches the pages, and is logged as a
        // comment.
        if (o.flatten_forms || o.flatten_comments) {
            const Flattened f = flatten(q, o.flatten_forms, o.flatten_comments);
            if (f.forms) log(log_, "flattened_forms", f.forms);
            if (f.comments) log(log_, "flattened_comments", f.comments);
            if (f.no_appearance) log(log_, "no_appearance", f.no_appearance);
        }
        if (o.remove_metadata)
            if (auto n = remove_metadata(q)) log(log_, "removed_metadata", n);
        if (o.remove_thumbnails)
            if (auto n = remove_thumbnails(q)) log(log_, "removed_thumbnails", n);
        if (o.remove_scripts)
            if (auto n = remove_scripts(q)) log(log_, "removed_scripts", n);
        if (o.remove_attachments)
            if (auto n = remove_attachments(q)) log(log_, "removed_attachments", n);
        if (o.remove_tags)
            if (auto n = remove_tags(q)) log(log_, "removed_tags", n);
        if (o.remove_private_data)
            if (auto n = sweep_key(q, "/PieceInfo")) log(log_, "removed_private", n);
        // Comes last because the removals can make streams equal: two forms that differed only in
        // their /PieceInfo entry can be merged once that entry is gone.
        if (o.merge_duplicates)
            if (auto n = merge_duplicates(q)) log(log_, "merged_duplicates", n);
    } catch (...) {
        return std::unexpected("Failed to compress PDF: " + pdf::describe_current_exception());
    }
    auto saved = doc->save();
    if (!saved) return std::unexpected("Failed to compress PDF: " + saved.error());
    // Nothing changed yet: the packing starts from the bytes as given, not from a rewrite.
    current = log_.empty() ? original : std::move(*saved);

    // Ghostscript rewrites every page: only for what needs the pixels or the layers.
    const bool lossless = o.preset == "lossless";
    // The state to return to if the rewrite does not pay, with the log length that belongs to it.
    const Bytes without_gs = current;
    const std::size_t log_before_gs = log_.size();
    bool gs_ran = false, gs_required = false;
    // merge_layers asks for the rewrite even if the document turns out to have no layers. Unless
    // grey was requested, the rewrite is then optional and has to prove itself by size further
    // down.
    if (!lossless || o.color_conversion == "gray" || o.merge_layers) {
        gs_ran = true;
        std::array<std::uint32_t, 3> used{};
        // Ghostscript turns a rotated page's drawing into the turned frame; the pages keep their
        // own rotation, so it is shown the pages unturned.
        std::optional<Bytes> unturned_bytes;
        try {
            bool turned = false;
            std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> rotations;
            for (auto& page : QPDFPageDocumentHelper(doc->qpdf()).getAllPages()) {
                QPDFObjectHandle r = page.getAttribute("/Rotate", false);
                if (r.isInteger() && r.getIntValue() % 360 != 0) turned = true;
                QPDFObjectHandle pobj = page.getObjectHandle();
                // This reads only the page's own entry, while the test above also sees an
                // inherited one. An inherited rotation is thus remembered as null, and the
                // restoring loop removes the temporary 0 so that inheritance applies again.
                rotations.emplace_back(pobj, pobj.getKey("/Rotate"));
                pobj.replaceKey("/Rotate", QPDFObjectHandle::newInteger(0));
            }
            // The extra save is made only if some page really is turned; a /Rotate of 0 or 360
            // does not count. Otherwise the bytes already at hand are used.
            if (turned) {
                auto unturned = doc->save();
                if (!unturned) return std::unexpected("Failed to compress PDF: " + unturned.error());
                unturned_bytes = std::move(*unturned);
            }
            for (auto& [pobj, r] : rotations) {
                if (r.isNull()) pobj.removeKey("/Rotate");
                else pobj.replaceKey("/Rotate", r);
            }
        } catch (...) {
            return std::unexpected("Failed to compress PDF: " + pdf::describe_current_exception());
        }
        auto gs = ghostscript(unturned_bytes ? *unturned_bytes : current, o, programs, used);
        if (!gs) return std::unexpected(gs.error());
        // Declared outside the try block so that it is still alive when the save further down
        // reads the streams grafted from it.
        auto drawn = pdf::Document::load(std::move(*gs));
        if (!drawn) return std::unexpected("Ghostscript wrote an unreadable PDF: " + drawn.error().detail);
        try {
            QPDF& q = doc->qpdf();
            auto images_after = page_images(drawn->qpdf());
            std::size_t reduced = 0, grayed = 0;
            // Images are paired by page and index, and any left over on one side are not counted.
            // An image going from 2000 by 1000 to 1000 by 500 counts as reduced. The numbers serve
            // only the log.
            for (std::size_t p = 0; p < images_before.size() && p < images_after.size(); ++p) {
                for (std::size_t i = 0; i < images_before[p].size() && i < images_after[p].size(); ++i) {
                    const auto& b = images_before[p][i];
                    const auto& a = images_after[p][i];
                    if (a.width * a.height < b.width * b.height) ++reduced;
                    if (!b.gray && a.gray) ++grayed;
                }
            }
            // Counted again here because flattening and the removals have changed the document
            // since the first count; the graft must be compared with its state just before it.
            const Features fb = count_features(q);
            // Grey pixels and merged layers need the rewrite; smaller images only when they are smaller.
            gs_required = o.color_conversion == "gray" || fb.layers > 0;
            if (auto g = graft_pages(q, drawn->qpdf()); !g) return std::unexpected(g.error());
            // The value logged is the resolution used for colour images, the first of the three.
            if (reduced) log(log_, "images_reduced", reduced, std::to_string(used[0]));
            if (o.color_conversion == "gray") log(log_, "converted_gray", grayed);
            // Ghostscript draws what is visible: the layers are one now.
            if (fb.layers > 0) {
                q.getRoot().removeKey("/OCProperties");
                log(log_, "merged_layers", fb.layers);
            }
            // The drawing lost its marked content, so the tags no longer point anywhere.
            if (fb.tagged) {
                remove_tags(q);
                log(log_, "tags_lost", 1);
            }
            if (fb.form_fields > 0) log(log_, "forms_kept", fb.form_fields);
            const Features fa = count_features(q);
            // The graft keeps each page's annotations, so the sums should agree. Only a drop is
            // logged, which also keeps the unsigned difference from wrapping.
            const std::size_t marks_before = fb.comments + fb.links + fb.form_fields;
            const std::size_t marks_after = fa.comments + fa.links + fa.form_fields;
            if (marks_after < marks_before) log(log_, "annotations_lost", marks_before - marks_after);
        } catch (...) {
            return std::unexpected("Failed to compress PDF: " + pdf::describe_current_exception());
        }
        auto grafted = doc->save();
        if (!grafted) return std::unexpected("Failed to compress PDF: " + grafted.error());
        current = std::move(*grafted);
    }

    std::string how;
    auto packed = structure(current, o, programs, how);
    // Only when the rewrite did not clearly win already; packing a large document twice costs.
    if (gs_ran && !gs_required && current.size() * 10 > without_gs.size() * 9) {
        // A rewrite can come out larger (fonts embedded again, pages without pictures): then the
        // document goes on without it.
        std::string plain_how;
        // Reached when the rewrite is optional and larger than nine tenths of what went into it.
        // From 1000 bytes, a rewrite of 950 is compared with the plain version, while one of 850
        // is accepted without this second packing.
        auto plain = structure(without_gs, o, programs, plain_how);
        const std::size_t with_size = packed ? packed->size() : current.size();
        if (plain && plain->size() < with_size) {
            diagnostics::note("optimize", "compress: the rewrite was larger; kept the drawing as it was");
            // The entries added since the rewrite began describe changes that the plain version
            // does not contain.
            log_.resize(log_before_gs);
            packed = std::move(plain);
            how = plain_how;
        }
    }
    if (packed) {
        current = std::move(*packed);
        // Read back so that the log states what the packed file really holds, not what was
        // requested. A failure to load is passed over here, because the final check below turns it
        // into an error.
        auto check = pdf::Document::load(current);
        if (check) {
            try {
                if (o.object_streams)
                    if (auto n = packed_objects(check->qpdf())) log(log_, "object_streams", n);
                if (o.fast_web_view && check->qpdf().isLinearized()) log(log_, "fast_web_view", 1);
            } catch (...) {
                // The counts are only for the report.
            }
        }
    } else {
        // Neither way of packing worked; the document goes on unpacked.
        log(log_, "structure_skipped", 1);
    }

    // An equal size counts as no gain as well.
    if (current.size() >= original.size()) {
        // Never hand back more than we were given; then none of the steps above took effect.
        log_.clear();
        log(log_, "kept_original", 1, std::to_string(current.size()));
        current = original;
    }
    // The result is loaded once more from its final bytes. This confirms that it can be read, and
    // it makes the closing figures describe the file handed back rather than the document in
    // memory.
    auto final_doc = pdf::Document::load(current);
    if (!final_doc) return std::unexpected("Failed to compress PDF: the result does not read back: " + final_doc.error().detail);
    try {
        r.after = measure_space(final_doc->qpdf(), current.size());
        r.features_after = count_features(final_doc->qpdf());
    } catch (...) {
        return std::unexpected("Failed to compress PDF: " + pdf::describe_current_exception());
    }
    // The size is taken before the bytes are moved into the result, which leaves current without
    // its content.
    r.compressed_size = current.size();
    result.data = std::move(current);
    diagnostics::note("optimize", "compress " + o.preset + ": " + std::to_string(r.original_size) + " -> " +
                                      std::to_string(r.compressed_size) + (how.empty() ? "" : " (packed by " + how + ")"));
    return result;
}

json::Value to_json(const CompressionReport& r) {
    json::Array log_entries;
    for (const auto& e : r.log) {
        // A missing value is written as null instead of being left out, so each entry has the same
        // three keys.
        log_entries.push_back(json::object({
            {"code", e.code},
            {"count", static_cast<unsigned long long>(e.count)},
            {"value", e.value ? json::Value(*e.value) : json::Value(nullptr)},
        }));
    }
    return json::object({
        {"original_size", static_cast<unsigned long long>(r.original_size)},
        {"compressed_size", static_cast<unsigned long long>(r.compressed_size)},
        {"before", space_json(r.before)},
        {"after", space_json(r.after)},
        {"features_before", features_json(r.features_before)},
        {"features_after", features_json(r.features_after)},
        {"log", std::move(log_entries)},
    });
}

// The outer object is put together as text so that the PDF bytes need not pass through a JSON
// value. parts.add() takes them over and returns the text that stands for them under data.
// Afterwards r.data has been moved from, while the report is untouched.
std::string to_json_text(CompressionResult& r, shell::PartsWriter& parts) {
    return "{\"data\":" + parts.add(std::move(r.data), shell::Answer::Legacy::Base64) +
           ",\"report\":" + json::write_compact(to_json(r.report)) + "}";
}

}  // namespace brevane::optimize
