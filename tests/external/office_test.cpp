/*
 * Covers conversion between office documents, text and PDF, from the checks on names and data to
 * real runs of LibreOffice. A conversion writes its input into a temporary folder of its own,
 * tries LibreOffice and then OnlyOffice, and answers with the bytes of the file the suite wrote.
 * Scripts that record their arguments play the suites in the first half; the RealOffice tests use
 * the installed program and are skipped without it. Two of those also watch the suite's processes,
 * to check the memory limit, cancelling and the clean-up.
 */
#include "src/external/office.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "src/external/commands.hpp"
#include "tests/external/support.hpp"

namespace brevane::external::testing {
namespace {

TEST(OfficeNames, ExtensionsAreCleanedAndChecked) {
    struct Case {
        std::string filename, ext;
    };
    const std::vector<Case> cases = {
        {"Report.DOCX", "docx"}, {"archive.tar.gz", "gz"},  {"a.d-o_c", "doc"},     {"notes", ""},
        {".profile", ""},        {"file.", ""},              {"../../x/.docx", ""},   {"dir/a.ODT", "odt"},
        {"a.b/..", ""},          {"x.İ", "i"},               {"trailing.rtf/", "rtf"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(file_extension(c.filename), c.ext) << c.filename;
    EXPECT_EQ(normalise_extension(".DOCX"), "docx");
}

using Office = Sandbox;

std::string b64(std::string_view s) { return base64::encode(s); }

TEST_F(Office, RefusalsInTheirOrder) {
    only_fakes_on_path();
    struct Case {
        std::string name;
        std::expected<std::string, std::string> got;
        std::string expected;
    };
    // The conversions run while this list is being built, so the search path has to be narrowed
    // before it.
    const std::vector<Case> cases = {
        {"bad data and bad name: data first", convert_document_to_pdf("AA\nAA", "notes"), "Failed to decode data: "},
        {"data URL", convert_document_to_pdf("data:application/pdf;base64,AAAA", "a.docx"), "Failed to decode data: "},
        {"no extension", convert_document_to_pdf("", "notes"), "File has no recognizable extension"},
        {"dot file", convert_document_to_pdf(b64("x"), ".profile"), "File has no recognizable extension"},
        // Whatever the suite reads is handed to it, told by the cleaned extension alone.
        {"any type: tar.gz", convert_document_to_pdf(b64("x"), "archive.tar.gz"),
         "No document converter available. Please install LibreOffice or OnlyOffice."},
        {"any type: exe", convert_document_to_pdf(b64("x"), "a.exe"),
         "No document converter available. Please install LibreOffice or OnlyOffice."},
        {"any type: pdf", convert_document_to_pdf(b64("x"), "a.pdf"),
         "No document converter available. Please install LibreOffice or OnlyOffice."},
        {"doc target", convert_pdf_to_document(b64("x"), "doc"), "Unsupported target format: doc"},
        {"empty target", convert_pdf_to_document(b64("x"), ""), "Unsupported target format: "},
        {"missing padding", convert_pdf_to_document("QQ", "docx"), "Failed to decode data: "},
        {"no suite", convert_document_to_pdf(" " + b64("x") + "\n", "a.docx"),
         "No document converter available. Please install LibreOffice or OnlyOffice."},
        {"no suite, pdf in", convert_pdf_to_document(b64("x"), ".DOCX"),
         "No PDF converter available. Please install LibreOffice or OnlyOffice."},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.got.has_value()) << c.name;
        EXPECT_TRUE(c.got.error().starts_with(c.expected)) << c.name << ": " << c.got.error();
        // An expectation that ends in a colon and a space is a prefix, because the rest of the
        // message may vary; the others must match in full.
        if (!c.expected.ends_with(": ")) {
            EXPECT_EQ(c.got.error(), c.expected) << c.name;
        }
    }
    auto text = convert_text_to_pdf("hello", false);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), "No document converter available. Please install LibreOffice or OnlyOffice.");
    EXPECT_TRUE(leftovers().empty());
}

// A suite that records its arguments and writes "made from <input>" where asked.
std::string recording_suite(const fs::path& log, const std::string& behaviour) {
    // The probes are answered before anything is logged, so the log holds only the arguments of
    // conversions, one per line. The behaviour comes last and its exit status becomes that of the
    // suite.
    return "[ \"$1\" = --version ] && exit 0\n[ \"$1\" = --help ] && { echo usage; exit 0; }\n"
           "printf '%s\\n' \"$@\" >> " + log.string() + "\n" + behaviour;
}

TEST_F(Office, LibreOfficeFirstThenOnlyOffice) {
    // Only the fakes are on the search path, so the scripts call dirname and basename by full
    // path.
    only_fakes_on_path();
    const fs::path lo_log = root() / "lo", oo_log = root() / "oo";
    // LibreOffice: "--outdir" is the next to last argument's folder; the output bears the input's stem.
    const std::string lo_writes =
        "for a; do last=$a; done\n"
        "out=$(/usr/bin/dirname \"$last\")/$(/usr/bin/basename \"${last%.*}\").$target\n"
        "echo \"libreoffice made it\" > \"$out\"\n";
    // Takes the three arguments by position and cuts off their prefixes: --convert-to:pdf leaves
    // pdf, --output-dir=/x leaves /x.
    const std::string oo_writes =
        "ext=${1#--convert-to:}; dir=${3#--output-dir=}\n"
        "echo \"onlyoffice made it\" > \"$dir/$(/usr/bin/basename \"${2%.*}\").$ext\"\n";

    struct Case {
        std::string name;
        std::string libreoffice;  // script behaviour; empty: not installed
        std::string onlyoffice;
        std::string answer;  // the output's text, or "!" and the rejection
    };
    // Walks the arguments with the previous one in hand and keeps the one after --convert-to.
    const std::string set_target = "prev=; for a; do [ \"$prev\" = --convert-to ] && target=$a; prev=$a; done\n";
    // A suite has to leave an output file to count as successful, so status 0 alone still passes
    // the work on to OnlyOffice. When both fail the answer is the same as with none installed.
    const std::vector<Case> cases = {
        {"LibreOffice converts", set_target + lo_writes, oo_writes, "libreoffice made it\n"},
        {"OnlyOffice alone", "", oo_writes, "onlyoffice made it\n"},
        {"LibreOffice ends 0 without output", "exit 0", oo_writes, "onlyoffice made it\n"},
        {"LibreOffice fails, no OnlyOffice", "exit 1", "",
         "!No document converter available. Please install LibreOffice or OnlyOffice."},
        {"LibreOffice killed, OnlyOffice writes nothing", "kill -9 $$", "exit 0",
         "!No document converter available. Please install LibreOffice or OnlyOffice."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Suites and logs of the case before are removed, or an absent suite would still be found
        // and the logs, which are appended to, would run together.
        for (const auto& e : fs::directory_iterator(bin)) fs::remove(e.path());
        fs::remove(lo_log);
        fs::remove(oo_log);
        if (!c.libreoffice.empty()) fake("soffice", recording_suite(lo_log, c.libreoffice));
        if (!c.onlyoffice.empty()) fake("desktopeditors", recording_suite(oo_log, c.onlyoffice));
        auto r = convert_document_to_pdf(b64("PK document"), "Quarterly Report.DOCX");
        if (c.answer.starts_with("!")) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.answer.substr(1));
        } else {
            ASSERT_TRUE(r.has_value()) << r.error();
            auto bytes = std::optional<std::string>(*r);
            ASSERT_TRUE(bytes.has_value());
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.answer);
        }
        EXPECT_TRUE(leftovers().empty());
    }

    // The argument lists as the suites saw them.
    fs::remove(lo_log);
    fs::remove(oo_log);
    for (const auto& e : fs::directory_iterator(bin)) fs::remove(e.path());
    fake("soffice", recording_suite(lo_log, set_target + lo_writes));
    // The target arrives as ODT and must reach the command line as odt.
    ASSERT_TRUE(convert_pdf_to_document(b64("%PDF-1.4"), "ODT").has_value());
    auto lo = files::read_all(lo_log);
    ASSERT_TRUE(lo.has_value());
    auto args = text::split_lines(*lo);
    ASSERT_EQ(args.size(), 8u);
    // The profile lies inside the conversion's own temporary folder. LibreOffice allows one
    // running instance per profile, so a shared one could hand the job to a window already open.
    EXPECT_TRUE(args[0].starts_with("-env:UserInstallation=file://" + tmp.string() + "/brevane_convert_"));
    EXPECT_TRUE(args[0].ends_with("/profile"));
    EXPECT_EQ(args[1], "--headless");
    // Without this filter LibreOffice opens a PDF in Draw, which cannot save text documents.
    EXPECT_EQ(args[2], "--infilter=writer_pdf_import");
    EXPECT_EQ(args[3], "--convert-to");
    EXPECT_EQ(args[4], "odt");
    EXPECT_EQ(args[5], "--outdir");
    EXPECT_TRUE(args[6].starts_with(tmp.string() + "/brevane_convert_"));
    EXPECT_EQ(args[7], std::string(args[6]) + "/input.pdf");

    for (const auto& e : fs::directory_iterator(bin)) fs::remove(e.path());
    fake("DesktopEditors", recording_suite(oo_log, oo_writes));
    auto text = convert_text_to_pdf("# Title\n", true);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(std::string(text->begin(), text->end()), "onlyoffice made it\n");
    auto oo = files::read_all(oo_log);
    ASSERT_TRUE(oo.has_value());
    args = text::split_lines(*oo);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], "--convert-to:pdf");
    EXPECT_TRUE(args[1].starts_with(tmp.string() + "/brevane_text_"));
    EXPECT_TRUE(args[1].ends_with("/document.md"));
    EXPECT_EQ(args[2], "--output-dir=" + fs::path(std::string(args[1])).parent_path().string());
    EXPECT_TRUE(leftovers().empty());
}

