/*
 * Runs a program for a page in the background and answers the page's request when the program
 * ends. The handler checks the program name, the facility and the number of runs in progress,
 * builds the command and hands it to a table shared by every call of that handler. The table keeps
 * the run and its answer under a number. The outcome arrives on the run's own thread, crosses to
 * the main thread as a posted task, and there removes the entry and becomes JSON for the page.
 */
#include "scripting/process/process_commands.h"

#include <map>
#include <memory>

#include "platform/app.h"
#include "platform/child_process.h"
#include "scripting/args.h"

namespace kesta::scripting {

namespace {

using platform::BoundedRun;
using platform::RunOutcome;

// A missing value becomes JSON null, so the "code" and "signal" members are present in every
// answer.
nlohmann::json optional_number(const std::optional<int>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The programs that pages have running, each with the answer it owes.
// Main thread only; a run's own thread reaches it through a task posted to
// the main thread, by a weak reference.
class ProcessRuns : public std::enable_shared_from_this<ProcessRuns> {
 public:
  size_t running() const { return m_running.size(); }

  void start(App& app, platform::Command command, const platform::RunLimits& limits, ScriptAnswer answer) {
    const uint64_t id = ++m_last_id;
    // Taken before the command is moved into the run, because the error below still needs the
    // name.
    const std::string program = command.program().filename().string();
    // The callback holds only weak references and the number, so a run cannot keep the application
    // or this table alive. An outcome that arrives after either has gone is dropped.
    auto run = BoundedRun::start(
        std::move(command), limits,
        [weak_app = app.weak_from_this(), weak_runs = weak_from_this(), id](RunOutcome outcome) {
          auto alive = weak_app.lock();
          if (!alive) return;
          alive->post_to_main([weak_runs, id, outcome = std::move(outcome)] {
            if (auto runs = weak_runs.lock()) runs->finish(id, outcome);
          });
        });
    // A run that did not start has no entry yet, so it is answered here and takes up no place in
    // the count.
    if (!run) return answer(Error{"cannot run " + program + ": " + run.error().message});
    // The entry is added after the run has started. Even a program that ends at once finds it,
    // since finish() comes as a main-thread task and this call still occupies that thread.
    m_running.emplace(id, Running{std::move(*run), std::move(answer)});
  }

 private:
  struct Running {
    std::unique_ptr<BoundedRun> run;
    ScriptAnswer answer;
  };

  void finish(uint64_t id, const RunOutcome& outcome) {
    auto found = m_running.find(id);
    if (found == m_running.end()) return;
    // Moved out first, because erasing the entry would destroy the answer along with the run.
    ScriptAnswer answer = std::move(found->second.answer);
    // The run's thread has handed its outcome over and ends: this waits
    // for no more than that.
    m_running.erase(found);
    // Called last, when the ended run no longer counts in running().
    answer(process_run_answer(outcome));
  }

  std::map<uint64_t, Running> m_running;
  uint64_t m_last_id = 0;
};

}  // namespace

nlohmann::json process_run_answer(const RunOutcome& outcome) {
  return {{"code", optional_number(outcome.code)},
          {"signal", optional_number(outcome.signal)},
          {"stdout", outcome.stdout_bytes},
          {"stderr", outcome.stderr_bytes},
          {"timed_out", outcome.timed_out},
          {"stdout_truncated", outcome.stdout_truncated},
          {"stderr_truncated", outcome.stderr_truncated}};
}

std::vector<std::pair<std::string, DeferredScriptCommandHandler>> process_commands(
    ProcessRunOptions options) {
  // The handler's copies share this one table, so the limit holds across all calls; the table goes
  // when the last holder lets go.
  auto runs = std::make_shared<ProcessRuns>();
  std::vector<std::pair<std::string, DeferredScriptCommandHandler>> commands;
  commands.emplace_back(PROCESS_RUN, [runs, options](App& app, const ScriptCall& call, ScriptAnswer answer) {
    // The table has allowed this program, with no arguments.
    auto program = args::string(call.args, "program");
    if (!program) return answer(program.error());
    auto facility = app.facility<platform::ChildProcessFacility>(platform::CHILD_PROCESS_FACILITY_NAME);
    if (!facility) return answer(Error{call.operation + " needs the child-process facility"});
    // With the default of 4, a request that finds 3 running goes ahead and one that finds 4 is
    // refused; nothing is queued.
    if (runs->running() >= options.max_running) {
      return answer(Error{std::to_string(options.max_running) +
                          " programs that pages started are running already; wait for one to end"});
    }
    auto command = facility->sidecar(*program);
    if (!command) return answer(command.error());
    for (std::string_view name : WITHHELD_VARIABLES) command->unset_env(std::string(name));
    runs->start(app, std::move(*command), options.limits, std::move(answer));
  });
  return commands;
}

}  // namespace kesta::scripting
