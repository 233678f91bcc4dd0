// A pointer device for tests under a wlroots compositor, which has no input
// device of its own when it runs headless: without one, the seat has no
// pointer and nothing can click a window.
//
//   virtual_pointer WIDTHxHEIGHT
//
// reads commands from standard input, one a line, and answers each with
// "ok" once the compositor has handled it (or "error: ..." and goes on):
//
//   move X Y     the pointer to (X, Y) of the WIDTHxHEIGHT output layout
//   down, up     the primary button
//   click        down, then up
//   sleep MS     wait that many milliseconds
//
// The device lives until standard input ends, so that the seat keeps its
// pointer between commands (the compositor removes the seat's pointer
// capability with the last pointer device, and clients drop theirs).

#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <linux/input-event-codes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

struct globals {
  struct wl_seat* seat;
  struct zwlr_virtual_pointer_manager_v1* manager;
};

static void global_cb(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
  (void)version;
  struct globals* globals = data;
  if (strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat) {
    globals->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    globals->manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  }
}

static void global_remove_cb(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener REGISTRY_LISTENER = {global_cb, global_remove_cb};

// Event times in milliseconds; only their order and spacing matter (double
// clicks are told apart by them).
static uint32_t now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

static void sleep_ms(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) == -1 && errno == EINTR) {
  }
}

static void button(struct zwlr_virtual_pointer_v1* pointer, enum wl_pointer_button_state state) {
  zwlr_virtual_pointer_v1_button(pointer, now_ms(), BTN_LEFT, state);
  zwlr_virtual_pointer_v1_frame(pointer);
}

// Carries out one command line; returns NULL or what was wrong with it.
static const char* run_command(struct zwlr_virtual_pointer_v1* pointer, const char* line, uint32_t width,
                               uint32_t height) {
  char verb[16];
  long a = 0;
  long b = 0;
  int fields = sscanf(line, "%15s %ld %ld", verb, &a, &b);
  if (fields < 1) return "empty command";
  if (strcmp(verb, "move") == 0) {
    if (fields != 3 || a < 0 || b < 0 || a > (long)width || b > (long)height) return "move needs X Y on the layout";
    zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), (uint32_t)a, (uint32_t)b, width, height);
    zwlr_virtual_pointer_v1_frame(pointer);
  } else if (strcmp(verb, "down") == 0) {
    button(pointer, WL_POINTER_BUTTON_STATE_PRESSED);
  } else if (strcmp(verb, "up") == 0) {
    button(pointer, WL_POINTER_BUTTON_STATE_RELEASED);
  } else if (strcmp(verb, "click") == 0) {
    button(pointer, WL_POINTER_BUTTON_STATE_PRESSED);
    button(pointer, WL_POINTER_BUTTON_STATE_RELEASED);
  } else if (strcmp(verb, "sleep") == 0) {
    if (fields != 2 || a < 0) return "sleep needs milliseconds";
    sleep_ms(a);
  } else {
    return "unknown command";
  }
  return NULL;
}

int main(int argc, char** argv) {
  unsigned width = 0;
  unsigned height = 0;
  if (argc != 2 || sscanf(argv[1], "%ux%u", &width, &height) != 2 || width == 0 || height == 0) {
    fprintf(stderr, "usage: virtual_pointer WIDTHxHEIGHT < commands\n");
    return 2;
  }
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "virtual_pointer: cannot connect to the Wayland display\n");
    return 1;
  }
  struct globals globals = {NULL, NULL};
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &REGISTRY_LISTENER, &globals);
  wl_display_roundtrip(display);
  if (!globals.manager) {
    fprintf(stderr, "virtual_pointer: the compositor offers no %s\n",
            zwlr_virtual_pointer_manager_v1_interface.name);
    wl_display_disconnect(display);
    return 1;
  }
  struct zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, globals.seat);
  wl_display_roundtrip(display);

  int status = 0;
  char* line = NULL;
  size_t capacity = 0;
  while (getline(&line, &capacity, stdin) != -1) {
    const char* problem = run_command(pointer, line, width, height);
    // The answer comes once the compositor has read the requests, so that
    // the caller's next step (a screenshot, a key) follows them.
    if (wl_display_roundtrip(display) == -1) {
      fprintf(stderr, "virtual_pointer: the connection to the compositor is lost\n");
      status = 1;
      break;
    }
    if (problem) {
      printf("error: %s\n", problem);
    } else {
      printf("ok\n");
    }
    fflush(stdout);
  }
  free(line);
  zwlr_virtual_pointer_v1_destroy(pointer);
  zwlr_virtual_pointer_manager_v1_destroy(globals.manager);
  if (globals.seat) wl_seat_destroy(globals.seat);
  wl_registry_destroy(registry);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return status;
}