// The real LibreOffice: documents made by it from text, then to PDF and back.
class RealOffice : public Sandbox {
protected:
    std::string make_with_libreoffice(const std::string& name, const std::string& content, const std::string& to) {
        const fs::path dir = root() / "make";
        fs::create_directories(dir);
        const fs::path input = dir / name;
        EXPECT_TRUE(files::write_atomic(input, content, {.flush = false}).has_value());
        // LibreOffice names its output after the input's stem: letter.txt to docx gives
        // letter.docx in the same folder.
        must_run({"soffice", "-env:UserInstallation=file://" + (root() / "profile").string(), "--headless",
                  "--convert-to", to, "--outdir", dir.string(), input.string()});
        auto bytes = files::read_all(dir / (input.stem().string() + "." + to));
        EXPECT_TRUE(bytes.has_value()) << name << " to " << to;
        return bytes ? *bytes : std::string();
    }

    // A DOCX whose document part inflates from about 1 MB to some 230 MB of paragraphs.
    std::string zip_bomb() {
        const fs::path script = root() / "bomb.py", out = root() / "bomb.docx";
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete on disk before python3 reads it. One paragraph takes 233 bytes; 5000 to a chunk
        // and 200 chunks make 1,000,000 paragraphs and 233,000,000 bytes, written chunk by chunk
        // and not held in memory.
        std::ofstream(script) << R"py(import sys, zipfile
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr('[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    z.writestr('_rels/.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    with z.open('word/document.xml', 'w', force_zip64=True) as f:
        f.write(('<?xml version="1.0"?><w:document ' + W + '><w:body>').encode())
        chunk = (b'<w:p><w:r><w:t>' + b'A' * 200 + b'</w:t></w:r></w:p>') * 5000
        for _ in range(200):
            f.write(chunk)
        f.write(b'</w:body></w:document>')
)py";
        must_run({"python3", script.string(), out.string()});
        auto bytes = files::read_all(out);
        EXPECT_TRUE(bytes.has_value());
        // Checks that the archive stayed under 4 MiB, so that the size shows up only on unpacking.
        EXPECT_LT(bytes ? bytes->size() : 0, 4u << 20);
        return bytes ? *bytes : std::string();
    }

