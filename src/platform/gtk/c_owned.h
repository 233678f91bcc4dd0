#pragma once

// Ownership handed through C callbacks. GLib and GIO carry one pointer of
// user data to a callback; either the callback itself or a destroy function
// frees it. These helpers keep that hand-over explicit and the object owned
// by a unique_ptr on both sides.

#include <glib-object.h>

#include <memory>
#include <type_traits>
#include <utility>

#include "platform/gtk/gobject_ptr.h"

namespace kesta::platform::gtk {

// Gives `owned` to a C callback; pair it with one of the functions below.
template <class T>
gpointer hand_to_c(std::unique_ptr<T> owned) noexcept {
  return owned.release();
}

// Makes a fresh T and gives it to a C callback. An aggregate is made with
// braces, which every C++20 compiler takes (parentheses are newer there).
template <class T, class... Args>
gpointer make_for_c(Args&&... args) {
  if constexpr (std::is_constructible_v<T, Args&&...>) {
    return hand_to_c(std::make_unique<T>(std::forward<Args>(args)...));
  } else {
    return hand_to_c(std::make_unique<T>(T{std::forward<Args>(args)...}));
  }
}

// Takes the user data back, for a callback that runs once and ends its life.
template <class T>
std::unique_ptr<T> take_from_c(gpointer data) noexcept {
  return std::unique_ptr<T>(static_cast<T*>(data));
}

// A GDestroyNotify for user data handed over with hand_to_c.
template <class T>
void destroy_from_c(gpointer data) noexcept {
  take_from_c<T>(data);
}

// A GClosureNotify for user data handed over with hand_to_c.
template <class T>
void destroy_closure_data(gpointer data, GClosure* /*closure*/) noexcept {
  take_from_c<T>(data);
}

// Gives the reference `owned` holds to a signal handler as its user data,
// so that the data is the object itself (and g_signal_handlers_*_by_data
// finds the handler by it); pair it with drop_closure_ref<T>.
template <class T>
gpointer hand_ref_to_c(GObjectPtr<T> owned) noexcept {
  return owned.release();
}

// A GClosureNotify that drops the reference handed over with hand_ref_to_c.
template <class T>
void drop_closure_ref(gpointer data, GClosure* /*closure*/) noexcept {
  GObjectPtr<T>::adopt(static_cast<T*>(data));
}

}  // namespace kesta::platform::gtk
