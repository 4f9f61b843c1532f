// PDF paths waiting for the page: from the program's own command line and from
// later launches. The page drains them after it starts and on "open-pending-files".
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/shell/command.hpp"

namespace brevane::shell {

inline constexpr const char* kOpenPendingFiles = "open-pending-files";

// The PDF paths of a command line (program path first): arguments ending in ".pdf"
// in any case, relative ones joined to cwd (not normalised), in order.
std::vector<std::string> pdf_arguments(const std::vector<std::string>& argv, const std::string& cwd);

// First in, first out; the lock is held only for the append or the removal.
class PendingFiles {
public:
    void queue(const std::vector<std::string>& paths);
    std::optional<std::string> take();
    bool empty() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::string> paths_;
};

// The one queue of the process.
PendingFiles& pending_files();
inline void queue_pdfs(const std::vector<std::string>& paths) { pending_files().queue(paths); }

// A later launch handed over its command line: queue its PDFs, bring the window
// forward and tell the page. Any thread.
void second_launch(AppState& state, const std::vector<std::string>& argv, const std::string& cwd);

Outcome get_pending_file(PendingFiles& queue);
// Unreadable files answer null; when more paths wait behind one, the page is told
// again so that they are not left until the next start.
Outcome get_pending_file_data(PendingFiles& queue, AppState& state);

}  // namespace brevane::shell
