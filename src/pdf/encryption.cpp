#include "src/pdf/encryption.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/random.hpp"
#include "src/shell/diagnostics.hpp"

namespace brevane::pdf {

namespace {

// The password as typed, then the forms the qpdf tools also try: older handlers want
// PDFDocEncoding, and some writers stored the bytes of a mis-decoded text.
std::vector<std::string> password_candidates(const std::string& password) {
    std::vector<std::string> out{password};
    auto add = [&](const std::string& p) {
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    };
    std::string pdfdoc;
    if (QUtil::utf8_to_pdf_doc(password, pdfdoc)) add(pdfdoc);
    for (const auto& p : QUtil::possible_repaired_encodings(password)) add(p);
    return out;
}

std::string random_password() {
    std::array<std::uint8_t, 32> raw{};
    random::fill(raw);
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (auto b : raw) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

Grants from_switches(Permissions allow) {
    Grants g;
    g.print_high = g.print_low = allow.printing;
    g.extract = allow.copying;
    g.assemble = g.annotate = g.fill_forms = g.modify_other = allow.modification;
    return g;
}

Grants grants_of(QPDF& q) {
    Grants g;
    g.print_high = q.allowPrintHighRes();
    g.print_low = q.allowPrintLowRes();
    g.extract = q.allowExtractAll();
    g.accessibility = q.allowAccessibility();
    g.assemble = q.allowModifyAssembly();
    g.annotate = q.allowModifyAnnotation();
    g.fill_forms = q.allowModifyForm();
    g.modify_other = q.allowModifyOther();
    return g;
}

}  // namespace

bool Grants::restricts() const { return !(*this == Grants{}); }

std::expected<EncryptionStatus, std::string> encryption_status(Bytes data, const std::string& password) {
    // The password in the encodings decrypt() accepts, so both agree on what it opens.
    std::vector<std::string> candidates = password.empty() ? std::vector<std::string>{""} : password_candidates(password);
    std::optional<Document> doc;
    for (std::size_t i = 0; i < candidates.size() && !doc; ++i) {
        Bytes input = i + 1 < candidates.size() ? data : std::move(data);
        auto loaded = Document::load(std::move(input), candidates[i]);
        if (loaded) {
            doc.emplace(std::move(*loaded));
        } else if (!loaded.error().wrong_password) {
            return std::unexpected(load_failure_text(loaded.error()));
        }
    }
    if (!doc) return EncryptionStatus{true, true, std::nullopt, false};
    EncryptionStatus status{doc->qpdf().isEncrypted(), false, std::nullopt, false};
    if (status.encrypted) {
        status.grants = grants_of(doc->qpdf());
        status.owner_access = doc->qpdf().ownerPasswordMatched();
    }
    return status;
}

std::expected<Bytes, std::string> decrypt(Bytes data, const std::string& password) {
    std::vector<std::string> candidates = password_candidates(password);
    std::optional<Document> opened;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // Every try but the last needs its own copy: the reader refers into the bytes.
        Bytes input = i + 1 < candidates.size() ? data : std::move(data);
        auto doc = Document::load(std::move(input), candidates[i]);
        if (doc) {
            opened.emplace(std::move(*doc));
            break;
        }
        if (!doc.error().wrong_password) return std::unexpected(load_failure_text(doc.error()));
    }
    if (!opened) return std::unexpected(std::string(kIncorrectPassword));
    auto out = opened->save([](QPDFWriter& w) { w.setPreserveEncryption(false); });
    if (!out) return std::unexpected(save_failure_text(out.error()));
    return out;
}

namespace {

bool random_owner_needed(const std::string& user_password, const std::string& owner_password, const Grants& allow) {
    const bool restricted = allow.restricts();
    // With AES-256 an empty owner password opens the document without any password at all,
    // so it would undo a user password even when nothing is restricted.
    if (owner_password.empty() && !user_password.empty()) return true;
    return restricted && (owner_password.empty() || owner_password == user_password);
}

}  // namespace

bool needs_random_owner(const std::string& user_password, const std::string& owner_password, Permissions allow) {
    return random_owner_needed(user_password, owner_password, from_switches(allow));
}

std::expected<Bytes, std::string> encrypt(Bytes data, const std::string& user_password,
                                          const std::string& owner_password, Permissions allow) {
    return encrypt_granting(std::move(data), user_password, owner_password, from_switches(allow));
}

std::expected<Bytes, std::string> encrypt_granting(Bytes data, const std::string& user_password,
                                                   const std::string& owner_password, const Grants& allow) {
    // The writer takes C strings: a NUL would silently cut the password short.
    if (user_password.find('\0') != std::string::npos || owner_password.find('\0') != std::string::npos) {
        return std::unexpected(std::string("A password cannot contain the NUL character"));
    }
    auto doc = Document::load(std::move(data));
    if (!doc) return std::unexpected(load_failure_text(doc.error()));
    std::string owner = owner_password;
    if (random_owner_needed(user_password, owner_password, allow)) {
        owner = random_password();
        diagnostics::note("pdf", "encrypt: restrictions need an owner password of their own; a random one was set");
    }
    auto out = doc->save([&](QPDFWriter& w) {
        w.setR6EncryptionParameters(user_password.c_str(), owner.c_str(), allow.accessibility, allow.extract,
                                    allow.assemble, allow.annotate, allow.fill_forms, allow.modify_other,
                                    allow.print_high  ? qpdf_r3p_full
                                    : allow.print_low ? qpdf_r3p_low
                                                      : qpdf_r3p_none,
                                    /*encrypt_metadata_aes=*/true);
    });
    std::fill(owner.begin(), owner.end(), '\0');
    if (!out) return std::unexpected(save_failure_text(out.error()));
    return out;
}

std::expected<Bytes, std::string> encrypt_like(Bytes data, Bytes original, const std::string& password) {
    auto from = Document::load(std::move(original), password);
    if (!from) {
        if (from.error().wrong_password) return std::unexpected(std::string(kIncorrectPassword));
        return std::unexpected(load_failure_text(from.error()));
    }
    if (!from->qpdf().isEncrypted()) return std::unexpected(std::string("The original document is not encrypted"));
    auto doc = Document::load(std::move(data));
    if (!doc) return std::unexpected(load_failure_text(doc.error()));
    auto out = doc->save([&](QPDFWriter& w) { w.copyEncryptionParameters(from->qpdf()); });
    if (!out) return std::unexpected(save_failure_text(out.error()));
    return out;
}

}  // namespace brevane::pdf
