#pragma once

// The images facility of the script interface. An image is a resource of
// the document that made it (see ResourceTable): its identifier works for
// that document alone, and the image goes with it.
//
//   image:from_bytes {bytes}              -> the image's identifier
//   image:from_path {path}                -> the image's identifier
//   image:from_rgba {rgba, width, height} -> the image's identifier
//   image:size {rid}                      -> {width, height}
//   image:rgba {rid}                      -> {width, height, rgba (base64)}
//
// Encoded images are read by the platform's decoder (App::image_decoder).

#include <string>
#include <utility>
#include <vector>

#include "scripting/request.h"

namespace kesta::scripting {

std::vector<std::pair<std::string, ScriptCommandHandler>> image_commands();

}  // namespace kesta::scripting
