/*
 * Looks a call up by name, runs it and turns whatever happens, a thrown exception included, into
 * one Outcome for the reply. A Sync command runs on the calling thread; the other kinds go to the
 * pool with a share of the core, so table and state outlast the job. While a command runs, a
 * thread-local list collects what it wants held, and that list is emptied only after the reply
 * call returns.
 */
#include "src/shell/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace brevane::shell {

namespace {

std::atomic<std::uint64_t> next_task{1};

// What the command running on this thread keeps till its answer is sent.
thread_local std::vector<std::shared_ptr<void>>* kept_till_answered = nullptr;

std::string exception_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

// With no command running on this thread nothing takes the pointer, so this share is dropped as
// the call ends.
void keep_until_answered(std::shared_ptr<void> held) {
    if (kept_till_answered != nullptr) kept_till_answered->push_back(std::move(held));
}

void after_answered(std::function<void()> work) {
    // The pointer is null, yet its deleter still runs when the last share goes, so releasing the
    // kept list is what starts the work. Outside a command it runs at once.
    keep_until_answered(std::shared_ptr<void>(nullptr, [work = std::move(work)](void*) {
        try {
            work();
        } catch (...) {
            // Tidying only: the answer has gone.
        }
    }));
}

std::string join_failure_text(std::uint64_t task, std::string_view what) {
    std::string s = "task " + std::to_string(task) + " panicked with message ";
    s += json::quote(what);
    return s;
}

Outcome join_failure_reply(JoinFailure policy, std::string_view description) {
    switch (policy) {
        case JoinFailure::TaskFailed:
            return reject("Task failed: " + std::string(description));
        case JoinFailure::RepairTaskFailed:
            return reject("Repair task failed: " + std::string(description));
        case JoinFailure::False:
            // From here to DefaultAppOther the failure becomes an ordinary answer and the
            // description is dropped.
            return answer(false);
        case JoinFailure::EmptyList:
            return answer(json::Array{});
        case JoinFailure::DefaultAppOther:
            return answer(json::object({{"kind", "other"}, {"isDefault", nullptr}, {"canSet", false}}));
        case JoinFailure::ShareInternal:
            // The failure's members in name order, as every sharing refusal lists them.
            return std::unexpected(json::object({
                {"key", "share.err.internal"},
                {"message", std::string(description)},
                {"params", json::object({})},
            }));
    }
    return reject("Task failed: " + std::string(description));
}

Dispatcher::Dispatcher(std::vector<Command> table, std::shared_ptr<AppState> state, Pool& pool) : pool_(pool) {
    auto core = std::make_shared<Core>();
    core->table = std::move(table);
    // emplace keeps the first of two commands with the same name. The keys are views, so the
    // characters behind each name must outlive the core.
    for (std::size_t i = 0; i < core->table.size(); ++i) core->index.emplace(core->table[i].name, i);
    core->state = std::move(state);
    core_ = std::move(core);
}

// Not owned: the caller outlives every task.
Dispatcher::Dispatcher(std::vector<Command> table, AppState& state, Pool& pool)
    : Dispatcher(std::move(table), std::shared_ptr<AppState>(std::shared_ptr<AppState>(), &state), pool) {}

const Command* Dispatcher::find(std::string_view name) const { return core_->find(name); }

const Command* Dispatcher::Core::find(std::string_view name) const {
    auto it = index.find(name);
    return it == index.end() ? nullptr : &table[it->second];
}

void Dispatcher::Core::run(const Command& command, Call& call) const {
    const std::uint64_t task = next_task.fetch_add(1);
    std::vector<std::shared_ptr<void>> kept;
    // The outer list is put back afterwards, so a Sync command invoked from within another keeps
    // its own things apart.
    auto* outer = std::exchange(kept_till_answered, &kept);
    Outcome outcome;
    try {
        auto args = Args::parse(call.name, call.payload ? std::optional<std::string_view>(*call.payload) : std::nullopt,
                                &call.parts);
        if (!args) {
            // Unreadable arguments are refused with this text whatever the command's on_failure
            // says; that policy covers exceptions only.
            outcome = reject("invalid args for command `" + call.name + "`: the arguments are not JSON: " +
                             args.error().text());
        } else {
            Context context{command.name, call.caller, *state};
            outcome = command.run(*args, context);
        }
    } catch (...) {
        // With TaskFailed, task 7 throwing "bad page" is rejected as: Task failed: task 7 panicked
        // with message "bad page".
        outcome = join_failure_reply(command.on_failure, join_failure_text(task, exception_text(std::current_exception())));
    }
    // Restored before the reply, so anything the reply callback asks to keep goes to the outer
    // list, if there is one.
    kept_till_answered = outer;
    call.reply(std::move(outcome));
    // Let go only now, the answer on its way.
    kept.clear();
}

bool Dispatcher::invoke(Call call) {
    const Command* command = core_->find(call.name);
    if (!command) return false;
    if (command->kind == Kind::Sync) {
        core_->run(*command, call);
        return true;
    }
    // std::function needs a copyable job; sharing the Call lets copies of the job use one payload
    // and its parts.
    auto moved = std::make_shared<Call>(std::move(call));
    // The task holds the core (table and state) for as long as it is queued or running.
    pool_.post([core = core_, command, moved] { core->run(*command, *moved); });
    return true;
}

}  // namespace brevane::shell
