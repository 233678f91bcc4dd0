#pragma once

// Owners for GLib resources, with the ownership visible at the call site:
// adopt() takes over a reference the caller already holds (a "transfer full"
// return), ref() adds one of its own (a "transfer none" return).

#include <glib-object.h>

#include <memory>
#include <utility>

namespace kesta::platform::gtk {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  GObjectPtr(const GObjectPtr& other) : m_ptr(other.m_ptr) {
    if (m_ptr) g_object_ref(m_ptr);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(m_ptr, other.m_ptr);
    return *this;
  }
  ~GObjectPtr() { reset(); }

  // Takes over a reference that the caller owns.
  static GObjectPtr adopt(T* ptr) {
    GObjectPtr result;
    result.m_ptr = ptr;
    return result;
  }
  // Adds a reference of its own; a floating reference is sunk.
  static GObjectPtr ref(T* ptr) {
    GObjectPtr result;
    if (ptr) result.m_ptr = static_cast<T*>(g_object_ref_sink(ptr));
    return result;
  }

  T* get() const { return m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }
  void reset() {
    if (auto* ptr = std::exchange(m_ptr, nullptr)) g_object_unref(ptr);
  }
  // Gives the reference back to the caller.
  T* release() { return std::exchange(m_ptr, nullptr); }

 private:
  T* m_ptr = nullptr;
};

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

// Owns a GError; out() serves as the GError** out-parameter.
class GErrorPtr {
 public:
  GError** out() {
    m_error.reset();
    return &m_raw;
  }
  GError* get() {
    claim();
    return m_error.get();
  }
  explicit operator bool() {
    claim();
    return m_error != nullptr;
  }
  const char* message() {
    claim();
    return m_error ? m_error->message : "";
  }

 private:
  void claim() {
    if (m_raw) m_error.reset(std::exchange(m_raw, nullptr));
  }
  GError* m_raw = nullptr;
  std::unique_ptr<GError, GErrorDeleter> m_error;
};

struct GFreeDeleter {
  void operator()(void* ptr) const { g_free(ptr); }
};

// A string allocated by GLib.
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

}  // namespace kesta::platform::gtk
