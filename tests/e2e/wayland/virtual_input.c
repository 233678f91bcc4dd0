// The input devices of the tests under a wlroots compositor, which has none
// of its own when it runs headless: a pointer and a keyboard, as a seat on a
// real desk would have from the start.
//
//   virtual_input WIDTHxHEIGHT
//
// plugs both in, then reads commands from standard input, one a line, and
// answers each with "ok" once the compositor has handled it (or with
// "error: ..." and goes on):
//
//   move X Y     the pointer to (X, Y) of the WIDTHxHEIGHT output layout
//   down, up     the primary button
//   click        down, then up
//   key COMBO    a key with modifiers, e.g. "key ctrl+q", "key shift+Tab":
//                the modifiers (ctrl, shift, alt) go down, the key goes down
//                and up, the modifiers come up
//   sleep MS     wait that many milliseconds
//
// The devices live until standard input ends. The keyboard has the standard
// US layout on evdev keycodes, the keymap a toolkit assumes before it has
// seen a keyboard; GTK 3 keeps the accelerators of a window made without a
// keyboard on that keymap, so keys of a keymap made up on the fly (as wtype
// makes one) never match them.

#define _GNU_SOURCE

#include <errno.h>
#include <linux/input-event-codes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

struct globals {
  struct wl_seat* seat;
  struct zwlr_virtual_pointer_manager_v1* pointers;
  struct zwp_virtual_keyboard_manager_v1* keyboards;
};

struct devices {
  struct zwlr_virtual_pointer_v1* pointer;
  struct zwp_virtual_keyboard_v1* keyboard;
  struct xkb_keymap* keymap;
  struct xkb_state* state;
  uint32_t width;
  uint32_t height;
};

