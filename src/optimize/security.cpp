/*
 * Finds active content in a PDF and takes it out, as two separate walks over the same object
 * graph. The scan side runs one walk per area of the document, collects counts and locations per
 * threat code, and turns them into a result whose verdict follows the worst severity in the table
 * of kinds. The removal side ignores areas and visits all indirect objects, detaching scripts and
 * launch actions from whatever holds them and then nulling the detached objects. Both sides judge
 * an action by the same effect test, and both take bytes or an already loaded document.
 */
#include "src/optimize/security.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "src/pdf/document.hpp"
#include "src/shell/diagnostics.hpp"

namespace brevane::optimize {

namespace {

// Scripts that run without the user doing anything, and launching programs, are the
// serious ones; what waits for the user or sends data somewhere comes next; formatting
// scripts and a form without scripts only change what is shown.
const std::vector<ThreatKind> kKinds = {
    {"auto_open", "Automatic Action", "high", "Scripts run automatically when the document or a page is opened, closed, saved or printed"},
    {"document_script", "Document JavaScript", "high", "Document-level JavaScript runs as soon as the document opens"},
    {"launch", "Launch Action", "high", "Actions that start programs or open files outside the document"},
    {"field_script", "Form Field Script", "medium", "Form fields run scripts when they are used, validated or calculated"},
    {"submit_form", "Form Submission", "medium", "Actions that send form data to an address"},
    {"import_data", "Data Import", "medium", "Actions that import form data from a file"},
    {"xfa_scripts", "XFA Scripts", "medium", "The XFA form carries scripts"},
    {"embedded_files", "Embedded Files", "medium", "Files are embedded in the document"},
    {"encrypted_files", "Encrypted Attachments", "medium", "Attached files are encrypted; what they hold could not be checked"},
    {"other_script", "JavaScript", "medium", "Links, bookmarks or other objects run JavaScript"},
    {"unchecked", "Unchecked Content", "medium", "Part of the document could not be checked for active content"},
    {"form_formatting", "Formatting Script", "low", "Form fields run scripts that only format their values"},
    {"xfa", "XFA Form", "low", "The document holds an XFA form"},
};

constexpr std::string_view kMarker = "Brevane_Annotations";
constexpr std::string_view kOwnPrefix = "brevane_img_";

// Ranks let result() compare severities with std::max. A text outside the three known ones ranks
// 0, so it cannot raise the risk level.
int severity_rank(std::string_view s) { return s == "high" ? 3 : s == "medium" ? 2 : s == "low" ? 1 : 0; }

// Anything that is not a name gives an empty string, so callers can compare with "/Widget" or
// "/Launch" without checking the type first.
std::string name_of(QPDFObjectHandle o) { return o.isName() ? o.getName() : std::string(); }

enum class Effect { None, Script, Launch, Submit, Import };

// What one action does, not following /Next.
Effect effect_of(QPDFObjectHandle a) {
    if (!a.isDictionary()) return Effect::None;
    const std::string s = name_of(a.getKey("/S"));
    // The /JS key alone makes an action a script, whatever /S says, and this is tested first: an
    // action with /S /Launch and a /JS entry is reported and removed as a script.
    if (s == "/JavaScript" || a.hasKey("/JS")) return Effect::Script;
    if (s == "/Launch") return Effect::Launch;
    if (s == "/SubmitForm") return Effect::Submit;
    if (s == "/ImportData") return Effect::Import;
    return Effect::None;
}

// These two effects are what the removal takes out. Form submission and data import are reported
// by the scan but stay in the document when it is sanitised.
bool is_dangerous(Effect e) { return e == Effect::Script || e == Effect::Launch; }

// The action and its /Next chain, each action once.
void each_action(QPDFObjectHandle a, std::set<QPDFObjGen>& seen, const std::function<void(QPDFObjectHandle)>& f,
                 int depth = 0) {
    // Each step along /Next adds one level, and so does each array. Levels 0 to 64 are visited, so
    // a plain chain is followed for at most 65 actions and the recursion stays bounded.
    if (depth > 64) return;
    if (a.isArray()) {
        for (int i = 0; i < a.getArrayNItems(); ++i) each_action(a.getArrayItem(i), seen, f, depth + 1);
        return;
    }
    if (!a.isDictionary()) return;
    // Marking the action before calling f ends a /Next loop at its second visit. Direct
    // dictionaries have no object number to remember, so they are handled each time they are
    // reached, with depth as their only bound.
    if (a.isIndirect() && !seen.insert(a.getObjGen()).second) return;
    f(a);
    if (a.hasKey("/Next")) each_action(a.getKey("/Next"), seen, f, depth + 1);
}

// How an action gets started. It only decides the code of a script; launch, submit and import
// actions get the same code whatever the trigger.
enum class Trigger { Automatic, Interaction, Formatting, Other };

// Holds the state of one scan. The findings and the sets of visited objects carry over from one
// walk to the next, so the order in run() decides where a shared object is reported, and an
// instance is meant for a single run.
class Scanner {
public:
    explicit Scanner(QPDF& q) : q_(q) {}

