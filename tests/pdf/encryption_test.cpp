/*
 * Checks reading, removing and adding PDF encryption against the qpdf program, so that the code
 * under test isn't its only judge. For status and decryption, qpdf makes the encrypted input; for
 * encryption, its report and check run on the output, and `open_with` loads the result again to
 * see which rights a password gives. Sample documents are built on first use and kept for the
 * whole run, so tests share them and must treat them as read-only. The tests can run in any order.
 */
#include "src/pdf/encryption.hpp"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "src/pdf/pages.hpp"
#include "tests/pdf/fixtures.hpp"

namespace brevane::pdf {
namespace {

using namespace testing;

// Built on the first call and kept until the program ends, so references and pointers to it, such
// as the one in a case table below, stay valid.
const Bytes& plain() {
    static const Bytes b = gs_pages(3);
    return b;
}

struct Encrypted {
    Crypt kind;
    std::string user, owner;
    // Serves both as trace text and as the cache key in `encrypted`. A field added to this struct
    // must appear here too, or two different variants would share one cached document.
    std::string label() const {
        return std::string(crypt_name(kind)) + " user='" + user + "' owner='" + owner + "'";
    }
};

// Every handler, with and without an owner password, with and without a user password.
std::vector<Encrypted> variants() {
    // Three variants per handler. Both passwords empty is left out.
    std::vector<Encrypted> out;
    for (Crypt k : kAllCrypts) {
        out.push_back({k, "user", "owner"});
        out.push_back({k, "user", ""});
        out.push_back({k, "", "owner"});
    }
    return out;
}

// Keeps one encrypted copy per label, because several tests walk the same variants and each miss
// means another encryption. `std::map` doesn't move its entries when others are added, so
// references returned earlier stay good.
const Bytes& encrypted(const Encrypted& e) {
    static std::map<std::string, Bytes> cache;
    auto it = cache.find(e.label());
    if (it == cache.end()) it = cache.emplace(e.label(), qpdf_encrypt(plain(), e.kind, e.user, e.owner)).first;
    return it->second;
}

TEST(PdfEncryptionStatus, EveryHandler) {
    for (const auto& e : variants()) {
        SCOPED_TRACE(e.label());
        auto status = encryption_status(encrypted(e));
        ASSERT_TRUE(status.has_value()) << status.error();
        EXPECT_TRUE(status->encrypted);
        // The older handlers treat an empty owner password as the user password; with AES-256
        // an empty owner password opens the document by itself.
        const bool aes256 = e.kind == Crypt::Aes256R5 || e.kind == Crypt::Aes256R6;
        // With user "user" and an empty owner password, an AES-256 document opens without being
        // asked for a password, while an older one needs it.
        const bool opens_empty = e.user.empty() || (aes256 && e.owner.empty());
        EXPECT_EQ(status->needs_password, !opens_empty);
    }
    auto status = encryption_status(plain());
    ASSERT_TRUE(status.has_value());
    EXPECT_FALSE(status->encrypted);
    EXPECT_FALSE(status->needs_password);
}

TEST(PdfEncryptionStatus, RefusesUnreadableBytes) {
    // Empty input and plain text must both be errors. Reporting them as "not encrypted" would hide
    // that nothing could be read.
    for (const Bytes& bad : {Bytes{}, to_bytes("not a pdf")}) {
        auto status = encryption_status(bad);
        ASSERT_FALSE(status.has_value());
        EXPECT_TRUE(status.error().starts_with("Failed to load PDF: ")) << status.error();
    }
}

TEST(PdfDecrypt, EveryHandlerWithEveryPasswordThatOpensIt) {
    for (const auto& e : variants()) {
        std::vector<std::string> good;
        // The user password is tried even when empty, which is how a document with only an owner
        // password is opened. An empty owner password is skipped: under the older handlers it
        // stands for the user password, so the empty string wouldn't open the file.
        good.push_back(e.user);
        if (!e.owner.empty()) good.push_back(e.owner);
        for (const auto& pw : good) {
            SCOPED_TRACE(e.label() + " with '" + pw + "'");
            auto out = decrypt(encrypted(e), pw);
            ASSERT_TRUE(out.has_value()) << out.error();
            EXPECT_NE(qpdf_show_encryption(*out).find("File is not encrypted"), std::string::npos);
            auto check = qpdf_check(*out);
            EXPECT_EQ(check.exit_code, 0) << check.out;
            EXPECT_EQ(qpdf_npages(*out), 3);
            // The page text shows that the contents were really decrypted; a page count alone
            // could be right with unreadable streams.
            EXPECT_EQ(page_texts(*out), (std::vector<std::string>{"Page 1", "Page 2", "Page 3"}));
        }
    }
}

TEST(PdfDecrypt, AWrongPasswordIsIncorrect) {
    for (const auto& e : variants()) {
        if (e.user.empty() || e.owner.empty()) continue;  // those open with anything
        SCOPED_TRACE(e.label());
        // The last entry needs its explicit length of 6 to keep the NUL. Code that stopped at the
        // NUL would see "user", the right password, and open the document.
        for (const std::string& wrong : std::vector<std::string>{"", "User", "wrong", std::string("user\0x", 6)}) {
            auto out = decrypt(encrypted(e), wrong);
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error(), kIncorrectPassword);
        }
    }
}

TEST(PdfDecrypt, NonAsciiPasswordsInTheEncodingEachHandlerExpects) {
    // "pässwörd" in UTF-8; the older handlers keep it in PDFDocEncoding.
    const std::string pw = "p\xc3\xa4ssw\xc3\xb6rd";
    for (Crypt k : kAllCrypts) {
        SCOPED_TRACE(crypt_name(k));
        // The qpdf program keeps the text in PDFDocEncoding for the older handlers, as readers do.
        const Bytes pdf = qpdf_encrypt(plain(), k, pw, "owner");
        // The caller passes the same UTF-8 text for each handler, so any conversion has to happen
        // inside `decrypt`.
        auto out = decrypt(pdf, pw);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(qpdf_npages(*out), 3);
    }
}

// A password is given, but the bytes aren't a PDF, so the answer must be the load error and not
// the one for a wrong password.
TEST(PdfDecrypt, RefusesUnreadableBytesWithTheirOwnText) {
    auto out = decrypt(to_bytes("plain text"), "pw");
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().starts_with("Failed to load PDF: ")) << out.error();
}