static void global_cb(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
  (void)version;
  struct globals* globals = data;
  if (strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat) {
    globals->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    globals->pointers = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  } else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    globals->keyboards = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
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

// Hands the keymap to the compositor as the protocol wants it: a file it can
// map, holding the text with its terminating zero.
static int send_keymap(struct devices* devices) {
  char* text = xkb_keymap_get_as_string(devices->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return -1;
  size_t size = strlen(text) + 1;
  int fd = memfd_create("keymap", MFD_CLOEXEC);
  int result = -1;
  if (fd >= 0 && write(fd, text, size) == (ssize_t)size) {
    zwp_virtual_keyboard_v1_keymap(devices->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
    result = 0;
  }
  if (fd >= 0) close(fd);
  free(text);
  return result;
}

// The evdev code of the key that gives `keysym` without modifiers, or -1.
static int code_of(struct xkb_keymap* keymap, xkb_keysym_t keysym) {
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); code++) {
    const xkb_keysym_t* syms = NULL;
    int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
    for (int i = 0; i < count; i++) {
      if (syms[i] == keysym) return (int)code - 8;
    }
  }
  return -1;
}

// Sends one key change, then the modifier state it leads to: the
// compositor takes a virtual keyboard's modifiers from the client.
static void key(struct devices* devices, int code, enum wl_keyboard_key_state state) {
  zwp_virtual_keyboard_v1_key(devices->keyboard, now_ms(), (uint32_t)code, state);
  xkb_state_update_key(devices->state, (xkb_keycode_t)code + 8,
                       state == WL_KEYBOARD_KEY_STATE_PRESSED ? XKB_KEY_DOWN : XKB_KEY_UP);
  zwp_virtual_keyboard_v1_modifiers(devices->keyboard,
                                    xkb_state_serialize_mods(devices->state, XKB_STATE_MODS_DEPRESSED),
                                    xkb_state_serialize_mods(devices->state, XKB_STATE_MODS_LATCHED),
                                    xkb_state_serialize_mods(devices->state, XKB_STATE_MODS_LOCKED),
                                    xkb_state_serialize_layout(devices->state, XKB_STATE_LAYOUT_EFFECTIVE));
}

static const char* key_combo(struct devices* devices, char* combo) {
  static const struct {
    const char* name;
    int code;
  } MODIFIERS[] = {{"ctrl", KEY_LEFTCTRL}, {"shift", KEY_LEFTSHIFT}, {"alt", KEY_LEFTALT}};
  int held[8];
  int count = 0;
  char* saveptr = NULL;
  char* part = strtok_r(combo, "+", &saveptr);
  while (part) {
    char* next = strtok_r(NULL, "+", &saveptr);
    if (!next) break;
    int code = -1;
    for (size_t i = 0; i < sizeof MODIFIERS / sizeof MODIFIERS[0]; i++) {
      if (strcasecmp(part, MODIFIERS[i].name) == 0) code = MODIFIERS[i].code;
    }
    if (code < 0 || count == 8) return "unknown modifier";
    held[count++] = code;
    part = next;
  }
  if (!part) return "key needs a key name";
  xkb_keysym_t keysym = xkb_keysym_from_name(part, XKB_KEYSYM_NO_FLAGS);
  int code = keysym == XKB_KEY_NoSymbol ? -1 : code_of(devices->keymap, keysym);
  if (code < 0) return "no such key on the keyboard";
  for (int i = 0; i < count; i++) key(devices, held[i], WL_KEYBOARD_KEY_STATE_PRESSED);
  key(devices, code, WL_KEYBOARD_KEY_STATE_PRESSED);
  key(devices, code, WL_KEYBOARD_KEY_STATE_RELEASED);
  for (int i = count - 1; i >= 0; i--) key(devices, held[i], WL_KEYBOARD_KEY_STATE_RELEASED);
  return NULL;
}

static void button(struct devices* devices, enum wl_pointer_button_state state) {
  zwlr_virtual_pointer_v1_button(devices->pointer, now_ms(), BTN_LEFT, state);
  zwlr_virtual_pointer_v1_frame(devices->pointer);
}

// Carries out one command line; returns NULL or what was wrong with it.
static const char* run_command(struct devices* devices, char* line) {
  char verb[16];
  char argument[64];
  long a = 0;
  long b = 0;
  if (sscanf(line, "%15s", verb) != 1) return "empty command";
  if (strcmp(verb, "move") == 0) {
    if (sscanf(line, "%*s %ld %ld", &a, &b) != 2 || a < 0 || b < 0 || a > (long)devices->width ||
        b > (long)devices->height) {
      return "move needs X Y on the layout";
    }
    zwlr_virtual_pointer_v1_motion_absolute(devices->pointer, now_ms(), (uint32_t)a, (uint32_t)b,
                                            devices->width, devices->height);
    zwlr_virtual_pointer_v1_frame(devices->pointer);
  } else if (strcmp(verb, "down") == 0) {
    button(devices, WL_POINTER_BUTTON_STATE_PRESSED);
  } else if (strcmp(verb, "up") == 0) {
    button(devices, WL_POINTER_BUTTON_STATE_RELEASED);
  } else if (strcmp(verb, "click") == 0) {
    button(devices, WL_POINTER_BUTTON_STATE_PRESSED);
    button(devices, WL_POINTER_BUTTON_STATE_RELEASED);
  } else if (strcmp(verb, "key") == 0) {
    if (sscanf(line, "%*s %63s", argument) != 1) return "key needs a key";
    return key_combo(devices, argument);
  } else if (strcmp(verb, "sleep") == 0) {
    if (sscanf(line, "%*s %ld", &a) != 1 || a < 0) return "sleep needs milliseconds";
    sleep_ms(a);
  } else {
    return "unknown command";
  }
  return NULL;
}

int main(int argc, char** argv) {
  struct devices devices = {0};
  if (argc != 2 || sscanf(argv[1], "%ux%u", &devices.width, &devices.height) != 2 || devices.width == 0 ||
      devices.height == 0) {
    fprintf(stderr, "usage: virtual_input WIDTHxHEIGHT < commands\n");
    return 2;
  }
  struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  struct xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
  devices.keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
  if (!devices.keymap) {
    fprintf(stderr, "virtual_input: cannot make the US keymap (is xkb-data installed?)\n");
    return 1;
  }
  devices.state = xkb_state_new(devices.keymap);

  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "virtual_input: cannot connect to the Wayland display\n");
    return 1;
  }
  struct globals globals = {NULL, NULL, NULL};
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &REGISTRY_LISTENER, &globals);
  wl_display_roundtrip(display);
  if (!globals.seat || !globals.pointers || !globals.keyboards) {
    fprintf(stderr, "virtual_input: the compositor offers no seat, %s or %s\n",
            zwlr_virtual_pointer_manager_v1_interface.name, zwp_virtual_keyboard_manager_v1_interface.name);
    wl_display_disconnect(display);
    return 1;
  }
  devices.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.pointers, globals.seat);
  devices.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.keyboards, globals.seat);
  if (send_keymap(&devices) != 0) {
    fprintf(stderr, "virtual_input: cannot hand over the keymap\n");
    wl_display_disconnect(display);
    return 1;
  }
  wl_display_roundtrip(display);
  printf("ready\n");
  fflush(stdout);

  int status = 0;
  char* line = NULL;
  size_t capacity = 0;
  while (getline(&line, &capacity, stdin) != -1) {
    const char* problem = run_command(&devices, line);
    // The answer comes once the compositor has read the requests, so that
    // the caller's next step (a screenshot, a key) follows them.
    if (wl_display_roundtrip(display) == -1) {
      fprintf(stderr, "virtual_input: the connection to the compositor is lost\n");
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
  zwlr_virtual_pointer_v1_destroy(devices.pointer);
  zwp_virtual_keyboard_v1_destroy(devices.keyboard);
  wl_seat_destroy(globals.seat);
  wl_registry_destroy(registry);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  xkb_state_unref(devices.state);
  xkb_keymap_unref(devices.keymap);
  xkb_context_unref(context);
  return status;
}