    SecurityScanResult run() {
        QPDFObjectHandle root = q_.getRoot();
        // A part the walks cannot follow to its end is named as unchecked: what it holds may
        // run, so it is no reason to call the document safe, nor to give no verdict at all.
        part("Document", [&] { document_level(root); });
        // Pages come before form fields so that a widget is reported under its page number. The
        // field walk then adds what no page led to, under the general location "Form fields".
        part("Pages", [&] { pages(); });
        part("Form fields", [&] { fields(root.getKey("/AcroForm")); });
        part("Bookmarks", [&] { outline(root.getKey("/Outlines")); });
        part("Attachments", [&] { attachments(root); });
        part("Form", [&] { xfa(root.getKey("/AcroForm")); });
        // This has to be last: it reports the actions missing from actions_seen_, so running it
        // earlier would count the same scripts again under "Other objects".
        part("Other objects", [&] { strays(); });
        return result();
    }

private:
    // Runs one walk and keeps a failure inside it. Findings added before the exception stay,
    // "unchecked" is added beside them, and the next walk still runs. As "unchecked" is of medium
    // severity, one failed walk is enough to make is_safe false.
    void part(const std::string& where, const std::function<void()>& walk) {
        try {
            walk();
        } catch (...) {
            diagnostics::note("optimize", "scan: " + where + " could not be checked: " +
                                              pdf::describe_current_exception());
            add("unchecked", where);
        }
    }

    // The count grows on every call while a location is listed once: two automatic scripts on page
    // 1 give a count of 2 and the single location "Page 1". The code must be one from kKinds,
    // because result() reads the findings back through that table.
    void add(std::string_view code, const std::string& location, std::size_t n = 1) {
        auto& f = found_[std::string(code)];
        f.count += n;
        if (!location.empty() && std::find(f.locations.begin(), f.locations.end(), location) == f.locations.end())
            f.locations.push_back(location);
    }

    // Reports an action and its /Next chain, all under the trigger of the first one. An indirect
    // action that several places share is reported only where it is met first, so a script used by
    // both the open action and a link counts once, as "auto_open".
    void action(QPDFObjectHandle a, Trigger trigger, const std::string& where) {
        each_action(a, actions_seen_, [&](QPDFObjectHandle one) {
            switch (effect_of(one)) {
                case Effect::Script:
                    add(trigger == Trigger::Automatic     ? "auto_open"
                        : trigger == Trigger::Interaction ? "field_script"
                        : trigger == Trigger::Formatting  ? "form_formatting"
                                                          : "other_script",
                        where);
                    break;
                case Effect::Launch: add("launch", where); break;
                case Effect::Submit: add("submit_form", where); break;
                case Effect::Import: add("import_data", where); break;
                case Effect::None: break;
            }
        });
    }

    // Every entry of an additional-actions dictionary with the trigger its key means.
    void additional(QPDFObjectHandle aa, const std::function<Trigger(const std::string&)>& trigger,
                    const std::string& where) {
        if (!aa.isDictionary()) return;
        for (const auto& key : aa.getKeys()) action(aa.getKey(key), trigger(key), where);
    }

