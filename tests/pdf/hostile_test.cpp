// Hostile and damaged documents against every command that reads a page tree, called as the
// page calls them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "base/base64.hpp"
#include "base/process.hpp"
#include "src/pdf/mark_session.hpp"
#include "src/shell/commands.hpp"
#include "tests/pdf/fixtures.hpp"
#include "tests/support/dispatch.hpp"

namespace brevane::pdf {
namespace {

using namespace testing;
using shell::Outcome;

shell::AppState with_marks(MarkSession& marks) {
    shell::AppState s;
    s.marks = &marks;
    return s;
}

struct HostileDocuments : ::testing::Test {
    MarkSession marks;
    shell::AppState state = with_marks(marks);
    shell::Pool pool{4};
    shell::Dispatcher dispatcher{shell::command_table(), state, pool};

    Outcome call(const std::string& name, const std::string& payload) {
        return brevane::testing::call_command(dispatcher, name, payload);
    }

    // Every command that reads the document's pages, with the document in the form it takes.
    std::vector<std::pair<std::string, std::string>> page_commands(const Bytes& pdf) {
        const std::string bytes = shell::bytes_json(pdf);
        const std::string text = "\"" + base64::encode(pdf) + "\"";
        return {
            {"get_pdf_info", "{\"data\":" + bytes + "}"},
            {"rotate_pdf_page", "{\"data\":" + bytes + ",\"pageNumber\":1,\"degrees\":90}"},
            {"delete_pdf_page", "{\"data\":" + bytes + ",\"pageNumber\":1}"},
            {"extract_pdf_pages", "{\"data\":" + bytes + ",\"pageNumbers\":[1]}"},
            {"repair_pdf", "{\"data\":" + bytes + "}"},
            {"is_pdf_encrypted", "{\"data\":" + text + "}"},
            {"decrypt_pdf", "{\"data\":" + bytes + ",\"password\":\"\"}"},
            {"encrypt_pdf", "{\"data\":" + bytes +
                                ",\"userPassword\":\"u\",\"ownerPassword\":\"o\",\"allowPrinting\":true,"
                                "\"allowCopying\":true,\"allowModification\":true}"},
            {"inspect_pdf_forms", "{\"data\":" + text + "}"},
            {"open_mark_session", "{\"data\":" + text + "}"},
            {"compress_pdf", "{\"data\":" + text + ",\"options\":{\"preset\":\"screen\"}}"},
            {"scan_pdf_security", "{\"data\":" + text + "}"},
            {"sanitize_pdf", "{\"data\":" + bytes + "}"},
        };
    }
};

// Children of this process that are still running, by name.
std::vector<std::string> running_children() {
    std::vector<std::string> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (dirent* e = ::readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && state != 'Z') out.push_back(line.substr(line.find('(') + 1, close - line.find('(') - 1));
    }
    ::closedir(proc);
    return out;
}

TEST_F(HostileDocuments, ADeepPageTreeIsRefusedByEveryCommandInsteadOfOverflowingTheStack) {
    const Bytes deep = deep_page_tree(22000);
    EXPECT_LT(deep.size(), 1'000'000u);
    for (const auto& [name, payload] : page_commands(deep)) {
        SCOPED_TRACE(name);
        const std::string refused = brevane::testing::rejection(call(name, payload));
        EXPECT_NE(refused.find("the page tree is nested too deeply"), std::string::npos) << refused;
    }

    // The limit sits far above what any real document needs.
    auto at_limit = call("get_pdf_info", "{\"data\":" + shell::bytes_json(deep_page_tree(kMaxPageTreeDepth)) + "}");
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_EQ(at_limit->json, R"({"page_count":1,"title":null,"author":null})");
    EXPECT_EQ(brevane::testing::rejection(call(
                  "get_pdf_info", "{\"data\":" + shell::bytes_json(deep_page_tree(kMaxPageTreeDepth + 1)) + "}")),
              "Failed to load PDF: the page tree is nested too deeply (more than 256 levels)");
}

// A node that two parents share: reached first right below the root, then again at the end of a
// long chain. The library's walks go down the long way, so that is the depth that counts.
TEST_F(HostileDocuments, ASharedNodeCountsAtItsDeepestPlace) {
    constexpr int kChain = 20000;
    std::vector<RawObject> objects = {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                                      {2, 0, "<< /Type /Pages /Kids [3 0 R 10 0 R] /Count 2 >>"},
                                      {3, 0, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>"},
                                      {4, 0, "<< /Type /Page /MediaBox [0 0 100 100] >>"}};
    for (int i = 0; i < kChain; ++i) {
        const std::string next = i + 1 < kChain ? std::to_string(11 + i) + " 0 R" : "3 0 R";
        objects.push_back({10 + i, 0, "<< /Type /Pages /Kids [" + next + "] /Count 1 >>"});
    }
    const Bytes shared = raw_pdf(objects, "1 0 R");
    for (const auto& [name, payload] : page_commands(shared)) {
        SCOPED_TRACE(name);
        const std::string refused = brevane::testing::rejection(call(name, payload));
        EXPECT_NE(refused.find("the page tree is nested too deeply"), std::string::npos) << refused;
    }
}

TEST_F(HostileDocuments, APageListedAHundredThousandTimesIsAnsweredAndLeavesNoGhostscript) {
    const Bytes repeated = repeated_page(100000);
    EXPECT_LT(repeated.size(), 1'000'000u);
    // Ghostscript draws all 100,000 pages; the real deadline (minutes) is cut short here.
    process::set_deadline_cap_for_testing(std::chrono::seconds(3));
    const Outcome o = call("compress_pdf", "{\"data\":\"" + base64::encode(repeated) +
                                                "\",\"options\":{\"preset\":\"screen\"}}");
    process::set_deadline_cap_for_testing(std::nullopt);
    if (!o) {
        ASSERT_TRUE(o.error().is_string());
        EXPECT_EQ(o.error().as_string(), "Failed to run Ghostscript: gs took too long and was stopped after 3 seconds");
    }
    EXPECT_EQ(running_children(), std::vector<std::string>{});
}

// A page whose dictionary cannot be read, and a page count beyond any integer: the library reads
// both only by putting null in place of what it could not read.
TEST_F(HostileDocuments, DamageTheLibraryReadsAroundIsRefusedNamingWhatIsLost) {
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>";
    struct Case {
        const char* name;
        Bytes pdf;
        std::string warning;
        int repaired_pages;  // 0: nothing to save
    };
    const std::vector<Case> cases = {
        {"unreadable page dictionary",
         raw_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                  {2, 0, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                  {3, 0, page},
                  {4, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents ( >>"}},
                 "1 0 R"),
         "the document is damaged: page 2 cannot be read", 1},
        {"page count of 10^20",
         raw_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                  {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 100000000000000000000 >>"},
                  {3, 0, page}},
                 "1 0 R"),
         "the document is damaged: the page tree cannot be read", 0},
    };
    for (const auto& c : cases) {
        for (const auto& [name, payload] : page_commands(c.pdf)) {
            SCOPED_TRACE(std::string(c.name) + ": " + name);
            const Outcome o = call(name, payload);
            if (name == "repair_pdf") {
                // The repair keeps what could be read, and then the result reads cleanly.
                ASSERT_EQ(o.has_value(), c.repaired_pages > 0);
                if (o) {
                    auto v = json::parse(o->as_json());
                    ASSERT_TRUE(v && v->is_array());
                    Bytes out;
                    for (const auto& n : v->as_array()) out.push_back(static_cast<std::uint8_t>(n.as_unsigned()));
                    EXPECT_EQ(qpdf_check(out).exit_code, 0) << qpdf_check(out).out;
                    EXPECT_EQ(qpdf_npages(out), c.repaired_pages);
                } else {
                    EXPECT_TRUE(brevane::testing::rejection(o).starts_with("Failed to repair PDF: "));
                }
                continue;
            }
            if (name == "is_pdf_encrypted" || name == "inspect_pdf_forms" || name == "open_mark_session") {
                continue;  // they answer about the document, not with it
            }
            const std::string refused = brevane::testing::rejection(o);
            EXPECT_NE(refused.find(c.warning), std::string::npos) << refused;
        }
    }
}

}  // namespace
}  // namespace brevane::pdf
