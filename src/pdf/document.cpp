#include "src/pdf/document.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cctype>
#include <map>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include "src/shell/diagnostics.hpp"

namespace brevane::pdf {

// Declared in this order so the reader goes first: it refers into the bytes.
struct Document::Held {
    Held(Bytes b, bool attempt_recovery) : bytes(std::move(b)), qpdf(std::make_unique<QPDF>()) {
        qpdf->setSuppressWarnings(true);
        qpdf->setAttemptRecovery(attempt_recovery);
    }
    // An empty buffer still needs a valid pointer.
    const char* data() const {
        static const char empty = 0;
        return bytes.empty() ? &empty : reinterpret_cast<const char*>(bytes.data());
    }

    Bytes bytes;
    std::unique_ptr<QPDF> qpdf;
    std::optional<std::optional<std::string>> loss;  // judged once, on first need
    bool tolerate_damage = false;
    // Only the attachments are encrypted and their password was not given: the document is
    // written without encryption, the attachments as the encrypted bytes they are.
    bool attachments_locked = false;
};

namespace {

std::string describe(const QPDFExc& e) {
    std::string detail = e.getMessageDetail();
    if (detail.empty()) return e.what();
    const std::string object = e.getObject();
    return object.empty() ? detail : detail + " (" + object + ")";
}

// Depth of the page tree along its longest path, as the library's recursive walks go down it:
// a node that two parents share counts at the deeper of the two. Walked with an explicit
// stack; each shared node's height is worked out once, and a node that holds itself ends its
// path (the library refuses such a tree). True when a node sits deeper than the limit.
bool page_tree_too_deep(QPDF& q) {
    QPDFObjectHandle trailer = q.getTrailer();
    if (!trailer.isDictionary()) return false;
    QPDFObjectHandle root = trailer.getKey("/Root");
    if (!root.isDictionary()) return false;
    auto is_node = [](QPDFObjectHandle h) { return h.isDictionary() && h.getKey("/Kids").isArray(); };
    struct Frame {
        QPDFObjectHandle node;
        int next = 0;
        std::size_t height = 0;  // node levels below this one
    };
    std::map<QPDFObjGen, std::size_t> height_of;
    std::set<QPDFObjGen> on_path;
    std::vector<Frame> path;
    QPDFObjectHandle top = root.getKey("/Pages");
    if (!is_node(top)) return false;
    if (top.isIndirect()) on_path.insert(top.getObjGen());
    path.push_back({top});
    while (!path.empty()) {
        if (path.size() > kMaxPageTreeDepth) return true;
        Frame& f = path.back();
        QPDFObjectHandle kids = f.node.getKey("/Kids");
        if (f.next < kids.getArrayNItems()) {
            QPDFObjectHandle kid = kids.getArrayItem(f.next++);
            if (!is_node(kid)) continue;
            if (kid.isIndirect()) {
                const QPDFObjGen og = kid.getObjGen();
                if (on_path.count(og)) continue;
                if (auto known = height_of.find(og); known != height_of.end()) {
                    if (path.size() + 1 + known->second > kMaxPageTreeDepth) return true;
                    f.height = std::max(f.height, known->second + 1);
                    continue;
                }
                on_path.insert(og);
            }
            path.push_back({kid});
            continue;
        }
        const std::size_t height = f.height;
        const QPDFObjectHandle done = f.node;
        path.pop_back();
        if (done.isIndirect()) {
            on_path.erase(done.getObjGen());
            height_of[done.getObjGen()] = height;
        }
        if (!path.empty()) path.back().height = std::max(path.back().height, height + 1);
    }
    return false;
}

// Where the object's "n g obj" header stands in the bytes: at its table offset, else its
// last occurrence (the latest revision).
std::size_t header_at(const QPDFObjGen& og, const QPDFXRefEntry& entry, std::string_view bytes) {
    const std::string header = std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " obj";
    const auto offset = static_cast<std::size_t>(std::max<qpdf_offset_t>(entry.getOffset(), 0));
    if (offset < bytes.size() && bytes.substr(offset).starts_with(header)) return offset;
    std::size_t found = std::string_view::npos;
    for (std::size_t at = bytes.find(header); at != std::string_view::npos; at = bytes.find(header, at + 1)) {
        if (at == 0 || !std::isdigit(static_cast<unsigned char>(bytes[at - 1]))) found = at;
    }
    return found;
}

// True when the bytes hold the object: an object stream lists it, or its "n g obj" header
// stands in the file. A table entry alone may point at nothing.
bool in_file(const QPDFObjectHandle& h, const std::map<QPDFObjGen, QPDFXRefEntry>& xref, std::string_view bytes) {
    if (!h.isIndirect()) return false;
    auto entry = xref.find(h.getObjGen());
    if (entry == xref.end()) return false;
    if (entry->second.getType() == 2) return true;
    return header_at(h.getObjGen(), entry->second, bytes) != std::string_view::npos;
}

// The bytes of a stream object as the file holds them (encrypted, if it is): its dictionary's
// text and the data from "stream" to "endstream".
struct RawStream {
    std::string dict;
    std::string data;
};
std::optional<RawStream> raw_stream(const QPDFObjGen& og, const std::map<QPDFObjGen, QPDFXRefEntry>& xref,
                                    std::string_view bytes) {
    auto entry = xref.find(og);
    if (entry == xref.end() || entry->second.getType() != 1) return std::nullopt;
    const std::size_t at = header_at(og, entry->second, bytes);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t dict_at = bytes.find("obj", at) + 3;
    const std::size_t keyword = bytes.find("stream", dict_at);
    const std::size_t next_object = bytes.find("endobj", dict_at);
    if (keyword == std::string_view::npos || keyword > next_object) return std::nullopt;
    std::size_t data_at = keyword + 6;
    if (data_at < bytes.size() && bytes[data_at] == '\r') ++data_at;
    if (data_at < bytes.size() && bytes[data_at] == '\n') ++data_at;
    std::size_t end = bytes.find("endstream", data_at);
    if (end == std::string_view::npos) return std::nullopt;
    while (end > data_at && (bytes[end - 1] == '\n' || bytes[end - 1] == '\r')) --end;
    return RawStream{std::string(bytes.substr(dict_at, keyword - dict_at)), std::string(bytes.substr(data_at, end - data_at))};
}

// A page's content stream that the library could not read (its /Length names itself, say)
// but whose bytes stand in the file, read from them as other readers read it: the data runs
// from "stream" to the next "endstream".
std::optional<QPDFObjectHandle> reread_stream(QPDF& q, const QPDFObjectHandle& ref,
                                              const std::map<QPDFObjGen, QPDFXRefEntry>& xref,
                                              std::string_view bytes) {
    auto raw = raw_stream(ref.getObjGen(), xref, bytes);
    if (!raw) return std::nullopt;
    QPDFObjectHandle dict = QPDFObjectHandle::parse(&q, raw->dict, "content stream dictionary");
    if (!dict.isDictionary()) return std::nullopt;
    QPDFObjectHandle filter = dict.getKey("/Filter");
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    auto direct = [](QPDFObjectHandle h) { return h.isName() || h.isArray() || h.isDictionary() || h.isNull(); };
    if (!direct(filter) || !direct(parms)) return std::nullopt;
    QPDFObjectHandle stream = q.newStream();
    stream.replaceStreamData(raw->data, filter, parms);
    return stream;
}

void reread_unreadable_contents(QPDF& q, std::string_view bytes) {
    const std::map<QPDFObjGen, QPDFXRefEntry> xref = q.getXRefTable();
    for (QPDFObjectHandle page : q.getAllPages()) {
        QPDFObjectHandle contents = page.getKey("/Contents");
        if (contents.isArray()) {
            for (int i = 0; i < contents.getArrayNItems(); ++i) {
                QPDFObjectHandle part = contents.getArrayItem(i);
                if (part.isIndirect() && !part.isStream())
                    if (auto s = reread_stream(q, part, xref, bytes)) contents.setArrayItem(i, *s);
            }
        } else if (contents.isIndirect() && !contents.isStream()) {
            if (auto s = reread_stream(q, contents, xref, bytes)) page.replaceKey("/Contents", *s);
        }
    }
}

bool identity(QPDFObjectHandle filter) { return !filter.isName() || filter.getName() == "/Identity"; }

// True when the encryption covers only embedded files: strings and streams use the identity
// filter, so the pages read without the password.
bool only_attachments_encrypted(QPDF& q) {
    QPDFObjectHandle e = q.getTrailer().getKey("/Encrypt");
    if (!e.isDictionary() || !e.getKey("/V").isInteger() || e.getKey("/V").getIntValue() < 4) return false;
    return identity(e.getKey("/StmF")) && identity(e.getKey("/StrF"));
}

// Each embedded file keeps the encrypted bytes the file holds, its crypt filter named first so
// that every reader sees it cannot decode them (the key needs the password).
void keep_attachments_encrypted(QPDF& q, std::string_view bytes) {
    const std::map<QPDFObjGen, QPDFXRefEntry> xref = q.getXRefTable();
    QPDFObjectHandle e = q.getTrailer().getKey("/Encrypt");
    QPDFObjectHandle eff = e.getKey("/EFF");
    if (!eff.isName()) eff = QPDFObjectHandle::newName("/Identity");
    if (eff.getName() == "/Identity") return;
    std::set<QPDFObjGen> files;
    for (QPDFObjectHandle& o : q.getAllObjects()) {
        if (o.isStream() && o.getDict().getKey("/Type").isName() && o.getDict().getKey("/Type").getName() == "/EmbeddedFile")
            files.insert(o.getObjGen());
        if (!o.isDictionary() || !o.getKey("/EF").isDictionary()) continue;
        QPDFObjectHandle ef = o.getKey("/EF");
        for (const auto& key : ef.getKeys())
            if (ef.getKey(key).isStream()) files.insert(ef.getKey(key).getObjGen());
    }
    for (const auto& og : files) {
        QPDFObjectHandle stream = q.getObject(og);
        auto raw = raw_stream(og, xref, bytes);
        if (!raw) continue;
        QPDFObjectHandle dict = stream.getDict();
        QPDFObjectHandle filters = QPDFObjectHandle::newArray({QPDFObjectHandle::newName("/Crypt")});
        QPDFObjectHandle parms = QPDFObjectHandle::newArray({QPDFObjectHandle::parse("<< /Type /CryptFilterDecodeParms >>")});
        parms.getArrayItem(0).replaceKey("/Name", eff);
        QPDFObjectHandle old = dict.getKey("/Filter"), old_parms = dict.getKey("/DecodeParms");
        if (old.isName()) old = QPDFObjectHandle::newArray({old});
        if (old_parms.isDictionary() || old_parms.isNull()) old_parms = QPDFObjectHandle::newArray({old_parms});
        if (old.isArray()) {
            for (int i = 0; i < old.getArrayNItems(); ++i) {
                filters.appendItem(old.getArrayItem(i));
                parms.appendItem(i < old_parms.getArrayNItems() ? old_parms.getArrayItem(i) : QPDFObjectHandle::newNull());
            }
        }
        stream.replaceStreamData(raw->data, filters, parms);
        // The writer drops crypt filters from a document it writes without encryption: this
        // key keeps saying what the bytes are.
        dict.replaceKey(std::string(kEncryptedAttachmentKey), QPDFObjectHandle::newBool(true));
    }
}

// What a reader of the document would miss: pages the tree names that could not be read,
// page content that could not be read or decoded, streams whose data is gone. A reference to
// an object the file never had is not a loss: every reader sees the same nothing there.
std::optional<std::string> find_loss(QPDF& q, std::string_view bytes) {
    const std::map<QPDFObjGen, QPDFXRefEntry> xref = q.getXRefTable();
    QPDFObjectHandle tree = q.getRoot().getKey("/Pages");
    if (!tree.isDictionary()) {
        if (in_file(tree, xref, bytes)) return "the page tree cannot be read";
        return std::nullopt;
    }
    // The leaves as the tree names them, nodes once each (a tree that holds itself ends here).
    std::size_t leaves = 0;
    std::vector<QPDFObjectHandle> todo{tree};
    std::set<QPDFObjGen> seen;
    if (tree.isIndirect()) seen.insert(tree.getObjGen());
    while (!todo.empty()) {
        QPDFObjectHandle node = todo.back();
        todo.pop_back();
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (!kids.isArray()) continue;
        const int n = kids.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle kid = kids.getArrayItem(i);
            if (!kid.isDictionary()) {
                if (kid.isIndirect()) return "page " + std::to_string(leaves + 1) + " cannot be read";
                continue;
            }
            if (kid.getKey("/Kids").isArray() && !(kid.getKey("/Type").isName() &&
                                                   kid.getKey("/Type").getName() == "/Page")) {
                if (!kid.isIndirect() || seen.insert(kid.getObjGen()).second) todo.push_back(kid);
                continue;
            }
            ++leaves;
        }
    }
    const std::vector<QPDFObjectHandle>& pages = q.getAllPages();
    if (pages.size() < leaves)
        return std::to_string(leaves - pages.size()) + " of its " + std::to_string(leaves) +
               " pages cannot be read";
    Pl_Discard discard;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        QPDFObjectHandle page = pages[p];
        QPDFObjectHandle contents = page.getKey("/Contents");
        std::vector<QPDFObjectHandle> parts;
        if (contents.isArray()) {
            for (int i = 0; i < contents.getArrayNItems(); ++i) parts.push_back(contents.getArrayItem(i));
        } else {
            parts.push_back(contents);
        }
        for (auto& part : parts) {
            const std::string page = "the content of page " + std::to_string(p + 1);
            if (part.isStream()) {
                if (!part.pipeStreamData(&discard, nullptr, 0, qpdf_dl_generalized, true))
                    return page + " cannot be decoded";
            } else if (in_file(part, xref, bytes)) {
                return page + " cannot be read";
            }
        }
    }
    for (QPDFObjectHandle& o : q.getAllObjects()) {
        if (o.isStream() && !o.pipeStreamData(&discard, nullptr, 0, qpdf_dl_none, true))
            return "the data of object " + o.getObjGen().unparse(' ') + " cannot be read";
    }
    return std::nullopt;
}

}  // namespace

