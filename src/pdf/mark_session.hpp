// The one document held open for page-content editing, and the commands that read and
// change what its pages paint.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/pdf/document.hpp"
#include "src/pdf/page_edits.hpp"
#include "src/shell/command.hpp"

namespace brevane::pdf {

// Answered after a failure that escaped a command. Only a successful open or restore gets past it.
inline constexpr const char* kSessionUnusable = "The editing session is unusable.";
inline constexpr const char* kSessionClosed = "That editing session is no longer open.";

// Holds no more than one document and has no public way to reach it: commands go through
// SessionAccess, which takes the lock first. It cannot be copied, so there is a single lock and a
// single failure mark for the document.
class MarkSession {
public:
    MarkSession() = default;
    MarkSession(const MarkSession&) = delete;
    MarkSession& operator=(const MarkSession&) = delete;

private:
    friend struct SessionAccess;
    // Guards the three members below.
    std::mutex mutex_;
    bool poisoned_ = false;  // work failed half way: the held document cannot be trusted
    // Compared with the id a command brings. It is empty before the first open and after a close.
    std::string id_;
    // Empty when nothing is open, which commands test before they compare the id.
    std::optional<Document> doc_;
};

using StreamIdArg = std::optional<std::array<std::uint32_t, 2>>;

shell::Outcome open_mark_session_command(MarkSession& s, shell::Base64Bytes data);
shell::Outcome close_mark_session_command(MarkSession& s, const std::string& session);
// Puts the given bytes in place under an id the caller already has, also when a failed document is
// held.
shell::Outcome restore_mark_session_command(MarkSession& s, const std::string& session, shell::Base64Bytes data);
shell::Outcome read_page_marks_command(MarkSession& s, const std::string& session, std::size_t page_index);
// Answers the whole saved document, as do the two commands below. No stream id means the page's
// own content.
shell::Outcome edit_page_marks_command(MarkSession& s, const std::string& session, std::size_t page_index,
                                       const std::vector<marks::PageEdit>& edits, StreamIdArg stream_id);
shell::Outcome replace_page_image_command(MarkSession& s, const std::string& session, std::size_t page_index,
                                          StreamIdArg stream_id, const std::string& name, std::size_t op_start,
                                          std::size_t op_end, const std::array<double, 4>& bbox,
                                          const std::array<double, 6>& ctm, bool keep_aspect,
                                          const marks::NewImage& image);
shell::Outcome copy_marks_to_page_command(MarkSession& s, const std::string& session, std::size_t source_page_index,
                                          StreamIdArg stream_id, const std::vector<std::array<std::size_t, 2>>& marks,
                                          std::size_t destination_page_index, const std::array<double, 6>& offset);

// Tests: marks the session as failed half way, as an escaping failure would.
void poison_for_test(MarkSession& s);

}  // namespace brevane::pdf