// What a password gives on a document. The defaults describe a failed opening, and `open_with`
// fills the fields by position, so their order must match its return statement.
struct Opened {
    bool opens = false;
    bool owner = false;
    bool print = false, extract = false, modify = false;
};

Opened open_with(const Bytes& pdf, const std::string& password) {
    auto doc = Document::load(pdf, password);
    if (!doc) return {};
    QPDF& q = doc->qpdf();
    // The print, extract and modify values are the document's own permission bits. They can be
    // false even when the owner password matched, which is why the owner flag is kept apart.
    return {true, q.ownerPasswordMatched(), q.allowPrintHighRes(), q.allowExtractAll(), q.allowModifyOther()};
}

TEST(PdfEncrypt, Aes256WithThePermissionsAsked) {
    struct Case {
        const char* name;
        std::string user, owner;
        Permissions allow;
    };
    // The three flags are printing, copying and modification, in that order.
    const std::vector<Case> cases = {
        {"all allowed", "u", "o", {true, true, true}},
        {"no printing", "u", "o", {false, true, true}},
        {"no copying", "u", "o", {true, false, true}},
        {"no modification", "u", "o", {true, true, false}},
        {"nothing allowed", "u", "o", {false, false, false}},
        {"no user password", "", "o", {false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = encrypt(nested_tree(), c.user, c.owner, c.allow);
        ASSERT_TRUE(out.has_value()) << out.error();
        const std::string shown = qpdf_show_encryption(*out, c.user);
        EXPECT_NE(shown.find("R = 6"), std::string::npos) << shown;
        EXPECT_NE(shown.find("stream encryption method: AESv3"), std::string::npos) << shown;
        // The colon and space in the search text matter: "modify other: allowed" isn't found
        // inside "modify other: not allowed", so a refusal can't pass for a grant.
        auto allowed = [&](const std::string& what, bool yes) {
            EXPECT_NE(shown.find(what + ": " + (yes ? "allowed" : "not allowed")), std::string::npos) << what;
        };
        allowed("print high resolution", c.allow.printing);
        allowed("extract for any purpose", c.allow.copying);
        allowed("modify other", c.allow.modification);
        allowed("modify forms", c.allow.modification);
        // Extraction for accessibility stays allowed in every case, even with copying switched
        // off.
        allowed("extract for accessibility", true);
        auto check = qpdf_check(*out, c.user);
        EXPECT_EQ(check.exit_code, 0) << check.out;
        EXPECT_EQ(qpdf_npages(*out, c.user), 5);

        auto as_user = open_with(*out, c.user);
        EXPECT_TRUE(as_user.opens);
        // The two passwords differ in each case of this table, so the user password must not bring
        // owner rights.
        EXPECT_EQ(as_user.owner, c.user == c.owner);
        auto as_owner = open_with(*out, c.owner);
        EXPECT_TRUE(as_owner.opens && as_owner.owner);
        EXPECT_FALSE(open_with(*out, "wrong").opens);
        EXPECT_EQ(open_with(*out, "").opens, c.user.empty());
        // Inherited rotations come through the round trip.
        auto plain_again = decrypt(*out, c.user);
        ASSERT_TRUE(plain_again.has_value());
        EXPECT_EQ(pdfinfo_rotations(*plain_again), (std::vector<int>{180, 180, 90, 90, 270}));
    }
}

// A random owner password is needed when the given one would undo the restrictions or open the
// document by itself. Owner equal to user matters only if something is restricted: "secret" twice
// with printing off needs one, with everything allowed it doesn't. An empty owner beside a user
// password needs one even without restrictions, since with AES-256 the empty password would open
// the file.
TEST(PdfEncrypt, RestrictionsGetAnOwnerPasswordOfTheirOwn) {
    struct Case {
        const char* name;
        std::string user, owner;
        Permissions allow;
        bool random_owner;
    };
    const std::vector<Case> cases = {
        {"owner same as user, restricted", "secret", "secret", {false, true, true}, true},
        {"owner empty, restricted", "secret", "", {true, false, true}, true},
        {"both empty, restricted", "", "", {true, true, false}, true},
        {"owner empty beside a user password", "secret", "", {true, true, true}, true},
        {"owner same as user, nothing restricted", "secret", "secret", {true, true, true}, false},
        {"both empty, nothing restricted", "", "", {true, true, true}, false},
        {"distinct owner", "secret", "boss", {false, false, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(needs_random_owner(c.user, c.owner, c.allow), c.random_owner);
        auto out = encrypt(plain(), c.user, c.owner, c.allow);
        ASSERT_TRUE(out.has_value()) << out.error();
        auto as_user = open_with(*out, c.user);
        ASSERT_TRUE(as_user.opens);
        // With a random owner password nobody who opens the document gets owner rights.
        EXPECT_EQ(as_user.owner, !c.random_owner && c.user == c.owner);
        EXPECT_EQ(open_with(*out, "").opens, c.user.empty());
        // For someone with owner rights both sides are true, so the print flag is compared only
        // for plain users.
        EXPECT_EQ(as_user.print || as_user.owner, c.allow.printing || as_user.owner);
        if (!c.allow.printing) {
            EXPECT_FALSE(as_user.print && !as_user.owner);
        }
    }
}

TEST(PdfEncryptionStatus, WhatThePasswordOpensAndWhatTheDocumentGrants) {
    // One document opens without a password and one needs "reader"; "boss" is the owner password
    // of both.
    const Bytes owner_only = qpdf_restricted(plain(), "", "boss", {"--print=none"});
    const Bytes both = qpdf_restricted(plain(), "reader", "boss", {"--print=low", "--extract=n", "--modify=form"});
    struct Case {
        const char* name;
        // The table points at documents instead of copying them. Two are locals that outlive the
        // loop, the third is the shared sample.
        const Bytes* pdf;
        std::string password;
        bool needs_password, opened, owner_access;
        Grants grants;
    };
    // A new `Grants` allows everything, so each expectation names just what is taken away.
    Grants no_print;
    no_print.print_high = no_print.print_low = false;
    Grants low_print;
    low_print.print_high = false;
    low_print.extract = false;
    low_print.annotate = low_print.modify_other = false;  // "form" leaves assembly and filling
    // The owner password yields the same grants as the user password; `owner_access` alone tells
    // that they don't bind. An unencrypted document has no grants, which here means nothing to
    // report and not that everything is refused.
    const std::vector<Case> cases = {
        {"owner only, no password", &owner_only, "", false, true, false, no_print},
        {"owner only, its owner password", &owner_only, "boss", false, true, true, no_print},
        {"both, no password", &both, "", true, false, false, {}},
        {"both, the user password", &both, "reader", false, true, false, low_print},
        {"both, the owner password", &both, "boss", false, true, true, low_print},
        {"both, a wrong password", &both, "nobody", true, false, false, {}},
        {"not encrypted", &plain(), "", false, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto status = encryption_status(*c.pdf, c.password);
        ASSERT_TRUE(status.has_value()) << status.error();
        EXPECT_EQ(status->needs_password, c.needs_password);
        ASSERT_EQ(status->grants.has_value(), c.opened);
        // Without an opening there are no grants to dereference, so the remaining checks would be
        // invalid.
        if (!c.opened) continue;
        EXPECT_EQ(*status->grants, c.grants);
        EXPECT_EQ(status->owner_access, c.owner_access);
    }
}

TEST(PdfEncrypt, EachPermissionOnItsOwnWithARandomOwnerWhenNoneIsGiven) {
    // An owner-password-only document saved again: no user password, the same restrictions,
    // an owner password nobody knows.
    Grants g;
    g.print_high = false;  // low resolution only
    g.extract = false;
    g.fill_forms = true;
    g.annotate = g.assemble = g.modify_other = false;
    // Both passwords are empty and there are restrictions, the combination that calls for a random
    // owner password.
    auto out = encrypt_granting(plain(), "", "", g);
    ASSERT_TRUE(out.has_value()) << out.error();
    auto status = encryption_status(*out);
    ASSERT_TRUE(status.has_value() && status->grants.has_value());
    EXPECT_FALSE(status->needs_password);
    // The empty password opens the document but as a user, so the owner password can't be empty
    // too.
    EXPECT_FALSE(status->owner_access);
    EXPECT_EQ(*status->grants, g);
    const std::string shown = qpdf_show_encryption(*out);
    EXPECT_NE(shown.find("print low resolution: allowed"), std::string::npos) << shown;
    EXPECT_NE(shown.find("print high resolution: not allowed"), std::string::npos) << shown;
    EXPECT_NE(shown.find("modify forms: allowed"), std::string::npos) << shown;
    EXPECT_EQ(qpdf_npages(*out), 3);
}

TEST(PdfEncrypt, LikeAnotherDocumentKeepsBothPasswordsAndItsPermissions) {
    const Bytes original = qpdf_restricted(plain(), "reader", "boss", {"--print=none", "--modify=none"});
    // Either password must be enough to restore both. Opened with "reader", the copy must still
    // accept "boss" as owner, and the other way round.
    for (const std::string& known : {std::string("reader"), std::string("boss")}) {
        SCOPED_TRACE("opened with " + known);
        auto plain_copy = decrypt(original, known);
        ASSERT_TRUE(plain_copy.has_value());
        auto out = encrypt_like(*plain_copy, original, known);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_FALSE(open_with(*out, "").opens);
        auto as_user = open_with(*out, "reader");
        EXPECT_TRUE(as_user.opens);
        EXPECT_FALSE(as_user.owner);
        EXPECT_FALSE(as_user.print);
        EXPECT_FALSE(as_user.modify);
        EXPECT_TRUE(as_user.extract);
        EXPECT_TRUE(open_with(*out, "boss").owner);
        EXPECT_EQ(qpdf_check(*out, "reader").exit_code, 0);
        EXPECT_EQ(page_texts(decrypt(*out, "reader").value()), (std::vector<std::string>{"Page 1", "Page 2", "Page 3"}));
    }
    // The password is checked against the model document. The input being encrypted is already
    // plain, so a wrong password can only fail there.
    auto wrong = encrypt_like(plain(), original, "nobody");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), kIncorrectPassword);
    // A model without encryption has no passwords or permissions to copy, so the call is refused
    // instead of returning an unprotected file.
    auto unencrypted = encrypt_like(plain(), plain(), "");
    EXPECT_FALSE(unencrypted.has_value());
}

TEST(PdfEncrypt, RefusesNulInPasswordsAndUnreadableInput) {
    // The length of 5 keeps the NUL and what follows it. Refusing such a password avoids one
    // silently cut to "ab", which would lock the document with something other than what was
    // typed.
    auto nul = encrypt(plain(), std::string("ab\0cd", 5), "owner", {});
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error(), "A password cannot contain the NUL character");
    auto bad = encrypt(to_bytes("nope"), "u", "o", {});
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("Failed to load PDF: ")) << bad.error();
}

}  // namespace
}  // namespace brevane::pdf
