#pragma once

// Owners of what GIO hands out by number on a bus: a signal subscription and
// a watch of a bus name, each ended when its owner goes. Move-only; the
// thread that made them ends them.

#include <gio/gio.h>

#include <utility>

#include "platform/gtk/gobject_ptr.h"

namespace kesta::platform::gtk {

// A signal subscription on a connection, ended with its owner.
class SignalSubscription {
 public:
  SignalSubscription() = default;
  SignalSubscription(GObjectPtr<GDBusConnection> connection, guint id)
      : m_connection(std::move(connection)), m_id(id) {}
  SignalSubscription(SignalSubscription&& other) noexcept
      : m_connection(std::move(other.m_connection)), m_id(std::exchange(other.m_id, 0)) {}
  SignalSubscription& operator=(SignalSubscription&& other) noexcept {
    end();
    m_connection = std::move(other.m_connection);
    m_id = std::exchange(other.m_id, 0);
    return *this;
  }
  ~SignalSubscription() { end(); }

 private:
  void end() noexcept {
    if (m_id != 0 && m_connection) g_dbus_connection_signal_unsubscribe(m_connection.get(), m_id);
    m_id = 0;
    m_connection.reset();
  }
  GObjectPtr<GDBusConnection> m_connection;
  guint m_id = 0;
};

// A watch of who owns a bus name, ended with its owner.
class NameWatch {
 public:
  NameWatch() = default;
  explicit NameWatch(guint id) : m_id(id) {}
  NameWatch(NameWatch&& other) noexcept : m_id(std::exchange(other.m_id, 0)) {}
  NameWatch& operator=(NameWatch&& other) noexcept {
    if (m_id != 0) g_bus_unwatch_name(m_id);
    m_id = std::exchange(other.m_id, 0);
    return *this;
  }
  ~NameWatch() {
    if (m_id != 0) g_bus_unwatch_name(m_id);
  }

 private:
  guint m_id = 0;
};

}  // namespace kesta::platform::gtk