    void document_level(QPDFObjectHandle root) {
        QPDFObjectHandle names = root.getKey("/Names");
        if (names.isDictionary() && names.getKey("/JavaScript").isDictionary()) {
            QPDFNameTreeObjectHelper tree(names.getKey("/JavaScript"), q_);
            // Each name in the tree counts as one script, whatever its value looks like. The walk
            // with an empty callback reports nothing; it only marks the actions as seen so that
            // strays() does not count them a second time.
            for (auto& [name, value] : tree) {
                add("document_script", "Document");
                each_action(value, actions_seen_, [](QPDFObjectHandle) {});
            }
        }
        QPDFObjectHandle open = root.getKey("/OpenAction");
        // /OpenAction may also be an array naming a destination, which only sets the opening view,
        // so just the dictionary form is treated as an action.
        if (open.isDictionary()) action(open, Trigger::Automatic, "Document");
        additional(root.getKey("/AA"), [](const std::string&) { return Trigger::Automatic; }, "Document");
    }

    void annotation(QPDFObjectHandle annot, const std::string& where) {
        if (!annot.isDictionary()) return;
        // An annotation listed on several pages is reported under the first of them only.
        if (annot.isIndirect() && !annots_seen_.insert(annot.getObjGen()).second) return;
        const std::string subtype = name_of(annot.getKey("/Subtype"));
        if (subtype == "/FileAttachment" && annot.getKey("/FS").isDictionary())
            add(encrypted(annot.getKey("/FS")) ? "encrypted_files" : "embedded_files", where);
        const bool widget = subtype == "/Widget";
        // A missing /A comes back as null, which each_action ignores, so no check is needed here.
        action(annot.getKey("/A"), widget ? Trigger::Interaction : Trigger::Other, where);
        // A widget's triggers are its field's (the two are often one dictionary): read once there.
        if (widget) {
            // This also records the widget in fields_seen_. If field 10 has widget 11 as a kid on
            // page 1, the triggers of 11 are reported under "Page 1"; the later field walk reads
            // 10 and skips 11.
            field(annot, where, 0);
            return;
        }
        // /PO and /PV fire when the annotation's page is opened or becomes visible, without a
        // click. The other keys, such as mouse and focus events, need the user.
        additional(annot.getKey("/AA"), [](const std::string& key) {
            return key == "/PO" || key == "/PV" ? Trigger::Automatic : Trigger::Other;
        }, where);
    }

    void pages() {
        const auto all = q_.getAllPages();
        for (std::size_t i = 0; i < all.size(); ++i) {
            // Locations are shown to people, so pages are numbered from 1.
            const std::string where = "Page " + std::to_string(i + 1);
            QPDFObjectHandle page = all[i];
            additional(page.getKey("/AA"), [](const std::string&) { return Trigger::Automatic; }, where);
            QPDFObjectHandle annots = page.getKey("/Annots");
            if (!annots.isArray()) continue;
            for (int k = 0; k < annots.getArrayNItems(); ++k) annotation(annots.getArrayItem(k), where);
        }
    }

    // A field and its kids: keystroke and format scripts only format, the rest respond to use.
    void field(QPDFObjectHandle f, const std::string& where, int depth) {
        if (!f.isDictionary() || depth > 64) return;
        // The set is shared between the page walk and the form walk, and it also stops a /Kids
        // entry that leads back to an ancestor.
        if (f.isIndirect() && !fields_seen_.insert(f.getObjGen()).second) return;
        additional(f.getKey("/AA"), [](const std::string& key) {
            if (key == "/K" || key == "/F") return Trigger::Formatting;
            // The page events run by themselves even on a form field, so they count as automatic
            // and get the high severity rather than that of a field script.
            if (key == "/PO" || key == "/PV") return Trigger::Automatic;
            return Trigger::Interaction;
        }, where);
        QPDFObjectHandle kids = f.getKey("/Kids");
        if (kids.isArray())
            for (int i = 0; i < kids.getArrayNItems(); ++i) field(kids.getArrayItem(i), where, depth + 1);
    }

