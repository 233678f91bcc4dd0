#pragma once

// The channel's folder for one run: a fresh folder that only the user can
// enter, made inside the user's temporary folder where no other user can
// rename it (a sticky folder, or one closed to others' writes, with no such
// folder above), else inside $XDG_RUNTIME_DIR. The backend gets it as its
// TMPDIR, so a backend that puts the socket in its runtime's temporary folder
// meets the shell there, and no other local user can block, take over or
// watch the socket. The folder and everything in it go when the owner does,
// which is once the backend has stopped.

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kesta::sidecar {

// The prefix of the run folder's name; mkdtemp fills in the rest.
inline constexpr std::string_view CHANNEL_FOLDER_PREFIX = "kesta-";

class ChannelFolder {
  // Only create() can make the key, so only create() makes a folder.
  struct Key {
    explicit Key() = default;
  };

 public:
  // Makes "<parent>/kesta-XXXXXX" with mode 0700. Fails when the parent is
  // missing or not writable, and when another user could swap the folder:
  // the parent or a folder above it is someone else's (root's aside), or
  // open to others' writes without the sticky bit.
  static Result<std::unique_ptr<ChannelFolder>> create(const std::string& parent);
  // Makes it in the user's temporary folder, found by the backend's rule,
  // else in $XDG_RUNTIME_DIR; the error says why neither would do.
  static Result<std::unique_ptr<ChannelFolder>> create();

  // Removes the folder with whatever the backend left in it.
  ~ChannelFolder();
  ChannelFolder(const ChannelFolder&) = delete;
  ChannelFolder& operator=(const ChannelFolder&) = delete;

  const std::string& path() const { return m_path; }
  // The folder joined with the socket's fixed name.
  std::string socket_path() const;

  ChannelFolder(Key /*only create*/, std::string path) : m_path(std::move(path)) {}

 private:
  std::string m_path;
};

}  // namespace kesta::sidecar
