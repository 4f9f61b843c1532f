// The named-command dispatcher: matches a call's name against the command table,
// reads its arguments, runs it in its execution kind and replies exactly once.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/shell/args.hpp"
#include "src/shell/command.hpp"
#include "src/shell/pool.hpp"

namespace brevane::shell {

using Handler = std::function<Outcome(const Args&, const Context&)>;

struct Command {
    std::string_view name;
    Kind kind;
    Handler run;
    JoinFailure on_failure = JoinFailure::TaskFailed;
};

struct Call {
    std::string name;
    std::optional<std::string> payload;  // JSON text; nothing for a bytes payload
    Caller caller;
    std::function<void(Outcome)> reply;  // called once, from any thread
    std::vector<Bytes> parts = {};       // binary parts the JSON names as {"$part": i}
};

class Dispatcher {
public:
    // The state is shared with every task in flight: tasks still queued or running on the
    // pool when the dispatcher goes keep it, and the command table, until they end.
    Dispatcher(std::vector<Command> table, std::shared_ptr<AppState> state, Pool& pool);
    // For callers that keep `state` past every task themselves (tests waiting for replies).
    Dispatcher(std::vector<Command> table, AppState& state, Pool& pool);

    // False when no command has this name: the call is dropped unanswered.
    bool invoke(Call call);

    const Command* find(std::string_view name) const;

private:
    struct Core {
        std::vector<Command> table;
        std::unordered_map<std::string_view, std::size_t> index;
        std::shared_ptr<AppState> state;
        const Command* find(std::string_view name) const;
        void run(const Command& command, Call& call) const;
    };

    std::shared_ptr<const Core> core_;
    Pool& pool_;
};

// The text a failed piece of work answers with: it names the task and what went wrong.
std::string join_failure_text(std::uint64_t task, std::string_view what);
Outcome join_failure_reply(JoinFailure policy, std::string_view description);

// Reads the arguments named by `keys`, in order, as the types T..., then calls
// body(context, values...). The first argument that fails ends the call with its text.
template <class... T, class F>
Handler with_args(std::array<std::string_view, sizeof...(T)> keys, F body) {
    return [keys, body](const Args& args, const Context& context) -> Outcome {
        return [&]<std::size_t... I>(std::index_sequence<I...>) -> Outcome {
            std::tuple<std::optional<T>...> values;
            std::string failure;
            bool ok = ([&] {
                auto v = args.template get<T>(keys[I]);
                if (!v) {
                    failure = std::move(v.error());
                    return false;
                }
                std::get<I>(values).emplace(std::move(*v));
                return true;
            }() && ...);
            if (!ok) return reject(std::move(failure));
            return body(context, std::move(*std::get<I>(values))...);
        }(std::index_sequence_for<T...>{});
    };
}

// A command without arguments.
template <class F>
Handler no_args(F body) {
    return [body](const Args&, const Context& context) -> Outcome { return body(context); };
}

}  // namespace brevane::shell