    void fields(QPDFObjectHandle acroform) {
        if (!acroform.isDictionary()) return;
        QPDFObjectHandle list = acroform.getKey("/Fields");
        if (!list.isArray()) return;
        for (int i = 0; i < list.getArrayNItems(); ++i) field(list.getArrayItem(i), "Form fields", 0);
    }

    void outline(QPDFObjectHandle outlines) {
        if (!outlines.isDictionary()) return;
        std::set<QPDFObjGen> seen;
        // Siblings are followed in the loop and only children recurse, so a flat list of thousands
        // of bookmarks does not deepen the stack. The depth counts nesting, and the guard bounds
        // the siblings on one level, which matters for direct items that the seen set cannot
        // recognise.
        std::function<void(QPDFObjectHandle, int)> walk = [&](QPDFObjectHandle item, int depth) {
            for (int guard = 0; item.isDictionary() && guard < 100000 && depth < 64; ++guard) {
                if (item.isIndirect() && !seen.insert(item.getObjGen()).second) return;
                action(item.getKey("/A"), Trigger::Other, "Bookmarks");
                walk(item.getKey("/First"), depth + 1);
                item = item.getKey("/Next");
            }
        };
        walk(outlines.getKey("/First"), 0);
    }

    void attachments(QPDFObjectHandle root) {
        QPDFObjectHandle names = root.getKey("/Names");
        if (!names.isDictionary() || !names.getKey("/EmbeddedFiles").isDictionary()) return;
        // The names are read once into a set because each attachment in the tree is looked up in
        // it.
        const auto own_names = own_image_attachment_names(q_);
        const std::set<std::string> own(own_names.begin(), own_names.end());
        QPDFNameTreeObjectHelper tree(names.getKey("/EmbeddedFiles"), q_);
        for (auto& [name, spec] : tree) {
            // Tested before the content is looked at, since the bytes of an encrypted file say
            // nothing about its type. These files are listed by name, whereas ordinary attachments
            // share the location "Attachments".
            if (encrypted(spec)) {
                add("encrypted_files", name);
                continue;
            }
            // Both conditions must hold. The name comes from the document's own Keywords, so an
            // attachment that carries a listed name but does not begin as an image is still
            // reported.
            if (own.count(name) && is_png_or_jpeg(first_bytes(spec))) continue;
            add("embedded_files", "Attachments");
        }
    }

    // A file kept under a crypt filter, or marked as kept encrypted: the document encrypts it
    // and its password was not given.
    static bool encrypted(QPDFObjectHandle spec) {
        if (!spec.isDictionary() || !spec.getKey("/EF").isDictionary()) return false;
        QPDFObjectHandle ef = spec.getKey("/EF");
        for (const auto& key : ef.getKeys()) {
            QPDFObjectHandle file = ef.getKey(key);
            if (!file.isStream()) continue;
            // The presence of a boolean under this key is what counts; its value is not looked at.
            if (file.getDict().getKey(std::string(pdf::kEncryptedAttachmentKey)).isBool()) return true;
            QPDFObjectHandle filter = file.getDict().getKey("/Filter");
            // /Filter is either one name or an array of names. Only the first entry of an array is
            // examined, so [/Crypt /FlateDecode] is recognised by its /Crypt.
            if (filter.isArray() && filter.getArrayNItems() > 0) filter = filter.getArrayItem(0);
            if (filter.isName() && filter.getName() == "/Crypt") return true;
        }
        return false;
    }

    // Returns at most 16 decoded bytes, enough for the 8-byte PNG and 3-byte JPEG signatures. A
    // missing or undecodable file gives an empty string, which matches neither, so the attachment
    // ends up reported.
    static std::string first_bytes(QPDFObjectHandle spec) {
        if (!spec.isDictionary()) return {};
        QPDFObjectHandle ef = spec.getKey("/EF");
        if (!ef.isDictionary()) return {};
        QPDFObjectHandle file = ef.getKey("/F");
        // /F is preferred, and /UF is read only when /F holds no stream.
        if (!file.isStream()) file = ef.getKey("/UF");
        if (!file.isStream()) return {};
        try {
            auto data = file.getStreamData(qpdf_dl_generalized);
            return std::string(reinterpret_cast<const char*>(data->getBuffer()),
                               std::min<std::size_t>(data->getSize(), 16));
        } catch (...) {
            return {};
        }
    }

