/*
 * Collects PDF paths from command lines in a locked queue and hands them to the page one at a
 * time, as a bare path or with name and content. second_launch fills the queue and raises an
 * event; each get call takes one path, and null means that none was taken or that it could not be
 * read.
 */
#include "src/shell/pending.hpp"

#include <cstdio>
#include <filesystem>

#include "base/text.hpp"
#include "src/shell/file_commands.hpp"

namespace brevane::shell {

std::vector<std::string> pdf_arguments(const std::vector<std::string>& argv, const std::string& cwd) {
    std::vector<std::string> out;
    // The first argument is the program itself.
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (!text::to_lower(arg).ends_with(".pdf")) continue;
        // Without a working directory there is nothing to join to, so a relative argument is
        // passed on as it is.
        if (arg.starts_with('/') || cwd.empty()) {
            out.push_back(text::path_text(arg));
            continue;
        }
        out.push_back(text::path_text((std::filesystem::path(cwd) / arg).string()));
    }
    return out;
}

void PendingFiles::queue(const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    paths_.insert(paths_.end(), paths.begin(), paths.end());
}

std::optional<std::string> PendingFiles::take() {
    std::lock_guard lock(mutex_);
    // The test and the removal share one lock, so two callers cannot take the same path.
    if (paths_.empty()) return std::nullopt;
    std::string path = std::move(paths_.front());
    paths_.pop_front();
    return path;
}

bool PendingFiles::empty() const {
    std::lock_guard lock(mutex_);
    return paths_.empty();
}

PendingFiles& pending_files() {
    static PendingFiles queue;
    return queue;
}

void second_launch(AppState& state, const std::vector<std::string>& argv, const std::string& cwd) {
    // Queued before the event goes out, so a page that asks at once finds the paths.
    queue_pdfs(pdf_arguments(argv, cwd));
    if (state.present_window) state.present_window();
    if (state.events) state.events->emit(kOpenPendingFiles, json::Value());
}

Outcome get_pending_file(PendingFiles& queue) {
    auto path = queue.take();
    if (!path) return answer_null();
    return answer(json::Value(std::move(*path)));
}

Outcome get_pending_file_data(PendingFiles& queue, AppState& state) {
    auto path = queue.take();
    if (!path) return answer_null();
    // The queue holds paths as the page sees them; the file is read under its own bytes.
    const std::string file = text::path_bytes(*path);
    auto bytes = read_regular_file(file);
    if (!bytes) {
        std::fprintf(stderr, "Failed to read pending file %s: %s\n", path->c_str(), bytes.error().c_str());
        // The failed path has already left the queue and is not tried again.
        if (!queue.empty() && state.events) state.events->emit(kOpenPendingFiles, json::Value());
        return answer_null();
    }
    std::string name = text::lossy_utf8(std::filesystem::path(file).filename().string());
    if (name.empty()) name = "Untitled.pdf";
    PartsWriter parts;
    std::string out = "{\"path\":" + json::quote(*path) + ",\"name\":" + json::quote(name) + ",\"data\":";
    // What add returns stands as the value of "data"; finish then joins the text with the parts.
    out += parts.add({bytes->begin(), bytes->end()});
    out += "}";
    return std::move(parts).finish(std::move(out));
}

}  // namespace brevane::shell
