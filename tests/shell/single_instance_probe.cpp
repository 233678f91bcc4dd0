// A launch of an application that has nothing but the single-instance
// facility, for the tests that start real processes.
//
// Environment: KESTA_PROBE_DIR is the socket folder, KESTA_PROBE_RECORD a
// file to which the running instance appends every launch handed to it, one
// line each: the arguments separated by 0x1F, then 0x1E and the working
// directory. The running instance prints "running instance" (or "running
// instance unguarded") and waits until it is killed; a second launch ends
// with the status it was given.

#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <string>

#include "base/output_lines.h"
#include "config/shell_config.h"
#include "platform/headless/headless_platform.h"
#include "shell/single_instance.h"

int main() {
  using namespace kesta;
  const char* directory = std::getenv("KESTA_PROBE_DIR");
  const char* record = std::getenv("KESTA_PROBE_RECORD");
  if (!directory || !record) {
    print_error_line("KESTA_PROBE_DIR and KESTA_PROBE_RECORD must be set");
    return 2;
  }
  std::string record_path = record;
  auto handler = [record_path](platform::App& app, const shell::SecondLaunch& launch) {
    shell::handle_second_instance(app, launch);
    std::string line;
    for (const auto& argument : launch.arguments) line += argument + '\x1f';
    line += '\x1e' + launch.working_directory + '\n';
    int fd = ::open(record_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      write_all(fd, line);
      ::close(fd);
    }
  };
  shell::SingleInstanceOptions options;
  options.directory = directory;
  auto facility = std::make_shared<shell::SingleInstanceFacility>("app.probe", handler, options);

  auto config = config::make_shell_config();
  if (!config) return 101;
  platform::AppBuilder builder;
  builder.register_facility("single-instance", facility);
  platform::headless::HeadlessPlatform platform;
  auto app = platform.build(std::move(builder), std::move(*config));
  if (!app) {
    // The headless exit_process() records the status instead of ending the
    // process; end it here as the real platform would have.
    if (facility->role() == shell::InstanceRole::HandedOver) return 0;
    print_error_line("build failed: " + app.error().message);
    return 101;
  }
  print_line(facility->role() == shell::InstanceRole::Unguarded ? "running instance unguarded"
                                                                : "running instance");
  while (true) ::pause();
}
