#pragma once

// How WebKit draws the web process's frames on this machine. Chosen before
// anything of WebKit's or the toolkit's starts, because WebKit reads the
// choice once, from the environment.

#include <string>

namespace kesta::platform::gtk {

// Whether `dri_folder` holds a GPU render node ("renderD<n>") that this
// process may open for reading and writing.
bool has_usable_render_node(const std::string& dri_folder);

// Without a usable render node, WebKit's DMA-BUF renderer has no GPU to
// share frames through: it draws them with Mesa's software GPU and copies
// them out. Turning it off lets WebKit draw with the CPU into shared memory,
// which on such a machine (a virtual machine, a remote or headless session)
// paints the first page sooner and keeps the web process smaller. A value
// the user set is kept. Returns whether the renderer is off for that reason.
// Sets an environment variable: call it before any other thread exists.
bool choose_web_rendering(const std::string& dri_folder = "/dev/dri");

// Whether choose_web_rendering() turned the renderer off in this process.
// Any thread.
bool cpu_drawing_chosen();

// The log line that says so.
inline constexpr char CPU_DRAWING_NOTE[] =
    "no GPU render node: web pages are drawn by the CPU into shared memory";

}  // namespace kesta::platform::gtk
