// The sharing layer of one desktop without a window, for tests: the real command table
// and controller, driven by lines on stdin.
//
//   in:  <id> <command> <json arguments>
//   out: reply <id> ok <json> | reply <id> err <json> | event <name> <json>
//
// End of input stops hosting and leaves any joined host, then ends the process.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "src/shell/commands.hpp"
#include "src/shell/dispatcher.hpp"
#include "src/shell/pool.hpp"
#include "src/sharing/sharing.hpp"

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class PrintedEvents : public brevane::shell::Events {
public:
    void emit(std::string_view event, const brevane::json::Value& payload) override {
        say("event " + std::string(event) + " " + brevane::json::write_compact(payload));
    }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace brevane;
    if (argc < 2) {
        std::fprintf(stderr, "usage: sharing_driver DATA_FOLDER [--port N] [--no-advertise] [--tick-ms N]\n");
        return 2;
    }
    sharing::Options options;
    options.advertise = true;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) options.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        else if (a == "--no-advertise") options.advertise = false;
        else if (a == "--tick-ms" && i + 1 < argc) options.watch_tick = std::chrono::milliseconds(std::atoi(argv[++i]));
    }
    PrintedEvents events;
    shell::AppState state;
    state.events = &events;
    state.sharing = std::make_shared<sharing::Sharing>(argv[1], options);
    state.sharing->attach(&events);
    auto* pool = new shell::Pool(16);
    shell::Dispatcher dispatcher(shell::command_table(), state, *pool);

    std::string line;
    while (std::getline(std::cin, line)) {
        const auto s1 = line.find(' ');
        if (s1 == std::string::npos) continue;
        const auto s2 = line.find(' ', s1 + 1);
        const std::string id = line.substr(0, s1);
        const std::string name = line.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
        const std::string args = s2 == std::string::npos ? "{}" : line.substr(s2 + 1);
        shell::Call call{name, args, {}, [id](shell::Outcome o) {
                             if (o) say("reply " + id + " ok " + o->json);
                             else say("reply " + id + " err " + json::write_compact(o.error()));
                         }};
        if (!dispatcher.invoke(std::move(call))) say("reply " + id + " err \"no such command\"");
    }
    state.sharing->shutdown();
    std::fflush(stdout);
    // Pool threads may still be finishing; the process ends without waiting for them.
    _exit(0);
}
