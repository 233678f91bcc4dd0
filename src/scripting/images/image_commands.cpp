/*
 * Builds the list of image operations, each a name with its handler. The three that make an image
 * read their arguments, produce a Result<Image> from encoded bytes, a file or raw pixels, and end
 * in hold_image, which stores the image for the calling document and answers its identifier. The
 * two that take an identifier go through find_image and pass what it finds to an answer function.
 * An error at any step ends the call and becomes its result.
 */
#include "scripting/images/image_commands.h"

#include <memory>

#include "scripting/images/image.h"
#include "scripting/images/image_answers.h"
#include "scripting/images/image_args.h"
#include "scripting/images/image_file.h"
#include "scripting/script_interface.h"

namespace kesta::scripting {

namespace {

// Holds a new image for the calling document and answers its identifier.
Result<nlohmann::json> hold_image(App& app, const ScriptCall& call, Result<Image> image) {
  // Taking the Result itself lets a handler pass a failed decode or refused pixels straight in,
  // without a check of its own.
  if (!image) return image.error();
  ScriptInterface* scripts = script_interface(app);
  if (!scripts) return Error{call.operation + " needs the script interface"};
  // Read before the image is moved from: the arguments of one call are evaluated in no fixed
  // order, so inside the call below the size could come from an image already emptied.
  const size_t bytes = image->rgba().size();
  auto id = scripts->hold(call, ResourceKind::image, std::make_shared<Image>(std::move(*image)), bytes);
  if (!id) return id.error();
  return nlohmann::json(*id);
}

// Refuses at once, before anything is read or decoded, a page whose images
// already hold all that they may: a flood of requests then costs no decoding.
Result<void> room_for_another(App& app, const ScriptCall& call) {
  ScriptInterface* scripts = script_interface(app);
  if (!scripts) return Error{call.operation + " needs the script interface"};
  if (auto room = scripts->resources().room_for(call.document, ResourceKind::image); !room) {
    return Error{call.operation + ": " + room.error().message};
  }
  return {};
}

Result<Image> decode(App& app, const ScriptCall& call, const std::vector<uint8_t>& encoded) {
  if (auto room = room_for_another(app, call); !room) return room.error();
  const platform::ImageDecoder decoder = app.image_decoder();
  if (!decoder) return Error{call.operation + " is not supported on this platform: it reads no image format"};
  return image_from_encoded(encoded, decoder);
}

// The calling document's image `rid`.
Result<std::shared_ptr<Image>> find_image(App& app, const ScriptCall& call) {
  auto ref = read_image_ref_args(call.args);
  if (!ref) return ref.error();
  ScriptInterface* scripts = script_interface(app);
  if (!scripts) return Error{call.operation + " needs the script interface"};
  if (auto image = scripts->find_resource<Image>(call, ref->rid)) return image;
  const std::string id = std::to_string(ref->rid);
  // Reached when the page holds no image under this identifier. The kind tells a page that mixed
  // up its identifiers from one that names a resource it does not have.
  if (auto kind = scripts->resources().kind_of(ref->rid, call.document)) {
    return Error{"resource " + id + " is a " + std::string(resource_kind_name(*kind)) + ", not an image"};
  }
  return Error{"this page has no image " + id};
}

}  // namespace

std::vector<std::pair<std::string, ScriptCommandHandler>> image_commands() {
  std::vector<std::pair<std::string, ScriptCommandHandler>> commands;
  // The names are string_views, which turn into std::string only explicitly; emplace_back does
  // that, where a braced pair given to push_back would not compile.
  commands.emplace_back(IMAGE_FROM_BYTES, [](App& app, const ScriptCall& call) -> Result<nlohmann::json> {
    auto args = read_image_from_bytes_args(call.args);
    if (!args) return args.error();
    return hold_image(app, call, decode(app, call, args->bytes));
  });
  commands.emplace_back(IMAGE_FROM_PATH, [](App& app, const ScriptCall& call) -> Result<nlohmann::json> {
    auto args = read_image_from_path_args(call.args);
    if (!args) return args.error();
    auto bytes = read_image_file(args->path);
    if (!bytes) return bytes.error();
    return hold_image(app, call, decode(app, call, *bytes));
  });
  commands.emplace_back(IMAGE_FROM_RGBA, [](App& app, const ScriptCall& call) -> Result<nlohmann::json> {
    auto args = read_image_from_rgba_args(call.args);
    if (!args) return args.error();
    // No decoder is involved here. image_from_rgba compares the sides with the byte count: 2 by 3
    // pixels must come with exactly 24 bytes.
    return hold_image(app, call, image_from_rgba(std::move(args->rgba), args->width, args->height));
  });
  commands.emplace_back(IMAGE_SIZE, [](App& app, const ScriptCall& call) -> Result<nlohmann::json> {
    auto image = find_image(app, call);
    if (!image) return image.error();
    return image_size_answer(**image);
  });
  commands.emplace_back(IMAGE_RGBA, [](App& app, const ScriptCall& call) -> Result<nlohmann::json> {
    auto image = find_image(app, call);
    if (!image) return image.error();
    return image_rgba_answer(**image);
  });
  return commands;
}

}  // namespace kesta::scripting
