// The seven edit-session rows of the command table, called as the page calls them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "tests/support/dispatch.hpp"
#include "base/base64.hpp"
#include "src/pdf/mark_session.hpp"
#include "src/shell/commands.hpp"
#include "tests/pdf/fixtures.hpp"

namespace brevane::pdf {
namespace {

using shell::Outcome;

// Each test gets its own session, state, pool of four and dispatcher. The state holds only a
// pointer to marks, so marks has to stay the first member: members are built in this order and
// destroyed in reverse, which keeps the session alive as long as the dispatcher.
struct MarkCommandTable : ::testing::Test {
    MarkSession marks;
    shell::AppState state = [this] {
        shell::AppState s;
        s.marks = &marks;
        return s;
    }();
    shell::Pool pool{4};
    shell::Dispatcher dispatcher{shell::command_table(), state, pool};

    Outcome call(const std::string& name, const std::string& payload) {
        return brevane::testing::call_command(dispatcher, name, payload);
    }
    static std::string rejection(const Outcome& o) { return brevane::testing::rejection(o); }
};

TEST_F(MarkCommandTable, SessionRowsReadTheirKeysAndAnswerRawDocuments) {
    // Page 1 holds a red and a blue square, operations 0 to 2 and 3 to 5. Page 2 has no /Contents,
    // so the copy further down has to work on a page without content.
    Bytes pdf = testing::raw_pdf(
        {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
         {2, 0, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"},
         {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"},
         {4, 0, testing::stream_body("", "1 0 0 rg 10 10 40 40 re f 0 0 1 rg 60 10 40 40 re f")},
         {5, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}},
        "1 0 R");
    auto opened = call("open_mark_session", R"({"data":")" + base64::encode(pdf) + R"("})");
    ASSERT_TRUE(opened.has_value());
    std::string id = json::parse(opened->json)->as_string();
    const std::string sid = R"("session":")" + id + R"(")";

    auto read = call("read_page_marks", "{" + sid + R"(,"pageIndex":0})");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(json::parse(read->json)->find("objects")->as_array().size(), 2u);

    // Operations count from 0: rg is 0, re is 1 and f is 2, so op_end 2 names the red square by
    // the operator that paints it.
    auto edited = call("edit_page_marks", "{" + sid + R"(,"pageIndex":0,"edits":[{"kind":"delete","op_end":2}]})");
    ASSERT_TRUE(edited.has_value()) << rejection(edited);
    EXPECT_EQ(edited->form, shell::Answer::Form::Raw);
    EXPECT_EQ(testing::qpdf_npages(edited->bytes), 2);
    auto nulled = call("edit_page_marks",
                       "{" + sid + R"(,"pageIndex":0,"edits":[{"kind":"delete","op_end":2}],"streamId":null})");
    EXPECT_EQ(rejection(nulled), "Operation 2 paints nothing.");  // the square is gone already
    // A stream id is a pair of object and generation number, so three numbers must be refused.
    auto three = call("edit_page_marks", "{" + sid + R"(,"pageIndex":0,"edits":[],"streamId":[1,2,3]})");
    EXPECT_FALSE(three.has_value());

    // The pair [4,5] is the blue square under the numbers it had before the delete; removing the
    // red square must not renumber what follows.
    auto copied = call("copy_marks_to_page", "{" + sid +
                                                 R"(,"sourcePageIndex":0,"streamId":null,"marks":[[4,5]],)"
                                                 R"("destinationPageIndex":1,"offset":[1,0,0,1,0,0]})");
    ASSERT_TRUE(copied.has_value()) << rejection(copied);
    EXPECT_EQ(copied->form, shell::Answer::Form::Raw);

    // "AAAA" decodes to three bytes, which is what 1 x 1 x 3 needs, so the refusal is about the
    // name and not about the samples.
    auto image = call("replace_page_image",
                      "{" + sid +
                          R"(,"pageIndex":0,"streamId":null,"name":"Im1","opStart":0,"opEnd":0,"bbox":[0,0,1,1],)"
                          R"("ctm":[1,0,0,1,0,0],"keepAspect":true,"image":{"width":1,"height":1,"components":3,)"
                          R"("samples":"AAAA","alpha":null,"dct":null}})");
    EXPECT_EQ(rejection(image), "There is no picture called Im1 on this page.");

    // The restore puts the first bytes back under the same id, so the deleted square is counted
    // again.
    auto restored = call("restore_mark_session", "{" + sid + R"(,"data":")" + base64::encode(pdf) + R"("})");
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(json::parse(call("read_page_marks", "{" + sid + R"(,"pageIndex":0})")->json)
                  ->find("objects")
                  ->as_array()
                  .size(),
              2u);
    EXPECT_TRUE(call("close_mark_session", "{" + sid + "}").has_value());
    // After the close the same id is answered as closed.
    EXPECT_EQ(rejection(call("read_page_marks", "{" + sid + R"(,"pageIndex":0})")), kSessionClosed);
}

}  // namespace
}  // namespace brevane::pdf
