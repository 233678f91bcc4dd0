#pragma once

// What the shell is made of, registered in the order the application starts
// it: the single-instance facility first of all, so that a second launch ends
// before anything else exists.

#include "platform/app.h"

namespace kesta::assembly {

void assemble_app(platform::AppBuilder& builder, platform::Platform& platform);

}  // namespace kesta::assembly