    void xfa(QPDFObjectHandle acroform) {
        if (!acroform.isDictionary() || !acroform.hasKey("/XFA")) return;
        QPDFObjectHandle x = acroform.getKey("/XFA");
        add("xfa", "Form");
        // /XFA is either one stream or an array that alternates packet names with streams. Both
        // forms are brought into one list here, and the names are passed over.
        std::vector<QPDFObjectHandle> streams;
        if (x.isStream()) streams.push_back(x);
        if (x.isArray())
            for (int i = 0; i < x.getArrayNItems(); ++i)
                if (x.getArrayItem(i).isStream()) streams.push_back(x.getArrayItem(i));
        std::size_t scripts = 0;
        for (auto& s : streams) {
            try {
                auto data = s.getStreamData(qpdf_dl_generalized);
                std::string_view text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
                // The step of 7 is the length of "<script". Closing tags do not match because of
                // their slash, so "<script>a</script><script>b</script>" counts 2.
                for (std::size_t p = text.find("<script"); p != std::string_view::npos; p = text.find("<script", p + 7))
                    ++scripts;
            } catch (...) {
                // An undecodable packet runs nothing either.
            }
        }
        // The total of all packets is added in one call, and a form without scripts gets no entry
        // beyond "xfa".
        if (scripts > 0) add("xfa_scripts", "Form", scripts);
    }

    // Scripts hanging anywhere the walks above do not look.
    void strays() {
        // getAllObjects also returns objects that nothing refers to, so a script left unattached
        // in the file is counted too. It lists indirect objects, which is why the object number is
        // enough to tell whether a walk has already met one.
        for (auto& o : q_.getAllObjects()) {
            if (!o.isDictionary()) continue;
            if (actions_seen_.count(o.getObjGen())) continue;
            const Effect e = effect_of(o);
            if (e == Effect::Script) add("other_script", "Other objects");
            if (e == Effect::Launch) add("launch", "Other objects");
        }
    }

    // Goes through kKinds rather than the findings, so threats come out in table order, the high
    // ones first. Wording and severity are taken from the table, and only the count and locations
    // from the scan.
    SecurityScanResult result() const {
        SecurityScanResult r;
        int worst = 0;
        std::size_t total = 0;
        for (const auto& k : kKinds) {
            auto it = found_.find(std::string(k.code));
            if (it == found_.end() || it->second.count == 0) continue;
            std::string location;
            for (std::size_t i = 0; i < it->second.locations.size(); ++i) {
                // At most five locations are written out: with seven, the text is the first five
                // followed by " and 2 more".
                if (i == 5) {
                    location += " and " + std::to_string(it->second.locations.size() - 5) + " more";
                    break;
                }
                location += (i ? ", " : "") + it->second.locations[i];
            }
            r.threats.push_back({std::string(k.code), std::string(k.threat_type), std::string(k.severity),
                                 std::string(k.description), location, it->second.count});
            worst = std::max(worst, severity_rank(k.severity));
            total += it->second.count;
        }
        // Low findings alone leave the document safe: a plain XFA form gives risk level "low" with
        // is_safe true, while a single medium finding makes it false.
        r.risk_level = worst == 3 ? "high" : worst == 2 ? "medium" : worst == 1 ? "low" : "none";
        r.is_safe = worst < 2;
        if (r.threats.empty()) {
            r.summary = "No active content found.";
        } else {
            // The first number counts kinds and the second counts occurrences: three link scripts
            // and one launch action read as 2 kinds, 4 in all.
            r.summary = "Found " + std::to_string(r.threats.size()) + (r.threats.size() == 1 ? " kind" : " kinds") +
                        " of active content (" + std::to_string(total) + " in all); risk level " + r.risk_level + ".";
        }
        return r;
    }

