#pragma once

// Owners for GLib resources, with the ownership visible at the call site:
// adopt() takes over a reference the caller already holds (a "transfer full"
// return), ref() adds one of its own (a "transfer none" return).

#include <glib-object.h>

#include <memory>
#include <utility>

namespace kesta::platform::gtk {

// How an owner sinks, adds and drops a reference of one type. sink() serves
// ref(), where the pointer may carry a floating reference; copy() serves the
// copy of an owner, whose reference is never floating.
template <class T>
struct GObjectRefs {
  static T* sink(T* ptr) { return static_cast<T*>(g_object_ref_sink(ptr)); }
  static T* copy(T* ptr) { return static_cast<T*>(g_object_ref(ptr)); }
  static void unref(T* ptr) { g_object_unref(ptr); }
};

template <class T, T* (*Sink)(T*), T* (*Copy)(T*), void (*Unref)(T*)>
struct GRefs {
  static T* sink(T* ptr) { return Sink(ptr); }
  static T* copy(T* ptr) { return Copy(ptr); }
  static void unref(T* ptr) { Unref(ptr); }
};

// The owner of one reference to a reference-counted GLib object.
template <class T, class Refs>
class GRefPtr {
 public:
  GRefPtr() = default;
  GRefPtr(const GRefPtr& other) : m_ptr(other.m_ptr ? Refs::copy(other.m_ptr) : nullptr) {}
  GRefPtr(GRefPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  GRefPtr& operator=(GRefPtr other) noexcept {
    std::swap(m_ptr, other.m_ptr);
    return *this;
  }
  ~GRefPtr() { reset(); }

  // Takes over a reference that the caller owns.
  static GRefPtr adopt(T* ptr) {
    GRefPtr result;
    result.m_ptr = ptr;
    return result;
  }
  // Adds a reference of its own; a floating reference is sunk.
  static GRefPtr ref(T* ptr) {
    GRefPtr result;
    if (ptr) result.m_ptr = Refs::sink(ptr);
    return result;
  }

  T* get() const { return m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }
  void reset() {
    if (auto* ptr = std::exchange(m_ptr, nullptr)) Refs::unref(ptr);
  }
  // Gives the reference back to the caller.
  T* release() { return std::exchange(m_ptr, nullptr); }

 private:
  T* m_ptr = nullptr;
};

template <class T>
using GObjectPtr = GRefPtr<T, GObjectRefs<T>>;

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

// A NULL-terminated array of strings allocated by GLib, strings and all.
struct GStrvDeleter {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvDeleter>;

// The reference-counted GLib types that are not GObjects. A GVariant may be
// floating, like a widget.
using GVariantPtr = GRefPtr<GVariant, GRefs<GVariant, g_variant_ref_sink, g_variant_ref, g_variant_unref>>;
using GMainLoopPtr =
    GRefPtr<GMainLoop, GRefs<GMainLoop, g_main_loop_ref, g_main_loop_ref, g_main_loop_unref>>;
using GMainContextPtr =
    GRefPtr<GMainContext, GRefs<GMainContext, g_main_context_ref, g_main_context_ref, g_main_context_unref>>;
using GSourcePtr = GRefPtr<GSource, GRefs<GSource, g_source_ref, g_source_ref, g_source_unref>>;
using GBytesPtr = GRefPtr<GBytes, GRefs<GBytes, g_bytes_ref, g_bytes_ref, g_bytes_unref>>;

// A GVariantIter from g_variant_get's "a..." formats, and a builder made
// with g_variant_builder_new: a builder that never reached its end is
// cleared with its last reference.
struct GVariantIterDeleter {
  void operator()(GVariantIter* iter) const { g_variant_iter_free(iter); }
};
using GVariantIterPtr = std::unique_ptr<GVariantIter, GVariantIterDeleter>;
struct GVariantBuilderDeleter {
  void operator()(GVariantBuilder* builder) const { g_variant_builder_unref(builder); }
};
using GVariantBuilderPtr = std::unique_ptr<GVariantBuilder, GVariantBuilderDeleter>;

// A list from GLib whose elements it does not own (gtk_container_get_children).
struct GListDeleter {
  void operator()(GList* list) const { g_list_free(list); }
};
using GListPtr = std::unique_ptr<GList, GListDeleter>;

}  // namespace kesta::platform::gtk