    struct Seen {
        std::vector<int> pids;
        std::uint64_t peak_bytes = 0;  // the largest VmPeak among them
        bool soffice_bin = false;
    };
    // The processes whose command line names this test's temporary folder: the suites it started.
    Seen ours() const {
        Seen seen;
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            // Only folders in /proc with all-digit names are processes.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            auto cmd = files::read_all(e.path() / "cmdline");
            // A process can end between the listing and the read, and then it is skipped. The
            // command line holds zero bytes between arguments, which a search in a std::string
            // passes over.
            if (!cmd || cmd->find(tmp.string()) == std::string::npos) continue;
            auto status = files::read_all(e.path() / "status");
            if (!status || status->find("State:\tZ") != std::string::npos) continue;  // gone, not reaped yet
            seen.pids.push_back(std::stoi(name));
            seen.soffice_bin = seen.soffice_bin || cmd->find("soffice.bin") != std::string::npos;
            // The kernel gives VmPeak in kB: the 7 skips the label, stoull skips the blanks and
            // stops at the unit, and 1048576 becomes 1048576 * 1024 = 1 GiB.
            if (const auto at = status->find("VmPeak:"); at != std::string::npos)
                seen.peak_bytes = std::max<std::uint64_t>(seen.peak_bytes, std::stoull(status->substr(at + 7)) * 1024);
        }
        return seen;
    }

    static std::string pdf_text(const fs::path& dir, const std::string& pdf) {
        const fs::path p = dir / "check.pdf";
        EXPECT_TRUE(files::write_atomic(p, pdf, {.flush = false}).has_value());
        // Ghostscript's txtwrite device extracts the text of the pages, and the dash sends it to
        // standard output, which must_run returns.
        return must_run({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=txtwrite", "-sOutputFile=-",
                         p.string()});
    }
};