    struct Found {
        std::size_t count = 0;
        std::vector<std::string> locations;
    };
    QPDF& q_;
    std::map<std::string, Found> found_;
    std::set<QPDFObjGen> actions_seen_, annots_seen_, fields_seen_;
};

// Strips a dangerous action, or the dangerous links of its /Next chain; answers whether the
// action itself must go, and counts what went.
bool strip_action(QPDFObjectHandle a, std::size_t& removed, std::set<QPDFObjGen>& doomed, int depth = 0) {
    if (depth > 64) return false;
    if (a.isArray()) {
        // Goes backwards because erasing an entry shifts those after it; the indexes still to be
        // visited stay valid.
        for (int i = a.getArrayNItems() - 1; i >= 0; --i) {
            if (strip_action(a.getArrayItem(i), removed, doomed, depth + 1)) a.eraseItem(i);
        }
        // An array is never reported as having to go, even when it has been emptied. The caller
        // checks for that and drops the /Next key.
        return false;
    }
    if (!a.isDictionary()) return false;
    if (is_dangerous(effect_of(a))) {
        // Counts detached uses, not distinct objects: one indirect script that two links refer to
        // adds 2.
        ++removed;
        // The object is only noted here and nulled at the end of remove_scripts. Nulled at once,
        // it would no longer be recognised as a script at its other holders, and their keys would
        // stay behind.
        if (a.isIndirect()) doomed.insert(a.getObjGen());
        QPDFObjectHandle js = a.getKey("/JS");
        // The script text can be an indirect string or stream of its own, which would survive the
        // removal of its action unless it were noted too.
        if (js.isIndirect()) doomed.insert(js.getObjGen());
        return true;
    }
    if (a.hasKey("/Next")) {
        QPDFObjectHandle next = a.getKey("/Next");
        // A harmless action keeps its place and loses only the dangerous continuation: a link that
        // opens a URI and then runs a script still opens the URI.
        if (strip_action(next, removed, doomed, depth + 1)) a.removeKey("/Next");
        else if (next.isArray() && next.getArrayNItems() == 0) a.removeKey("/Next");
    }
    return false;
}

// Cleans one object together with the direct values nested in it. Indirect values are left alone
// because remove_scripts hands each of them over separately; following them here would repeat work
// and could run in circles.
void strip_dictionary(QPDFObjectHandle d, std::size_t& removed, std::set<QPDFObjGen>& doomed, int depth) {
    if (depth > 64) return;
    if (d.isStream()) d = d.getDict();
    if (d.isArray()) {
        for (int i = 0; i < d.getArrayNItems(); ++i) {
            QPDFObjectHandle item = d.getArrayItem(i);
            if (!item.isIndirect()) strip_dictionary(item, removed, doomed, depth + 1);
        }
        return;
    }
    if (!d.isDictionary()) return;
    if (d.hasKey("/A") && strip_action(d.getKey("/A"), removed, doomed)) d.removeKey("/A");
    if (d.getKey("/AA").isDictionary()) {
        QPDFObjectHandle aa = d.getKey("/AA");
        // getKeys returns a set of its own, so removing keys from the dictionary does not disturb
        // the loop.
        for (const auto& key : aa.getKeys())
            if (strip_action(aa.getKey(key), removed, doomed)) aa.removeKey(key);
        if (aa.getKeys().empty()) d.removeKey("/AA");
    }
    for (const auto& key : d.getKeys()) {
        // /A and /AA have been dealt with above. /Next is either the rest of an action chain,
        // which strip_action follows, or the next bookmark.
        if (key == "/A" || key == "/AA" || key == "/Next") continue;
        QPDFObjectHandle v = d.getKey(key);
        if (!v.isIndirect() && (v.isDictionary() || v.isArray())) strip_dictionary(v, removed, doomed, depth + 1);
    }
}

}  // namespace

const std::vector<ThreatKind>& threat_kinds() { return kKinds; }

json::Value to_json(const SecurityScanResult& r) {
    json::Array threats;
    for (const auto& t : r.threats) {
        threats.push_back(json::object({
            {"code", t.code},
            {"threat_type", t.threat_type},
            {"severity", t.severity},
            {"description", t.description},
            {"location", t.location},
            {"count", static_cast<unsigned long long>(t.count)},
        }));
    }
    return json::object({
        {"is_safe", r.is_safe},
        {"risk_level", r.risk_level},
        {"threats", std::move(threats)},
        {"summary", r.summary},
    });
}

// Compares with the full 8-byte PNG signature or the first three bytes of a JPEG. Input shorter
// than a signature, including an empty one, does not match it.
bool is_png_or_jpeg(std::string_view b) {
    return b.starts_with("\x89PNG\r\n\x1a\n") || b.starts_with("\xff\xd8\xff");
}

std::vector<std::string> own_image_attachment_names(QPDF& q) {
    QPDFObjectHandle info = q.getTrailer().getKey("/Info");
    if (!info.isDictionary()) return {};
    QPDFObjectHandle keywords = info.getKey("/Keywords");
    if (!keywords.isString()) return {};
    const std::string text = keywords.getUTF8Value();
    // The marker may stand anywhere in the keywords, and its first occurrence counts. It is 19
    // characters long, so in text that begins with it the colon is at index 19 and the JSON starts
    // at 20.
    const auto at = text.find(kMarker);
    if (at == std::string::npos) return {};
    std::vector<std::string> names;
    // The model follows the marker and a colon; a damaged model names nothing.
    const std::size_t json_at = at + kMarker.size();
    if (json_at >= text.size() || text[json_at] != ':') return {};
    auto model = json::parse(std::string_view(text).substr(json_at + 1));
    if (!model || !model->is_object()) return {};
    // The model maps pages to arrays of records. A value of another shape is skipped without
    // giving up on the remaining pages.
    for (const auto& [page, records] : model->as_object()) {
        if (!records.is_array()) continue;
        for (const auto& rec : records.as_array()) {
            // A name must have the program's prefix and at least one character after it, so
            // "brevane_img_" alone is not accepted. Names can repeat in the list.
            const json::Value* name = rec.find("imageAttachment");
            if (name && name->is_string() && name->as_string().starts_with(kOwnPrefix) &&
                name->as_string().size() > kOwnPrefix.size())
                names.push_back(name->as_string());
        }
    }
    return names;
}

SecurityScanResult scan_document(QPDF& q) { return Scanner(q).run(); }

// The failures come back as text: a file that does not load, objects lost while reading, or an
// exception that escapes the separate walks. A walk that fails on its own is not an error here but
// an "unchecked" threat in the result.
std::expected<SecurityScanResult, std::string> scan_security(Bytes data) {
    auto doc = pdf::Document::load(std::move(data));
    if (!doc) return std::unexpected(pdf::load_failure_text(doc.error()));
    try {
        // Objects the library could not read cannot be scanned: no verdict on the rest.
        if (auto d = doc->loss()) return std::unexpected("Failed to scan PDF: " + *d);
        auto r = scan_document(doc->qpdf());
        diagnostics::note("optimize", "scan: " + std::to_string(r.threats.size()) + " kinds, risk " + r.risk_level);
        return r;
    } catch (...) {
        return std::unexpected("Failed to scan PDF: " + pdf::describe_current_exception());
    }
}

// Adds up occurrences, not kinds. Launch actions are left out, although remove_scripts includes
// them in its number, so the two totals can differ for the same document.
std::size_t count_scripts(const SecurityScanResult& r) {
    std::size_t n = 0;
    for (const auto& t : r.threats) {
        if (t.code == "document_script" || t.code == "auto_open" || t.code == "field_script" ||
            t.code == "other_script" || t.code == "form_formatting" || t.code == "xfa_scripts")
            n += t.count;
    }
    return n;
}

// Works in a fixed order: the script name tree and the open action first, since the general pass
// does not recognise those places, then all objects and the trailer, and last the nulling of what
// was noted in doomed.
std::size_t remove_scripts(QPDF& q) {
    std::size_t removed = 0;
    std::set<QPDFObjGen> doomed;
    QPDFObjectHandle root = q.getRoot();
    // Only the script names: the same tree's neighbours (named destinations, attachments)
    // are what the outline, the links and the attachment list rely on.
    QPDFObjectHandle names = root.getKey("/Names");
    if (names.isDictionary() && names.hasKey("/JavaScript")) {
        QPDFObjectHandle tree = names.getKey("/JavaScript");
        if (tree.isDictionary()) {
            // A tree the walk cannot follow still goes as a whole below, and the walk over
            // every object strips the scripts it held.
            try {
                QPDFNameTreeObjectHelper helper(tree, q);
                for (auto& [name, value] : helper) {
                    // Each name counts once, even when its value is not a dictionary. The values
                    // are noted for nulling because removing the tree only cuts the reference to
                    // them.
                    ++removed;
                    if (value.isIndirect()) doomed.insert(value.getObjGen());
                    QPDFObjectHandle js = value.isDictionary() ? value.getKey("/JS") : QPDFObjectHandle::newNull();
                    if (js.isIndirect()) doomed.insert(js.getObjGen());
                }
            } catch (...) {
                diagnostics::note("optimize", "sanitize: the script name tree could not be followed: " +
                                                  pdf::describe_current_exception());
            }
        }
        // Done after the walk, which needs the tree, and also when the walk failed or the entry
        // was no dictionary.
        names.removeKey("/JavaScript");
    }
    QPDFObjectHandle open = root.getKey("/OpenAction");
    // An open action that only jumps to a page is kept here and loses at most the dangerous part
    // of its chain. sanitize_document removes the key altogether afterwards.
    if (open.isDictionary() && strip_action(open, removed, doomed)) root.removeKey("/OpenAction");
    for (auto& o : q.getAllObjects()) strip_dictionary(o, removed, doomed, 0);
    // The trailer is not an indirect object and so is not in the list from getAllObjects; anything
    // held directly in it would be missed without this call.
    strip_dictionary(q.getTrailer(), removed, doomed, 0);
    // The script objects themselves go, so nothing can refer its way back to them.
    for (const auto& og : doomed) q.replaceObject(og, QPDFObjectHandle::newNull());
    return removed;
}

void sanitize_document(QPDF& q) {
    const std::size_t scripts = remove_scripts(q);
    QPDFObjectHandle root = q.getRoot();
    root.removeKey("/OpenAction");
    QPDFObjectHandle names = root.getKey("/Names");
    // Removing /JavaScript may have left the dictionary empty. With named destinations or
    // attachments still in it, it stays.
    if (names.isDictionary() && names.getKeys().empty()) root.removeKey("/Names");
    // Without its XFA packets a hybrid form is an ordinary AcroForm that any viewer fills.
    QPDFObjectHandle acroform = root.getKey("/AcroForm");
    bool had_xfa = false;
    if (acroform.isDictionary() && acroform.hasKey("/XFA")) {
        acroform.removeKey("/XFA");
        had_xfa = true;
    }
    // This flag asks a viewer to build the pages from the XFA form, which has nothing left to
    // build from once the packets are gone.
    root.removeKey("/NeedsRendering");
    // The number comes from remove_scripts, which does not look inside XFA packets; scripts
    // removed with those are covered only by the mention of the form.
    diagnostics::note("optimize", "sanitize: removed " + std::to_string(scripts) + " scripts or launch actions" +
                                      (had_xfa ? " and the XFA form" : ""));
}

// Returns the complete rewritten document or an error text. A failure at any step means no bytes
// at all, so a partly cleaned document is never handed out.
std::expected<Bytes, std::string> sanitize(Bytes data) {
    auto doc = pdf::Document::load(std::move(data));
    if (!doc) return std::unexpected(pdf::load_failure_text(doc.error()));
    // Judged before the scripts go: their objects become null on purpose.
    if (auto lost = doc->loss()) return std::unexpected("Failed to sanitize PDF: " + *lost);
    try {
        sanitize_document(doc->qpdf());
    } catch (...) {
        return std::unexpected("Failed to sanitize PDF: " + pdf::describe_current_exception());
    }
    auto out = doc->save();
    if (!out) return std::unexpected(pdf::save_failure_text(out.error()));
    return out;
}

}  // namespace brevane::optimize