Document::Document(std::unique_ptr<Held> held) : held_(std::move(held)) {}
Document::Document(Document&&) noexcept = default;
// Safe: the old reader and its bytes go together, reader first.
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

QPDF& Document::qpdf() { return *held_->qpdf; }
const Bytes& Document::bytes() const { return held_->bytes; }

std::string describe_current_exception() {
    try {
        throw;
    } catch (const QPDFExc& e) {
        std::string detail = e.getMessageDetail();
        return detail.empty() ? std::string(e.what()) : detail;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::expected<Document, LoadFailure> Document::load(Bytes bytes, std::string_view password, bool attempt_recovery) {
    auto held = std::make_unique<Held>(std::move(bytes), attempt_recovery);
    QPDF& q = *held->qpdf;
    // The reader takes a C string: a password with a NUL in it can match no real one.
    if (password.find('\0') != std::string_view::npos) return std::unexpected(LoadFailure{true, "invalid password"});
    const std::string pw(password);
    try {
        const char* data = held->data();
        q.processMemoryFile("document", data, held->bytes.size(), pw.c_str());
        if (page_tree_too_deep(q)) {
            diagnostics::note("pdf", "load refused: the page tree is deeper than " + std::to_string(kMaxPageTreeDepth));
            return std::unexpected(LoadFailure{false, std::string(kPageTreeTooDeep) + " (more than " +
                                                          std::to_string(kMaxPageTreeDepth) + " levels)"});
        }
        // Bytes of an encrypted document are not its content.
        if (attempt_recovery && !q.isEncrypted()) {
            try {
                reread_unreadable_contents(q, std::string_view(data, held->bytes.size()));
            } catch (...) {
                // What stays unreadable is judged by loss().
            }
        }
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password) {
            // Pages that need no password open without one; only the attachments stay locked.
            if (password.empty()) {
                held->qpdf.reset();
                if (auto open = open_attachments_locked(std::move(held->bytes), attempt_recovery)) return std::move(*open);
            }
            return std::unexpected(LoadFailure{true, "invalid password"});
        }
        diagnostics::note("pdf", std::string("load failed: ") + e.what());
        return std::unexpected(LoadFailure{false, describe_current_exception()});
    } catch (...) {
        return std::unexpected(LoadFailure{false, describe_current_exception()});
    }
    return Document(std::move(held));
}

std::optional<Document> Document::open_attachments_locked(Bytes bytes, bool attempt_recovery) {
    auto held = std::make_unique<Held>(std::move(bytes), attempt_recovery);
    QPDF& q = *held->qpdf;
    // Without the password the key is unknown: a stand-in key opens the document, and nothing
    // it would decrypt is read (strings and streams use the identity filter, the attachments
    // are taken from the bytes as they stand).
    q.setPasswordIsHexKey(true);
    try {
        const char* data = held->data();
        q.processMemoryFile("document", data, held->bytes.size(), std::string(64, '0').c_str());
        if (!only_attachments_encrypted(q) || page_tree_too_deep(q)) return std::nullopt;
        keep_attachments_encrypted(q, std::string_view(data, held->bytes.size()));
    } catch (...) {
        return std::nullopt;
    }
    held->attachments_locked = true;
    diagnostics::note("pdf", "opened without a password: only the attachments are encrypted");
    return Document(std::move(held));
}

std::optional<std::string> Document::loss() {
    if (!held_->loss) {
        std::optional<std::string> found;
        try {
            const Bytes& b = bytes();
            found = find_loss(qpdf(), std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        } catch (...) {
            found = describe_current_exception();
        }
        if (found) *found = "the document is damaged: " + *found;
        const auto w = warnings();
        if (!w.empty())
            diagnostics::note("pdf", "read with " + std::to_string(w.size()) + " warnings, first: " + w.front() +
                                         (found ? "; " + *found : "; nothing is missing"));
        held_->loss = std::move(found);
    }
    return *held_->loss;
}

std::vector<std::string> Document::warnings() {
    std::vector<std::string> out;
    for (const QPDFExc& w : qpdf().getWarnings()) out.push_back(describe(w));
    return out;
}

void Document::tolerate_damage() { held_->tolerate_damage = true; }

std::expected<Bytes, std::string> Document::save(const std::function<void(QPDFWriter&)>& configure,
                                                 const std::function<void(QPDFWriter&)>& written) {
    try {
        QPDFWriter w(qpdf());
        w.setOutputMemory();
        // The stand-in key must not encrypt anything.
        if (held_->attachments_locked) w.setPreserveEncryption(false);
        if (configure) configure(w);
        w.write();
        // Writing reads every object: what it could not read shows only now.
        if (auto d = held_->tolerate_damage ? std::nullopt : loss()) {
            diagnostics::note("pdf", "save refused: " + *d);
            return std::unexpected(std::move(*d));
        }
        if (written) written(w);
        std::shared_ptr<Buffer> buf = w.getBufferSharedPointer();
        const auto* p = buf->getBuffer();
        return Bytes(p, p + buf->getSize());
    } catch (...) {
        std::string detail = describe_current_exception();
        diagnostics::note("pdf", "save failed: " + detail);
        return std::unexpected(std::move(detail));
    }
}

std::string load_failure_text(const LoadFailure& f) { return "Failed to load PDF: " + f.detail; }
std::string save_failure_text(std::string_view detail) { return "Failed to save PDF: " + std::string(detail); }

}  // namespace brevane::pdf