TEST_F(RealOffice, DocumentsToPdfAndBack) {
    if (!check_libreoffice()) GTEST_SKIP() << "LibreOffice is not installed (scripts/deps installs it)";
    const std::string docx = make_with_libreoffice("letter.txt", "Dear reader of the docx\n", "docx");
    const std::string odt = make_with_libreoffice("memo.txt", "A memo in ODT form\n", "odt");
    ASSERT_TRUE(docx.starts_with("PK"));
    ASSERT_TRUE(odt.starts_with("PK"));

    struct Case {
        std::string bytes, filename, words;
    };
    const std::vector<Case> cases = {
        {docx, "Letter.DOCX", "Dear reader of the docx"},
        {odt, "memo.odt", "A memo in ODT form"},
        {"name,amount\nwidgets,42\n", "sheet.csv", "widgets"},
    };
    for (const auto& c : cases) {
        auto pdf = convert_document_to_pdf(b64(c.bytes), c.filename);
        ASSERT_TRUE(pdf.has_value()) << c.filename << ": " << pdf.error();
        auto bytes = std::optional<std::string>(*pdf);
        ASSERT_TRUE(bytes.has_value());
        const std::string doc(bytes->begin(), bytes->end());
        EXPECT_TRUE(doc.starts_with("%PDF-")) << c.filename;
        // Looking for the words in the extracted text proves the content came through, not merely
        // that some PDF was written.
        EXPECT_NE(pdf_text(root(), doc).find(c.words), std::string::npos) << c.filename;
        EXPECT_TRUE(leftovers().empty());
    }

    auto pdf = convert_text_to_pdf("Plain words to print\n", false);
    ASSERT_TRUE(pdf.has_value()) << pdf.error();
    const std::string doc(pdf->begin(), pdf->end());
    EXPECT_NE(pdf_text(root(), doc).find("Plain words to print"), std::string::npos);

    auto back = convert_pdf_to_document(b64(doc), "docx");
    ASSERT_TRUE(back.has_value()) << back.error();
    auto docx_back = std::optional<std::string>(*back);
    ASSERT_TRUE(docx_back.has_value());
    const std::string zip(docx_back->begin(), docx_back->end());
    EXPECT_TRUE(zip.starts_with("PK\x03\x04"));
    // ZIP stores entry names uncompressed, so a plain search finds them.
    EXPECT_NE(zip.find("word/document.xml"), std::string::npos);
    EXPECT_TRUE(leftovers().empty());
}

// A memory limit that is this test's own, put back afterwards.
struct MemorySetting {
    explicit MemorySetting(const char* mib) { ::setenv("BREVANE_CONVERT_MEMORY_MB", mib, 1); }
    // Runs on an early return from an ASSERT too, so the value cannot reach the next test.
    ~MemorySetting() { ::unsetenv("BREVANE_CONVERT_MEMORY_MB"); }
};

