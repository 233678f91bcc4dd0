/*
 * Bounds the requested size by the room the frame leaves in the work area, then lowers the minimum
 * to that result, so the minimum never exceeds the size.
 */
#include "platform/window_fit.h"

#include <algorithm>

namespace kesta::platform {

namespace {

int fit(int requested, int minimum, int room) {
  // The minimum wins over the request, and the room over both.
  return std::max(1, std::min(std::max(requested, minimum), room));
}

}  // namespace

WindowFit fit_window(Size requested, Size minimum, Size work_area, Size frame) {
  const Size room{std::max(1, work_area.width - frame.width), std::max(1, work_area.height - frame.height)};
  WindowFit result;
  result.size = {fit(requested.width, minimum.width, room.width),
                 fit(requested.height, minimum.height, room.height)};
  // A minimum height of 640 in a room of 560 becomes 560.
  result.minimum = {std::min(minimum.width, result.size.width), std::min(minimum.height, result.size.height)};
  return result;
}

}  // namespace kesta::platform
