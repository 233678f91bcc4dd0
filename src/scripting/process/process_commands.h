#pragma once

// The child-process facility of the script interface:
//
//   process:run {program: "desktop"} -> {code, signal, stdout, stderr,
//       timed_out, stdout_truncated, stderr_truncated}
//
// The permission table allows the one program packaged beside the shell,
// with no arguments; the check has refused everything else before the
// handler runs. The program runs to its end within the bounds below, and
// the answer comes then: the main thread goes on meanwhile.

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/bounded_run.h"
#include "scripting/request.h"

namespace kesta::scripting {

inline constexpr std::string_view PROCESS_RUN = "process:run";

// From the start until the program's process group gets SIGTERM.
inline constexpr std::chrono::seconds PROCESS_RUN_TIME_LIMIT{15};
// From SIGTERM to SIGKILL.
inline constexpr std::chrono::seconds PROCESS_RUN_STOP_GRACE{2};
// How much of standard output, and as much of standard error, the answer
// holds; the rest is read and dropped.
inline constexpr size_t PROCESS_RUN_OUTPUT_LIMIT = 1024 * 1024;
// How many programs pages may have running at once, all pages together.
inline constexpr size_t MAX_RUNNING_PROGRAMS = 4;

// What the program does not inherit of the shell's environment: the
// backend's port and secret, and the shell's own settings for them, so that
// a program started for a page is never mistaken for the shell's backend
// and learns nothing the shell keeps to the backend.
inline constexpr std::array<std::string_view, 5> WITHHELD_VARIABLES = {
    "PORT", "SECRET_KEY_BASE", "DESKTOP_PORT", "KESTA_PORT", "KESTA_SHELL_PID"};

struct ProcessRunOptions {
  platform::RunLimits limits{.time = PROCESS_RUN_TIME_LIMIT,
                             .output_bytes = PROCESS_RUN_OUTPUT_LIMIT,
                             .stop_grace = PROCESS_RUN_STOP_GRACE};
  size_t max_running = MAX_RUNNING_PROGRAMS;
};

// The operation with its bounds; the programs still running when the
// handler goes are killed.
std::vector<std::pair<std::string, DeferredScriptCommandHandler>> process_commands(
    ProcessRunOptions options = {});

// The answer for a run's outcome.
nlohmann::json process_run_answer(const platform::RunOutcome& outcome);

}  // namespace kesta::scripting