TEST(OfficeMemory, TheLimitIsASettingWithADefault) {
    ::unsetenv("BREVANE_CONVERT_MEMORY_MB");
    const std::uint64_t fallback = conversion_memory_limit();
    // Written with ull because 4096 << 20 is 2 to the 32nd and does not fit 32 bits.
    EXPECT_GE(fallback, 1024ull << 20);
    EXPECT_LE(fallback, 4096ull << 20);
    // Each falls back to the default: 12 is a number but too small, and signs, exponents and
    // trailing spaces are not accepted.
    for (const char* bad : {"", "abc", "12", "-5", "1e9", "2048 "}) {
        MemorySetting s(bad);
        EXPECT_EQ(conversion_memory_limit(), fallback) << bad;
    }
    MemorySetting s("1536");
    EXPECT_EQ(conversion_memory_limit(), 1536ull << 20);
}

TEST_F(RealOffice, ZipBombEndsAtTheMemoryLimit) {
    if (!check_libreoffice()) GTEST_SKIP() << "LibreOffice is not installed (scripts/deps installs it)";
    const std::string bomb = b64(zip_bomb());
    // Set before the other thread starts, since changing the environment while another thread
    // reads it is a data race.
    MemorySetting limit("1024");
    // The conversion blocks, so it runs aside while this thread samples /proc. The figures vanish
    // with the process and have to be gathered while it lives.
    auto done = std::async(std::launch::async, [&] { return convert_document_to_pdf(bomb, "bomb.docx"); });
    Seen most;
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        const Seen now = ours();
        most.peak_bytes = std::max(most.peak_bytes, now.peak_bytes);
        most.soffice_bin = most.soffice_bin || now.soffice_bin;
    }
    auto got = done.get();
    ASSERT_FALSE(got.has_value()) << "a 230 MB document converted under 1 GiB";
    // Running out of memory is treated like any failed suite, so the answer is the general one.
    EXPECT_EQ(got.error(), "No document converter available. Please install LibreOffice or OnlyOffice.");
    EXPECT_TRUE(most.soffice_bin) << "the suite was never seen running";
    EXPECT_LE(most.peak_bytes, 1024ull << 20);
    // The lower bound shows the suite did grow with the document and was not stopped at its start.
    EXPECT_GT(most.peak_bytes, 256ull << 20);
    EXPECT_TRUE(ours().pids.empty());
    for (auto& l : leftovers()) ADD_FAILURE() << l;

    // The same limit leaves an ordinary document alone.
    const std::string docx = make_with_libreoffice("letter.txt", "Under the limit\n", "docx");
    auto pdf = convert_document_to_pdf(b64(docx), "letter.docx");
    ASSERT_TRUE(pdf.has_value()) << pdf.error();
}

TEST_F(RealOffice, CancelStopsTheSuiteAndEverythingItStarted) {
    if (!check_libreoffice()) GTEST_SKIP() << "LibreOffice is not installed (scripts/deps installs it)";
    const std::string bomb = b64(zip_bomb());
    // If an ASSERT leaves the test early, the future's destructor waits for the conversion, so
    // bomb is still there for the thread that reads it.
    auto done = std::async(std::launch::async, [&] { return convert_document_to_pdf(bomb, "bomb.docx"); });
    // Cancelled once the suite is at work on the document.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The wait doubles as the pause between looks and fails the test if the conversion ends before
    // soffice.bin is seen.
    while (!ours().soffice_bin && std::chrono::steady_clock::now() < give_up)
        ASSERT_NE(done.wait_for(std::chrono::milliseconds(20)), std::future_status::ready) << "ended before the cancel";
    ASSERT_TRUE(ours().soffice_bin);
    // Half a second lets the suite get into the document before the cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(cancel_document_conversion_command().has_value());
    const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!ours().pids.empty() && std::chrono::steady_clock::now() < by)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ours().pids.empty()) << "the suite outlived the cancel by a second";
    // The call itself must return as well, not only its processes end.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto got = done.get();
    ASSERT_FALSE(got.has_value());
    // A cancel has its own message, unlike a suite that fails or runs out of memory.
    EXPECT_EQ(got.error(), "The conversion was cancelled");
    EXPECT_TRUE(leftovers().empty());
    // Cancelling with nothing running changes nothing for the next conversion.
    ASSERT_TRUE(cancel_document_conversion_command().has_value());
    const std::string docx = make_with_libreoffice("after.txt", "After the cancel\n", "docx");
    ASSERT_TRUE(convert_document_to_pdf(b64(docx), "after.docx").has_value());
}

}  // namespace
}  // namespace brevane::external::testing
