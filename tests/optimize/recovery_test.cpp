// Documents that libqpdf reads only by recovering (a wrong trailer /Size, no startxref, a
// cross-reference table at the wrong place) lose nothing and are served like sound ones; what
// the commands write passes qpdf --check with every page and its text. Only a page or stream
// that is really gone is refused, and the refusal says which.
#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <regex>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "src/optimize/compress.hpp"
#include "src/optimize/security.hpp"
#include "src/pdf/encryption.hpp"
#include "src/pdf/mark_session.hpp"
#include "src/pdf/pages.hpp"
#include "tests/pdf/fixtures.hpp"

namespace brevane::optimize {
namespace {

using pdf::testing::Bytes;
using pdf::testing::page_texts;
using pdf::testing::qpdf_check;
using pdf::testing::raw_pdf;
using pdf::testing::stream_body;
using pdf::testing::to_bytes;
using pdf::testing::to_string;

// Two pages of text; with a script, the document runs it when opened.
Bytes two_pages(bool script = false) {
    // The highest object number without the script is 7, so the trailer says /Size 8, which the
    // edits in the recovery test search for. Another object here would change that number. The two
    // page texts are likewise the ones that expect_served compares with.
    std::vector<pdf::testing::RawObject> objects = {
        {1, 0, std::string("<< /Type /Catalog /Pages 2 0 R") + (script ? " /OpenAction 8 0 R" : "") + " >>"},
        {2, 0, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
        {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 5 0 R /Resources << /Font << /F1 7 0 R >> >> >>"},
        {4, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> >>"},
        {5, 0, stream_body("", "BT /F1 24 Tf 40 200 Td (First page) Tj ET")},
        {6, 0, stream_body("", "BT /F1 24 Tf 40 200 Td (Second page) Tj ET")},
        {7, 0, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
    };
    // Object 8 exists only together with the /OpenAction that refers to it, so neither variant has
    // a dangling reference.
    if (script) objects.push_back({8, 0, "<< /S /JavaScript /JS (app.alert\\(1\\);) >>"});
    return raw_pdf(objects, "1 0 R");
}

// Replaces every match of an ECMAScript pattern; `with` may use $1 and $2 for its groups. A
// pattern that matches nothing leaves the document as it was, so patterns must follow the exact
// spelling raw_pdf and stream_body produce. Offsets in the cross-reference table are not adjusted:
// an edit that changes the length of an object makes the entries behind it wrong as well.
Bytes edited(const Bytes& pdf, const std::string& pattern, const std::string& with) {
    return to_bytes(std::regex_replace(to_string(pdf), std::regex(pattern), with));
}

// qpdf exits with 3 when it has warnings but no errors, which is accepted here. The texts are
// compared as a whole list, so a missing, added or reordered page fails too.
void expect_sound_output(const Bytes& out, const std::vector<std::string>& texts) {
    const auto check = qpdf_check(out);
    EXPECT_TRUE(check.exit_code == 0 || check.exit_code == 3) << check.out;
    EXPECT_EQ(page_texts(out), texts);
}

// Takes one variant of the two_pages document through the commands. A failed ASSERT leaves only
// this function, so the caller's loop still goes on to its next case. Poppler's reading is checked
// first, which separates an edit that destroyed the text from a command that lost it.
void expect_served(const Bytes& pdf) {
    const std::vector<std::string> texts = {"First page", "Second page"};
    ASSERT_EQ(page_texts(pdf), texts) << "poppler reads the fixture";
    auto info = pdf::pdf_info(pdf);
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(info->page_count, 2u);
    // Turning the second page requires that recovery found more than the first one. The expected
    // texts stay the same under rotation.
    auto rotated = pdf::rotate_page(pdf, 2, 90);
    ASSERT_TRUE(rotated.has_value()) << rotated.error();
    expect_sound_output(*rotated, texts);
    auto extracted = pdf::extract_pages(pdf, {1, 2});
    ASSERT_TRUE(extracted.has_value()) << extracted.error();
    expect_sound_output(*extracted, texts);
    CompressionOptions lossless;
    lossless.preset = "lossless";
    auto compressed = compress(pdf, lossless, default_programs());
    ASSERT_TRUE(compressed.has_value()) << compressed.error();
    expect_sound_output(compressed->data, texts);
    auto scanned = scan_security(pdf);
    ASSERT_TRUE(scanned.has_value()) << scanned.error();
    auto sanitized = sanitize(pdf);
    ASSERT_TRUE(sanitized.has_value()) << sanitized.error();
    expect_sound_output(*sanitized, texts);
    pdf::MarkSession session;
    auto opened = pdf::open_mark_session_command(session, base64::encode(std::span<const std::uint8_t>(pdf)));
    ASSERT_TRUE(opened.has_value()) << opened.error().as_string();
    // Opening answers with the session's id as a JSON string, which is parsed before it is used.
    // The page index here counts from zero, unlike in rotate_page and extract_pages, so 1 is again
    // the second page.
    auto marks = pdf::read_page_marks_command(session, json::parse(opened->json)->as_string(), 1);
    ASSERT_TRUE(marks.has_value()) << marks.error().as_string();
    // A mark of kind text shows that the page's content was really read, not just that the command
    // answered.
    EXPECT_NE(marks->json.find("\"kind\":\"text\""), std::string::npos);
}

TEST(Recovery, DocumentsReadByRecoveryAreServedWithEveryPageAndText) {
    const Bytes sound = two_pages();
    // The newline in front keeps the search from matching inside "startxref"; adding 1 steps over
    // it to the keyword itself.
    const std::size_t xref_at = to_string(sound).rfind("\nxref\n") + 1;
    struct Case {
        const char* name;
        Bytes pdf;
    };
    // Each case starts from the same sound document and spoils one thing. /Size 3 would leave out
    // objects 3 to 7 if it were believed, and /Size 4000 promises numbers that do not exist. Going
    // back 40 bytes from the table lands in the object written before it. In the last case
    // startxref keeps its old number while the keyword moves five bytes further on.
    const Case cases[] = {
        {"trailer /Size too small", edited(sound, "/Size 8", "/Size 3")},
        {"trailer /Size too large", edited(sound, "/Size 8", "/Size 4000")},
        {"startxref missing", edited(sound, "startxref\\n\\d+\\n", "")},
        {"startxref pointing into an object", edited(sound, "startxref\\n\\d+", "startxref\n" + std::to_string(xref_at - 40))},
        {"every table entry wrong", pdf::testing::damaged_xref(sound)},
        {"white space before the table", edited(sound, "\\nxref\\n", "\n\n\n   xref\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_served(c.pdf);
    }
}

TEST(Recovery, AScriptInADocumentWhoseTableIsRebuiltIsFound) {
    // Wrong table entries and no startxref together leave nothing to look objects up by, so they
    // have to be found by reading through the file. The script must still be seen when the catalog
    // is reached that way.
    const Bytes pdf = edited(pdf::testing::damaged_xref(two_pages(true)), "startxref\\n\\d+\\n", "");
    auto r = scan_security(pdf);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(r->is_safe);
    // An ASSERT, because front() on an empty list is undefined.
    ASSERT_FALSE(r->threats.empty());
    EXPECT_EQ(r->threats.front().code, "auto_open");
    auto clean = sanitize(pdf);
    ASSERT_TRUE(clean.has_value()) << clean.error();
    // The sanitiser's own output is scanned again, which shows that the script is gone and that no
    // other threat has come in.
    auto again = scan_security(*clean);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_TRUE(again->threats.empty());
}

// The walks of the scan, the sanitiser and the compression report follow trees the document
// itself shapes: a tree that lists itself or holds something else than a tree is walked as far
// as it goes, never a refusal.
TEST(Recovery, NameTreesAndFormsTheWalksCannotFollowAreNoRefusal) {
    const std::string page =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 5 0 R /Resources << /Font << /F1 7 0 R >> >> >>";
    struct Case {
        const char* name;
        std::string names;
        std::string acroform;
    };
    // Object 8 is a tree node whose only kid is itself, and object 9 is a field that is both its
    // own kid and its own parent. Both are written in all three cases but are reached only where a
    // case refers to them. The middle case puts a string and a number where a name tree has
    // arrays.
    const Case cases[] = {
        {"a script tree that lists itself", "<< /JavaScript 8 0 R >>", "<< /Fields [] >>"},
        {"an attachment tree of the wrong kind", "<< /EmbeddedFiles << /Names (a) /Kids 9 >> >>", "<< /Fields [] >>"},
        {"fields that hold each other", "<< >>", "<< /Fields [9 0 R] >>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pdf = raw_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R /Names " + c.names + " /AcroForm " + c.acroform + " >>"},
                                   {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                   {3, 0, page},
                                   {5, 0, stream_body("", "BT /F1 24 Tf 40 200 Td (Only page) Tj ET")},
                                   {7, 0, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                                   {8, 0, "<< /Kids [8 0 R] >>"},
                                   {9, 0, "<< /T (f) /Kids [9 0 R] /Parent 9 0 R >>"}},
                                  "1 0 R");
        // A walk that followed the loops without remembering where it has been would not come back
        // from these calls, so returning at all is part of what is tested.
        auto scanned = scan_security(pdf);
        ASSERT_TRUE(scanned.has_value()) << scanned.error();
        auto sanitized = sanitize(pdf);
        ASSERT_TRUE(sanitized.has_value()) << sanitized.error();
        CompressionOptions lossless;
        lossless.preset = "lossless";
        auto compressed = compress(pdf, lossless, default_programs());
        ASSERT_TRUE(compressed.has_value()) << compressed.error();
        expect_sound_output(compressed->data, {"Only page"});
    }
}

TEST(Recovery, WhatIsReallyGoneIsRefusedNamingIt) {
    const Bytes sound = two_pages();
    struct Case {
        const char* name;
        Bytes pdf;
        std::string lost;
    };
    // The first edit also adds two bytes to object 4, which shifts the objects behind it away from
    // their table entries, so this document needs recovery as well. The second keeps the stream's
    // bytes and /Length but declares plain text to be Flate data, which cannot be inflated. Its
    // pattern includes "(First", so only the first page's stream is changed and the message has to
    // name page 1.
    const Case cases[] = {
        // The second page's dictionary starts with a stray "]": the object reads as null.
        {"a page that cannot be read", edited(sound, "4 0 obj\\n<<", "4 0 obj\n] <<"),
         "the document is damaged: page 2 cannot be read"},
        {"page content that cannot be decoded",
         edited(sound, "(/Length \\d+) >>(\\nstream\\nBT /F1 24 Tf 40 200 Td \\(First)", "$1 /Filter /FlateDecode >>$2"),
         "the document is damaged: the content of page 1 cannot be decoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = pdf::pdf_info(c.pdf);
        // The page count is read only when the assertion fails, and then info does hold a value.
        ASSERT_FALSE(info.has_value()) << info->page_count;
        // The part that names the loss is the same for the three commands; only the prefix
        // differs. Comparing the whole message keeps both parts fixed.
        EXPECT_EQ(info.error(), "Failed to load PDF: " + c.lost);
        auto scanned = scan_security(c.pdf);
        ASSERT_FALSE(scanned.has_value());
        EXPECT_EQ(scanned.error(), "Failed to scan PDF: " + c.lost);
        CompressionOptions lossless;
        lossless.preset = "lossless";
        auto compressed = compress(c.pdf, lossless, default_programs());
        ASSERT_FALSE(compressed.has_value());
        EXPECT_EQ(compressed.error(), "Failed to compress PDF: " + c.lost);
    }
}

// A document whose encryption covers only its attachment, as writers make it when pages stay
// open to everyone: the attachment is encrypted with the password "att", the page is not.
// libqpdf writes the attachment encrypted; the document is then written again around those
// bytes, under the same object number and file identifier, with identity filters for strings
// and streams.
Bytes attachment_only_encrypted() {
    // Numbers above those libqpdf gives the attachment when it writes the document.
    const std::string page =
        "<< /Type /Page /Parent 22 0 R /MediaBox [0 0 300 300] /Contents 24 0 R /Resources << /Font << /F1 25 0 R >> >> >>";
    const std::string content = "BT /F1 24 Tf 40 200 Td (Open page) Tj ET";
    // Used twice with the same fixed objects: first with the attachment as plain object 27, then
    // with the number and the encrypted bytes that libqpdf gave it. The fixed numbers start at 21
    // to leave the low ones free for that second round.
    auto objects = [&](int file, const std::string& file_body) {
        return std::vector<pdf::testing::RawObject>{
            {21, 0, "<< /Type /Catalog /Pages 22 0 R /Names << /EmbeddedFiles << /Names [(secret.txt) 26 0 R] >> >> >>"},
            {22, 0, "<< /Type /Pages /Kids [23 0 R] /Count 1 >>"},
            {23, 0, page},
            {24, 0, stream_body("", content)},
            {25, 0, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
            {26, 0, "<< /Type /Filespec /F (secret.txt) /UF (secret.txt) /EF << /F " + std::to_string(file) + " 0 R >> >>"},
            {file, 0, file_body}};
    };
    const Bytes plain = raw_pdf(objects(27, stream_body("/Type /EmbeddedFile", "attached secret")), "21 0 R");
    QPDF q;
    q.processMemoryFile("plain", reinterpret_cast<const char*>(plain.data()), plain.size());
    QPDFWriter w(q);
    w.setOutputMemory();
    // Without object streams the objects stand in the file as readable "N 0 obj" text, which the
    // search below depends on. Preserving stream data keeps the attachment free of a compression
    // filter that the dictionary written later would have to declare.
    w.setObjectStreamMode(qpdf_o_disable);
    w.setStreamDataMode(qpdf_s_preserve);
    // "att" is the user password and "own" the owner password. The last two arguments encrypt the
    // metadata as well and choose AES, which gives the /StdCF crypt filter that is reused below.
    w.setR4EncryptionParametersInsecure("att", "own", true, true, true, true, true, true, qpdf_r3p_full, true, true);
    w.write();
    auto buffer = w.getBufferSharedPointer();
    // Built from pointer and size, since encrypted bytes may include zeros.
    const std::string encrypted(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());

    QPDF e;
    e.processMemoryFile("encrypted", encrypted.data(), encrypted.size(), "att");
    // The document is opened again because libqpdf renumbers objects when it writes. A name tree's
    // array alternates keys and values, so item 1 is the file specification of "secret.txt".
    QPDFObjectHandle file = e.getRoot().getKey("/Names").getKey("/EmbeddedFiles").getKey("/Names").getArrayItem(1)
                                .getKey("/EF").getKey("/F");
    // With AESv2 the key for a stream is derived from the file's key and the object's number and
    // generation. Under another number the same bytes would decrypt to nonsense.
    const int number = file.getObjectID();
    // The file's bytes as written: encrypted with the key of this object number.
    const std::size_t at = encrypted.find("\n" + std::to_string(number) + " 0 obj") + 1;
    const std::size_t data_at = encrypted.find("stream\n", at) + 7;
    std::smatch length;
    // Cutting the text from the object's header to the start of its data means that the /Length
    // found belongs to this object. It counts encrypted bytes: 15 bytes of text become 32, a
    // 16-byte initialisation vector and one padded block.
    const std::string dict = encrypted.substr(at, data_at - at);
    std::regex_search(dict, length, std::regex("/Length (\\d+)"));
    const std::string secret = encrypted.substr(data_at, std::stoul(length[1]));

    // The password entries stay as libqpdf wrote them, so "att" still yields the same key. Strings
    // and ordinary streams get the identity filter and are read as they stand, while /EFF sends
    // embedded files through the AES filter. /EFOpen asks for the password when an attachment is
    // opened, not the document.
    QPDFObjectHandle crypt = e.getTrailer().getKey("/Encrypt").shallowCopy();
    crypt.replaceKey("/StmF", QPDFObjectHandle::newName("/Identity"));
    crypt.replaceKey("/StrF", QPDFObjectHandle::newName("/Identity"));
    crypt.replaceKey("/EFF", QPDFObjectHandle::newName("/StdCF"));
    crypt.getKey("/CF").getKey("/StdCF").replaceKey("/AuthEvent", QPDFObjectHandle::newName("/EFOpen"));
    auto parts = objects(number, "<< /Type /EmbeddedFile /Length " + std::to_string(secret.size()) + " >>\nstream\n" +
                                     secret + "\nendstream");
    // A number of 21 or more could collide with the fixed objects. Throwing stops the test before
    // it works on a document with two objects under one number.
    if (number >= 21) throw std::runtime_error("the attachment's number is taken");
    const int encrypt_number = 30;
    // unparseResolved writes out the dictionary itself, where a plain unparse of an indirect
    // object would give only a reference into the other document.
    parts.push_back({encrypt_number, 0, crypt.unparseResolved()});
    // The file identifier goes into the computation of the file's key, so the old one has to be
    // carried over for the attachment to stay readable.
    return raw_pdf(parts, "21 0 R /Encrypt " + std::to_string(encrypt_number) + " 0 R /ID " +
                              e.getTrailer().getKey("/ID").unparseResolved());
}

TEST(AttachmentOnlyEncryption, PagesOpenWithoutAPasswordAndTheScanNamesTheEncryptedAttachment) {
    const Bytes pdf = attachment_only_encrypted();
    // qpdf sees encryption of the attachment only; poppler reads the page without a password.
    const std::string shown = pdf::testing::qpdf_show_encryption(pdf, "att");
    // These assertions check the fixture before the program is judged by it: streams in general
    // unencrypted, attachments under AES.
    ASSERT_NE(shown.find("stream encryption method: none"), std::string::npos) << shown;
    ASSERT_NE(shown.find("file encryption method: AESv2"), std::string::npos) << shown;
    ASSERT_EQ(page_texts(pdf), std::vector<std::string>{"Open page"});

    auto status = pdf::encryption_status(pdf);
    ASSERT_TRUE(status.has_value()) << status.error();
    // The two answers are independent: the document counts as encrypted although the empty
    // password is enough to read its pages.
    EXPECT_TRUE(status->encrypted);
    EXPECT_FALSE(status->needs_password);

    auto opened = pdf::decrypt(pdf, "");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // Opening with the empty password removes the document's encryption, yet the scan of the
    // result still has to report the attachment by name, as it was never unlocked.
    expect_sound_output(*opened, {"Open page"});
    EXPECT_NE(pdf::testing::qpdf_show_encryption(*opened).find("File is not encrypted"), std::string::npos);
    auto scan = scan_security(*opened);
    ASSERT_TRUE(scan.has_value()) << scan.error();
    ASSERT_EQ(scan->threats.size(), 1u);
    EXPECT_EQ(scan->threats[0].code, "encrypted_files");
    EXPECT_EQ(scan->threats[0].location, "secret.txt");
    EXPECT_FALSE(scan->is_safe);
    // The scan of the document as given says the same.
    auto direct = scan_security(pdf);
    ASSERT_TRUE(direct.has_value()) << direct.error();
    // at() throws on an empty list, so a scan without threats fails the test here instead of
    // reading past the end.
    EXPECT_EQ(direct->threats.at(0).code, "encrypted_files");

    // The password itself still opens it; a wrong one is still refused.
    auto unlocked = pdf::decrypt(pdf, "att");
    ASSERT_TRUE(unlocked.has_value()) << unlocked.error();
    EXPECT_EQ(page_texts(*unlocked), std::vector<std::string>{"Open page"});
    auto wrong = pdf::decrypt(pdf, "wrong");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_NE(wrong.error().find("Incorrect password"), std::string::npos);
    // A document whose pages need the password still asks for it.
    auto locked = pdf::encryption_status(pdf::testing::qpdf_encrypt(two_pages(), pdf::testing::Crypt::Aes128, "u", "o"));
    ASSERT_TRUE(locked.has_value());
    EXPECT_TRUE(locked->needs_password);
}

}  // namespace
}  // namespace brevane::optimize
