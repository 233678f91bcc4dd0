#pragma once

// Copies the backend's standard output to the shell's, line by line, and
// reads its standard error only to throw it away, so that neither pipe ever
// fills up and blocks the backend.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "sidecar/backend_exit.h"
#include "sidecar/task_runtime.h"

namespace kesta::sidecar {

using LineWriter = std::function<void(std::string_view line)>;

// The text a standard-output line is printed as: decoded as UTF-8 with
// U+FFFD for each invalid sequence, one line terminator (LF, CR or CRLF)
// removed.
std::string forwarded_text(std::string_view line_bytes);

// Runs until the event stream ends. `write_line` receives each forwarded
// line without its newline (the default prints it on standard output). The
// backend's end is recorded in `exit` when there is one.
void forward_output(platform::ChildEvents events, const LineWriter& write_line,
                    const std::shared_ptr<BackendExit>& exit = nullptr);

// Starts forward_output on `runtime` as a detached task, printing to the
// shell's standard output.
void start_output_forwarder(TaskRuntime& runtime, platform::ChildEvents events,
                            std::shared_ptr<BackendExit> exit = nullptr);

}  // namespace kesta::sidecar
